// Stand-in NetworkManager for tests and the demo: serves two Wi-Fi devices with their access points
// under NetworkManager's name on the system bus (DBUS_SYSTEM_BUS_ADDRESS), or on a private bus it starts
// with --private-bus. Prints one JSON line {"address": "<bus address>"} once it is on the bus, and
// leaves on SIGTERM or SIGINT (taking its private bus with it), and with --private-bus also when the
// process that started it ends, so a test that crashed leaves no bus behind holding its output. With --printer-networks it prints the
// networks a stand-in printer beside this host can join, as KORVO_SIM_WIFI takes them, and ends.
//
// Control object org.vantix.NetworkManagerStandIn at /org/vantix/NetworkManagerStandIn on the same bus:
//   Hang(s member)  hold calls of the member unanswered ("*": every call); Release() answers them;
//                   Held() -> u tells how many are held
//   Leave(), Join() give up and take back NetworkManager's name (the service absent, then back)
#include "NetworkManagerStandIn.h"
#include "StandInObjects.h"

#include <QCoreApplication>
#include <QDBusConnection>
#include <QProcess>
#include <QSocketNotifier>
#include <QTextStream>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

int signalPipe[2] = {-1, -1};

void onSignal(int) {
    const char byte = 1;
    ssize_t ignored = ::write(signalPipe[1], &byte, 1);
    (void)ignored;
}

} // namespace

int main(int argc, char** argv) {
    const pid_t starter = ::getppid();
    QCoreApplication app(argc, argv);
    QTextStream err(stderr);
    const QStringList arguments = app.arguments().mid(1);
    if (arguments == QStringList{QStringLiteral("--printer-networks")}) {
        QTextStream(stdout) << StandInObjects::standard().printerNetworks() << "\n";
        return 0;
    }
    if (!arguments.isEmpty() && arguments != QStringList{QStringLiteral("--private-bus")}) {
        err << "usage: networkmanager-standin [--private-bus | --printer-networks]\n";
        return 64;
    }

    if (::pipe(signalPipe) != 0)
        return 71;
    std::signal(SIGTERM, onSignal);
    std::signal(SIGINT, onSignal);
    QSocketNotifier quitter(signalPipe[0], QSocketNotifier::Read);
    QObject::connect(&quitter, &QSocketNotifier::activated, &app, &QCoreApplication::quit);
    if (!arguments.isEmpty()) {
        // A private bus belongs to whoever started it: an orphan would keep a crashed test's output open and
        // its runner waiting. The check after the request covers a starter that ended before it.
        ::prctl(PR_SET_PDEATHSIG, SIGTERM);
        if (::getppid() != starter)
            return 0;
    }

    QProcess daemon;
    QString address;
    QDBusConnection bus(QStringLiteral("none"));
    if (arguments.isEmpty()) {
        bus = QDBusConnection::systemBus();
        address =
            qEnvironmentVariable("DBUS_SYSTEM_BUS_ADDRESS", QStringLiteral("unix:path=/run/dbus/system_bus_socket"));
    } else {
        daemon.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        daemon.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                     QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
        if (!daemon.waitForStarted(10000) || !daemon.waitForReadyRead(10000)) {
            err << "networkmanager-standin: cannot start dbus-daemon: " << daemon.errorString() << "\n";
            return 69;
        }
        while (!daemon.canReadLine() && daemon.waitForReadyRead(10000)) {
        }
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        bus = QDBusConnection::connectToBus(address, QStringLiteral("standin"));
    }
    if (!bus.isConnected()) {
        err << "networkmanager-standin: no bus at " << address << ": " << bus.lastError().message() << "\n";
        return 69;
    }
    NetworkManagerStandIn standIn(bus);
    QString error;
    if (!standIn.start(&error)) {
        err << "networkmanager-standin: " << error << "\n";
        return 69;
    }
    QTextStream out(stdout);
    out << "{\"address\": \"" << address << "\"}\n";
    out.flush();

    const int code = app.exec();
    if (daemon.state() != QProcess::NotRunning) {
        daemon.terminate();
        daemon.waitForFinished(5000);
    }
    return code;
}

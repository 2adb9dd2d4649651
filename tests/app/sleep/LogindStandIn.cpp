// Runs dbus-daemon and python3-dbusmock's logind template for a test, and asks the mock for its locks.
#include "LogindStandIn.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QTest>
#include <QUuid>

#include <csignal>

#include <sys/prctl.h>

namespace {
// Bound for each start-up wait: process start, the address line and the mock's registration.
constexpr int kStartMs = 20000;
}

// Runs in the child before exec. PR_SET_PDEATHSIG makes the kernel send SIGTERM to the child when
// its parent dies.
void LogindStandIn::ChildProcess::setupChildProcess() {
    ::prctl(PR_SET_PDEATHSIG, SIGTERM);
}

LogindStandIn::~LogindStandIn() {
    stop();
}

bool LogindStandIn::start(bool withLogind) {
    daemon_.setProcessChannelMode(QProcess::SeparateChannels);
    // --print-address writes the bus address as a line on stdout. --nofork keeps dbus-daemon as
    // this QProcess's own child, so stop() can end it.
    daemon_.start(QStringLiteral("dbus-daemon"), {QStringLiteral("--session"), QStringLiteral("--nofork"),
                                                  QStringLiteral("--nopidfile"), QStringLiteral("--print-address")});
    if (!daemon_.waitForStarted(kStartMs)) {
        error_ = QStringLiteral("cannot start dbus-daemon: ") + daemon_.errorString();
        return false;
    }
    // Waits until a whole line is available; each wait is bounded by kStartMs.
    while (!daemon_.canReadLine()) {
        if (!daemon_.waitForReadyRead(kStartMs)) {
            error_ = QStringLiteral("dbus-daemon never said its address");
            return false;
        }
    }
    address_ = QString::fromUtf8(daemon_.readLine()).trimmed();
    // Without logind, a control connection only proves the bus is reachable. inhibitors() then
    // fails, because no login1 name is registered.
    if (!withLogind) {
        control_ = QStringLiteral("logind-standin-") + QUuid::createUuid().toString(QUuid::Id128);
        if (QDBusConnection::connectToBus(address_, control_).isConnected())
            return true;
        error_ = QStringLiteral("cannot reach the private bus at ") + address_;
        return false;
    }
    return startMock();
}

bool LogindStandIn::startOn(const QString& address) {
    address_ = address;
    return startMock();
}

bool LogindStandIn::startMock() {
    control_ = QStringLiteral("logind-standin-") + QUuid::createUuid().toString(QUuid::Id128);
    QDBusConnection control = QDBusConnection::connectToBus(address_, control_);
    if (!control.isConnected()) {
        error_ = QStringLiteral("cannot reach the private bus at ") + address_;
        return false;
    }
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // Points the mock's system-bus connection at the private bus.
    environment.insert(QStringLiteral("DBUS_SYSTEM_BUS_ADDRESS"), address_);
    mock_.setProcessEnvironment(environment);
    mock_.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    mock_.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-m"), QStringLiteral("dbusmock"),
                                                     QStringLiteral("--template"), QStringLiteral("logind")});
    if (!mock_.waitForStarted(kStartMs)) {
        error_ = QStringLiteral("cannot start python3-dbusmock: ") + mock_.errorString();
        return false;
    }
    // Polls while processing events, and stops early if the mock process ends.
    const bool registered = QTest::qWaitFor(
        [&] {
            return mock_.state() != QProcess::Running ||
                   control.interface()->isServiceRegistered(QStringLiteral("org.freedesktop.login1"));
        },
        kStartMs);
    // The mock being registered is not enough; it must also still be running.
    if (!registered || mock_.state() != QProcess::Running) {
        error_ = QStringLiteral("the logind mock never came on the bus");
        return false;
    }
    return true;
}

void LogindStandIn::stop() {
    if (!control_.isEmpty()) {
        QDBusConnection::disconnectFromBus(control_);
        control_.clear();
    }
    // The mock is stopped before the bus it uses. SIGTERM comes first, then SIGKILL after 10 s.
    for (QProcess* process : {static_cast<QProcess*>(&mock_), static_cast<QProcess*>(&daemon_)}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(10000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    address_.clear();
}

QDBusConnection LogindStandIn::programConnection(const QString& name) const {
    return QDBusConnection::connectToBus(address_, name);
}

QList<LogindStandIn::Inhibitor> LogindStandIn::inhibitors() {
    QList<Inhibitor> found;
    const QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("ListInhibitors"));
    const QDBusMessage reply = QDBusConnection(control_).call(call, QDBus::Block, 5000);
    // On failure a single placeholder is returned, with the error in why. size() is then 1, so a
    // test expecting 0 fails and shows the error.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        error_ = QStringLiteral("ListInhibitors: ") + reply.errorMessage();
        found.append(Inhibitor{QStringLiteral("?"), QStringLiteral("?"), error_, QStringLiteral("?")});
        return found;
    }
    const QDBusArgument list = reply.arguments().first().value<QDBusArgument>();
    list.beginArray();
    while (!list.atEnd()) {
        Inhibitor inhibitor;
        uint uid = 0;
        uint pid = 0;
        list.beginStructure();
        // uid and pid are read to move past them in each structure, then dropped.
        list >> inhibitor.what >> inhibitor.who >> inhibitor.why >> inhibitor.mode >> uid >> pid;
        list.endStructure();
        found.append(inhibitor);
    }
    list.endArray();
    return found;
}

int LogindStandIn::count(const QString& whyPart) {
    int n = 0;
    for (const Inhibitor& inhibitor : inhibitors())
        n += inhibitor.why.contains(whyPart);
    return n;
}

// A stand-in for the program's start-up around the single-instance decision, for tests with real processes.
//
//   shell_instance_helper channel <name> [--start-at=<ms since epoch>]
//       opens an IPCChannel under a bare QCoreApplication and prints "role master|client|neither"
//   shell_instance_helper app <appId> [--log] [--probe=<tag>] [--raise-timeout=<ms>] [--heartbeat]
//       runs the start-up's decision with an IPCApp: a second instance raises the master and exits 0,
//       one that cannot reach or become master exits -1
//
// A master stays until its standard input closes. Progress goes to standard output, one word or two a line.
#include "shell/IPCApp.h"
#include "shell/IPCChannel.h"
#include "shell/OrraLogging.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDebug>
#include <QSocketNotifier>
#include <QStringList>
#include <QThread>
#include <QTimer>

#include <cstdio>
#include <unistd.h>

namespace {

void say(const char* text) {
    std::printf("%s\n", text);
    std::fflush(stdout);
}

QString option(int argc, char** argv, const char* name) {
    const QString prefix = QLatin1String(name) + QLatin1Char('=');
    for (int i = 3; i < argc; ++i) {
        const QString argument = QString::fromLocal8Bit(argv[i]);
        if (argument.startsWith(prefix))
            return argument.mid(prefix.size());
    }
    return QString();
}

bool flag(int argc, char** argv, const char* name) {
    for (int i = 3; i < argc; ++i) {
        if (qstrcmp(argv[i], name) == 0)
            return true;
    }
    return false;
}

// Quits the application when standard input reaches its end.
void quitOnEndOfInput(QCoreApplication& app) {
    auto* notifier = new QSocketNotifier(STDIN_FILENO, QSocketNotifier::Read, &app);
    QObject::connect(notifier, &QSocketNotifier::activated, &app, [&app, notifier] {
        char buffer[256];
        if (::read(STDIN_FILENO, buffer, sizeof buffer) <= 0) {
            notifier->setEnabled(false);
            app.quit();
        }
    });
}

int runChannel(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const qint64 startAt = option(argc, argv, "--start-at").toLongLong();
    const qint64 wait = startAt - QDateTime::currentMSecsSinceEpoch();
    if (wait > 0)
        QThread::msleep(static_cast<unsigned long>(wait));

    IPCChannel channel(QString::fromLocal8Bit(argv[2]));
    if (!channel.isListening()) {
        say(channel.hasPeer() ? "role client" : "role neither");
        return 0;
    }
    say("role master");
    quitOnEndOfInput(app);
    return app.exec();
}

int runApp(int argc, char** argv) {
    const bool log = flag(argc, argv, "--log");
    if (log)
        OrraLogging::captureEarly();
    const QString probe = option(argc, argv, "--probe");
    if (!probe.isEmpty()) {
        qDebug().noquote() << "probe" << probe << "one";
        QThread::msleep(300);
        qDebug().noquote() << "probe" << probe << "two";
    }
    const QString timeout = option(argc, argv, "--raise-timeout");

    IPCApp app(argc, argv, QString::fromLocal8Bit(argv[2]));
    app.setApplicationName(QStringLiteral("Vantix printer tool"));

    if (!app.isMaster()) {
        say("role second");
        qDebug() << "Second instance; raising master.";
        if (log)
            OrraLogging::flushPreLog();
        if (app.raiseMaster(timeout.isEmpty() ? IPCApp::RaiseTimeoutMs : timeout.toInt())) {
            qDebug() << "Master raised; exiting";
            qDebug() << "Exiting";
            if (log)
                OrraLogging::flushPreLog();
            say("raised");
            return 0;
        }
        say("raise-timeout");
        qDebug() << "Master not responsive; trying to become master";
        app.becomeMaster();
        if (!app.isMaster()) {
            qDebug() << "Cannot become master. Exiting";
            say("role neither");
            return -1;
        }
    }

    if (log) {
        qDebug() << "Master instance; rotating logs.";
        OrraLogging::rotateLogs();
        OrraLogging::switchToLogFile();
    }
    QObject::connect(&app, &IPCApp::raise, [] {
        qDebug() << "raise received";
        say("raise-request");
    });
    if (flag(argc, argv, "--heartbeat")) {
        auto* heartbeat = new QTimer(&app);
        QObject::connect(heartbeat, &QTimer::timeout, [] { qWarning() << "heartbeat"; });
        heartbeat->start(1);
    }
    quitOnEndOfInput(app);
    say("role master");
    return app.exec();
}

} // namespace

int main(int argc, char** argv) {
    if (argc >= 3 && qstrcmp(argv[1], "channel") == 0)
        return runChannel(argc, argv);
    if (argc >= 3 && qstrcmp(argv[1], "app") == 0)
        return runApp(argc, argv);
    std::fprintf(stderr, "usage: %s channel|app <name> [options]\n", argv[0]);
    return 2;
}

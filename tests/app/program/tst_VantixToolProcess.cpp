// The real VantixTool binary as a separate process: what it does before any window, and that the variables
// tests use to steer it mean nothing to the program unless the end-to-end agent is loaded into it.
#include "shell/OrraBuildInfo.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

constexpr int kWaitMs = 60000;

const char kDataDir[] = "data/Vantix printer tool";

// A home of its own with the XDG folders in it, and nothing of the caller's display, platform or
// test variables.
QProcessEnvironment isolatedEnvironment(const QTemporaryDir& home) {
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM", "LD_PRELOAD", "SESSION_MANAGER",
                             "DBUS_SESSION_BUS_ADDRESS", "VANTIX_TEST_MESSAGEBOX_ANSWERS", "VANTIX_FIRMWARE_OVERRIDE",
                             "VANTIX_E2E_AGENT_SOCKET", "KORVO_SIM_PRINTERS", "VANTIX_SETUP_BRIDGE_SLEEP_MS"})
        env.remove(QLatin1String(name));
    env.insert(QStringLiteral("HOME"), home.path());
    env.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    env.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    env.insert(QStringLiteral("XDG_CACHE_HOME"), home.filePath(QStringLiteral("cache")));
    env.insert(QStringLiteral("XDG_RUNTIME_DIR"), home.filePath(QStringLiteral("runtime")));
    env.insert(QStringLiteral("TMPDIR"), home.filePath(QStringLiteral("tmp")));
    // The development set on a closed local port: nothing here goes to the network.
    env.insert(QStringLiteral("VANTIX_STORE_URL"), QStringLiteral("https://127.0.0.1:1"));
    env.insert(QStringLiteral("VANTIX_SUPPORT_URL"), QStringLiteral("https://127.0.0.1:1"));
    return env;
}

bool makeHome(const QTemporaryDir& home) {
    for (const char* dir : {"data", "config", "cache", "tmp", "runtime"}) {
        if (!QDir().mkpath(home.filePath(QLatin1String(dir))))
            return false;
    }
    return QFile::setPermissions(home.filePath(QStringLiteral("runtime")),
                                 QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
}

// Everything under dir, relative; empty when the program left nothing there.
QStringList entriesUnder(const QString& dir) {
    QStringList entries;
    QDirIterator it(dir, QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot,
                    QDirIterator::Subdirectories);
    while (it.hasNext())
        entries << QDir(dir).relativeFilePath(it.next());
    return entries;
}

} // namespace

class tst_VantixToolProcess : public QObject {
    Q_OBJECT

private slots:
    void informationWithoutDisplay_data();
    void informationWithoutDisplay();
    void unknownOptionWithoutDisplay_data();
    void unknownOptionWithoutDisplay();
    void boxScriptNeedsTheAgent_data();
    void boxScriptNeedsTheAgent();
    void programNamesNoTestVariable();
};

void tst_VantixToolProcess::informationWithoutDisplay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<bool>("help");

    QTest::newRow("--help") << QStringList{QStringLiteral("--help")} << true;
    QTest::newRow("-h") << QStringList{QStringLiteral("-h")} << true;
    QTest::newRow("--help after options that open windows")
        << QStringList{QStringLiteral("--install"), QStringLiteral("--updated"), QStringLiteral("--help")} << true;
    QTest::newRow("--version") << QStringList{QStringLiteral("--version")} << false;
    QTest::newRow("the first of the two decides")
        << QStringList{QStringLiteral("--devws"), QStringLiteral("--version"), QStringLiteral("--help")} << false;
}

// Asked from a terminal or a script, with no display at all: the answer, and nothing started.
void tst_VantixToolProcess::informationWithoutDisplay() {
    QFETCH(QStringList, arguments);
    QFETCH(bool, help);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    QVERIFY(makeHome(home));
    QProcess program;
    program.setProcessEnvironment(isolatedEnvironment(home));
    program.start(QStringLiteral(VANTIX_PROGRAM), arguments);
    QVERIFY(program.waitForFinished(kWaitMs));
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    QVERIFY2(program.exitStatus() == QProcess::NormalExit && program.exitCode() == 0,
             qPrintable(QStringLiteral("exit %1, standard error: %2").arg(program.exitCode()).arg(err)));
    QVERIFY2(err.isEmpty(), qPrintable(err));

    if (help) {
        QVERIFY2(out.startsWith(QStringLiteral("Usage: VantixTool [options] [file...]\n")), qPrintable(out));
        for (const char* option :
             {"--install", "--silent", "--pos=", "--setup-bridge", "--updated", "--devws", "--help", "--version"})
            QVERIFY2(out.contains(QStringLiteral("\n  ") + QLatin1String(option)), option);
    } else {
        QCOMPARE(out, QStringLiteral("Vantix Printer Tool 1.5.0 (commit %1)\n").arg(OrraBuildInfo::commitId()));
    }
    // No log, no settings, no dumps folder, no single-instance channel: the program never got going.
    for (const char* dir : {"data", "config", "cache", "runtime"})
        QCOMPARE(entriesUnder(home.filePath(QLatin1String(dir))), QStringList());
}

void tst_VantixToolProcess::unknownOptionWithoutDisplay_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("unknown");

    QTest::newRow("alone") << QStringList{QStringLiteral("--frobnicate")} << QStringLiteral("--frobnicate");
    QTest::newRow("among known options and a file")
        << QStringList{QStringLiteral("--devws"), QStringLiteral("part.gcode"), QStringLiteral("-x"),
                       QStringLiteral("--silent")}
        << QStringLiteral("-x");
    QTest::newRow("position without its value") << QStringList{QStringLiteral("--pos")} << QStringLiteral("--pos");
    // Options are case-sensitive and take no value they do not expect: these once started the window as if
    // not given.
    QTest::newRow("position in capitals") << QStringList{QStringLiteral("--POS=7x8")} << QStringLiteral("--POS=7x8");
    QTest::newRow("silent in capitals") << QStringList{QStringLiteral("--SILENT")} << QStringLiteral("--SILENT");
    QTest::newRow("silent with a value") << QStringList{QStringLiteral("--silent=1")} << QStringLiteral("--silent=1");
    QTest::newRow("Qt's option with a value it does not take")
        << QStringList{QStringLiteral("-reverse=yes")} << QStringLiteral("-reverse=yes");
}

// A mistyped option from a terminal or a script: the usage on standard error and exit code 2, with no
// display and nothing started, where it once ended in Qt's abort for want of a display.
void tst_VantixToolProcess::unknownOptionWithoutDisplay() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, unknown);

    QTemporaryDir home;
    QVERIFY(home.isValid());
    QVERIFY(makeHome(home));
    QProcess program;
    program.setProcessEnvironment(isolatedEnvironment(home));
    program.start(QStringLiteral(VANTIX_PROGRAM), arguments);
    QVERIFY(program.waitForFinished(kWaitMs));
    const QString out = QString::fromLocal8Bit(program.readAllStandardOutput());
    const QString err = QString::fromLocal8Bit(program.readAllStandardError());
    QCOMPARE(program.exitStatus(), QProcess::NormalExit);
    QVERIFY2(program.exitCode() == 2, qPrintable(QStringLiteral("exit %1: %2").arg(program.exitCode()).arg(err)));
    QCOMPARE(out, QString());
    QVERIFY2(
        err.startsWith(
            QStringLiteral("VantixTool: unknown option \"%1\"\nUsage: VantixTool [options] [file...]\n").arg(unknown)),
        qPrintable(err));
    QVERIFY2(err.contains(QStringLiteral("\n  --install")), qPrintable(err));
    for (const char* dir : {"data", "config", "cache", "runtime"})
        QCOMPARE(entriesUnder(home.filePath(QLatin1String(dir))), QStringList());
}

void tst_VantixToolProcess::boxScriptNeedsTheAgent_data() {
    QTest::addColumn<bool>("agent");
    QTest::newRow("the program alone") << false;
    QTest::newRow("agent loaded") << true;
}

// The answer variable set, and empty: it once answered No to the crash question in any copy of the
// program, which deleted the dumps unseen. Only the agent may act on it.
void tst_VantixToolProcess::boxScriptNeedsTheAgent() {
    QFETCH(bool, agent);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    // The sanitizer runtime must come first in the program's library list, ahead of anything preloaded, and
    // this case preloads the simulated bus (and the agent); the plain build runs it.
    QSKIP("preloading beside the sanitizer runtime is not possible; the plain build runs this case");
#endif

    QTemporaryDir home;
    QVERIFY(home.isValid());
    QVERIFY(makeHome(home));
    const QString dataDir = home.filePath(QLatin1String(kDataDir));
    QVERIFY(QDir().mkpath(dataDir + QStringLiteral("/dumps")));
    const QString dump = dataDir + QStringLiteral("/dumps/earlier.dmp");
    {
        QFile file(dump);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("MDMP");
    }

    QProcessEnvironment env = isolatedEnvironment(home);
    env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
    env.insert(QStringLiteral("VANTIX_TEST_MESSAGEBOX_ANSWERS"), QString());
    QString preload = QStringLiteral(VANTIX_SIM_LIBRARY);
    if (agent)
        preload += QStringLiteral(":") + QStringLiteral(VANTIX_AGENT_LIBRARY);
    env.insert(QStringLiteral("LD_PRELOAD"), preload);

    QProcess program;
    program.setProcessChannelMode(QProcess::MergedChannels);
    program.setProcessEnvironment(env);
    program.start(QStringLiteral(VANTIX_PROGRAM), {QStringLiteral("--devws")});
    QVERIFY(program.waitForStarted(kWaitMs));
    const auto stop = qScopeGuard([&program] {
        program.kill();
        program.waitForFinished(kWaitMs);
    });

    if (agent) {
        // The agent answers the box the program really shows, with the cautious No.
        QTRY_VERIFY_WITH_TIMEOUT(!QFileInfo::exists(dump), kWaitMs);
        return;
    }

    // Once the log file is written, the single-instance channel is open; a second instance is answered
    // only from an event loop, and the crash question comes before the program's first.
    const QString log = dataDir + QStringLiteral("/log/OrraConfig.log");
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo(log).size() > 0, kWaitMs);
    QProcess second;
    second.setProcessEnvironment(env);
    second.start(QStringLiteral(VANTIX_PROGRAM), {QStringLiteral("--devws")});
    QVERIFY(second.waitForFinished(kWaitMs));
    QCOMPARE(second.exitCode(), 0);
    QVERIFY2(QFileInfo::exists(dump), "the crash question was answered without a person");
    QVERIFY2(program.state() == QProcess::Running, program.readAll().constData());
}

// The names of the variables through which tests steer boxes and the firmware image: a program that holds
// them can be steered by anyone who sets them.
void tst_VantixToolProcess::programNamesNoTestVariable() {
    QFile file(QStringLiteral(VANTIX_PROGRAM));
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray binary = file.readAll();
    for (const char* name : {"VANTIX_TEST_MESSAGEBOX_ANSWERS", "VANTIX_FIRMWARE_OVERRIDE"})
        QVERIFY2(!binary.contains(name), name);
}

QTEST_GUILESS_MAIN(tst_VantixToolProcess)
#include "tst_VantixToolProcess.moc"

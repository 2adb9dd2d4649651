// The real VantixTool binary as a separate process: what it does before any window.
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
        QVERIFY2(out.startsWith(QStringLiteral("Usage: VantixTool [options]\n")), qPrintable(out));
        for (const char* option : {"--install", "--silent", "--pos=", "--setup-bridge", "--updated", "--devws",
                                   "--help", "--version"})
            QVERIFY2(out.contains(QStringLiteral("\n  ") + QLatin1String(option)), option);
    } else {
        QCOMPARE(out, QStringLiteral("Vantix printer tool 1.5.0 (commit %1)\n").arg(OrraBuildInfo::commitId()));
    }
    // No log, no settings, no dumps folder, no single-instance channel: the program never got going.
    for (const char* dir : {"data", "config", "cache", "runtime"})
        QCOMPARE(entriesUnder(home.filePath(QLatin1String(dir))), QStringList());
}

QTEST_GUILESS_MAIN(tst_VantixToolProcess)
#include "tst_VantixToolProcess.moc"

// The program as an owner gets it: the build installed into a staging root, and the installed VantixTool run
// from there against the installed library, sending its test print to the stand-in printer.
#include "E2eSession.h"

#include <QDir>
#include <QFileInfo>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>

#define CHECK(session, step) QVERIFY2(step, qPrintable((session).lastError()))

class tst_e2e_InstalledCopy : public QObject {
    Q_OBJECT
private slots:
    void testPrintReachesThePrinter();
};

void tst_e2e_InstalledCopy::testPrintReachesThePrinter() {
    QTemporaryDir staging;
    QVERIFY(staging.isValid());
    QProcess install;
    QProcessEnvironment installEnv = QProcessEnvironment::systemEnvironment();
    // With DESTDIR set, cmake --install writes under the staging path instead of the real install
    // prefix.
    installEnv.insert("DESTDIR", staging.path());
    install.setProcessEnvironment(installEnv);
    // Merged channels let the failure message below show stderr alongside stdout.
    install.setProcessChannelMode(QProcess::MergedChannels);
    install.start(VANTIX_E2E_CMAKE, {"--install", VANTIX_E2E_BUILD_DIR});
    QVERIFY(install.waitForFinished(300000));
    QVERIFY2(install.exitStatus() == QProcess::NormalExit && install.exitCode() == 0, install.readAll().constData());

    const QString program = staging.path() + VANTIX_E2E_INSTALLED_BINDIR "/VantixTool";
    QVERIFY2(QFileInfo(program).isExecutable(), qPrintable(program));
    // Nothing lies beside the installed program: what it sends, it found among its installed data.
    QVERIFY(!QFileInfo::exists(QFileInfo(program).dir().filePath("testPrint.gcode")));

    E2eSession s;
    CHECK(s, s.startDisplay());
    CHECK(s, s.startNetworkManager());
    CHECK(s, s.startStore());
    s.store().post("/control/releases", {{"desktop", QJsonObject{{"version", "1.5.0"}}}});
    s.setProgram(program);
    QProcessEnvironment env;
    // Points the dynamic loader at the staged library, so the installed program runs against it.
    env.insert("LD_LIBRARY_PATH", staging.path() + VANTIX_E2E_INSTALLED_LIBDIR);
    CHECK(s, s.launch({}, env));
    CHECK(s, s.waitForText("statusLabel", "Idle", 60000));

    CHECK(s, s.click("settingsButton"));
    CHECK(s, s.waitForPage("mainStack", "settingsPage", 5000));
    CHECK(s, s.click("advancedModeButton"));
    CHECK(s, s.waitForPage("settingsStack", "advancedModePage", 5000));
    CHECK(s, s.waitForEnabled("testPrintButton", 60000));
    CHECK(s, s.click("testPrintButton"));
    CHECK(s, s.waitForEnabled("TestPrintDialog/nextButton", 10000));
    CHECK(s, s.screenshot("installed-01-test-print"));
    CHECK(s, s.click("TestPrintDialog/nextButton"));

    const QString refused = "could not be sent";
    // Waiting on either outcome lets a refusal end the wait early instead of running out the five
    // minutes; the next check tells the two apart.
    CHECK(s,
          s.waitFor(
              [&] { return s.currentPage("TestPrintDialog/mainStack") == "pressButtonPage" || s.boxShowing(refused); },
              300000));
    QVERIFY2(!s.boxShowing(refused), "the installed program did not find its test file");
    CHECK(s, s.waitFor(
                 [&] {
                     return s.call(QJsonObject{{"cmd", "printer"}, {"port", 1}})["state"] == "JOB_QUEUED";
                 },
                 60000));
    CHECK(s, s.screenshot("installed-02-press-button"));
}

QTEST_GUILESS_MAIN(tst_e2e_InstalledCopy)
#include "tst_e2e_InstalledCopy.moc"

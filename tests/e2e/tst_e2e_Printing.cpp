// The real program's main window under Xvfb: a sample job printed to the end, then the printer unplugged mid-print and
// plugged back.
#include "E2eSession.h"

#include <QJsonObject>
#include <QTest>

#define CHECK(session, step) QVERIFY2(step, qPrintable((session).lastError()))

class tst_e2e_Printing : public QObject {
    Q_OBJECT
private slots:
    void printsSampleJobAndSurvivesUnplugMidPrint();
};

namespace {

bool startPrint(E2eSession& s) {
    if (!s.waitForEnabled("printFileButton", 60000) || !s.click("printFileButton"))
        return false;
    return s.waitFor([&] { return s.ok(QJsonObject{{"cmd", "chooseFile"}, {"path", VANTIX_E2E_SAMPLE_JOB}}); }, 10000);
}

} // namespace

void tst_e2e_Printing::printsSampleJobAndSurvivesUnplugMidPrint() {
    E2eSession s;
    CHECK(s, s.startDisplay());
    CHECK(s, s.startNetworkManager());
    CHECK(s, s.startStore());
    // No newer program on offer: the main window's update question is not what this run is about.
    s.store().post("/control/releases", {{"desktop", QJsonObject{{"version", "1.5.0"}}}});
    QProcessEnvironment env;
    // The stand-in printer starts queued jobs by itself: nobody presses its button here.
    env.insert("KORVO_SIM_AUTO_START", "1");
    CHECK(s, s.launch({}, env));
    CHECK(s, s.waitForText("statusLabel", "Idle", 60000));
    CHECK(s, s.screenshot("main-01-idle"));

    CHECK(s, s.click("settingsButton"));
    CHECK(s, s.waitForPage("mainStack", "settingsPage", 5000));
    CHECK(s, s.click("advancedModeButton"));
    CHECK(s, s.waitForPage("settingsStack", "advancedModePage", 5000));
    CHECK(s, startPrint(s));
    // The estimate needs some progress first; then the line counts down in minutes.
    CHECK(s, s.waitFor([&] { return s.text("statusLabel").contains(QRegularExpression("minutes? left")); }, 300000));
    CHECK(s, s.screenshot("main-02-printing"));
    CHECK(s, s.waitFor(
                 [&] {
                     return s.call(QJsonObject{{"cmd", "printer"}, {"port", 1}})["state"] == "IDLE" &&
                            s.text("statusLabel") == "Idle";
                 },
                 600000));
    CHECK(s, s.screenshot("main-03-printed"));

    CHECK(s, startPrint(s));
    CHECK(s, s.waitForText("statusLabel", "Printing", 120000));
    CHECK(s, s.ok(QJsonObject{{"cmd", "unplug"}, {"port", 1}}));
    CHECK(s, s.waitForText("statusLabel", "Disconnected", 30000));
    CHECK(s, s.screenshot("main-04-unplugged"));
    CHECK(s, s.ok(QJsonObject{{"cmd", "plug"}, {"port", 1}}));
    CHECK(s, s.waitFor([&] { return s.text("statusLabel") != "Disconnected" && !s.text("statusLabel").isEmpty(); },
                       60000));
    CHECK(s, s.waitForText("statusLabel", "Idle", 60000));
    CHECK(s, s.screenshot("main-05-back"));
    QVERIFY(s.programRunning());
}

QTEST_GUILESS_MAIN(tst_e2e_Printing)
#include "tst_e2e_Printing.moc"

// The real program under Xvfb, steered from the home page's printer panel alone: a print of the sample job
// paused, resumed and cancelled, each step checked on the stand-in printer and in the panel.
#include "E2eSession.h"

#include <QJsonObject>
#include <QTest>

#define CHECK(session, step) QVERIFY2(step, qPrintable((session).lastError()))

class tst_e2e_PrinterPanel : public QObject {
    Q_OBJECT
private slots:
    void pauseResumeCancelFromThePanel();
};

namespace {

bool printerIn(E2eSession& s, const QString& state, int timeoutMs) {
    return s.waitFor([&] { return s.call(QJsonObject{{"cmd", "printer"}, {"port", 1}})["state"] == state; },
                     timeoutMs);
}

} // namespace

void tst_e2e_PrinterPanel::pauseResumeCancelFromThePanel() {
    E2eSession s;
    CHECK(s, s.startDisplay());
    CHECK(s, s.startNetworkManager());
    CHECK(s, s.startStore());
    // No newer program on offer: the update question is not what this run is about.
    s.store().post("/control/releases", {{"desktop", QJsonObject{{"version", "1.5.0"}}}});
    QProcessEnvironment env;
    // The stand-in printer starts queued jobs by itself, and builds slowly enough (over a minute for the
    // sample) that the print is still running when the test cancels it.
    env.insert("KORVO_SIM_AUTO_START", "1");
    env.insert("KORVO_SIM_SPEED", "5");
    CHECK(s, s.launch({}, env));
    CHECK(s, s.waitForText("panelStateLabel", "Idle", 60000));
    CHECK(s, s.find("printerPanel")["visible"].toBool());
    CHECK(s, s.screenshot("panel-01-idle"));

    // Print File on the panel, without going through the settings pages.
    CHECK(s, s.waitForEnabled("panelPrintFileButton", 60000));
    CHECK(s, s.click("panelPrintFileButton"));
    CHECK(s, s.waitFor([&] { return s.ok(QJsonObject{{"cmd", "chooseFile"}, {"path", VANTIX_E2E_SAMPLE_JOB}}); },
                       10000));
    CHECK(s, s.waitForText("panelStateLabel", "Printing", 120000));
    CHECK(s, printerIn(s, "BUILDING", 10000));
    CHECK(s, s.screenshot("panel-02-printing"));

    CHECK(s, s.waitForEnabled("panelPauseButton", 10000));
    CHECK(s, s.click("panelPauseButton"));
    CHECK(s, printerIn(s, "PAUSED", 30000));
    CHECK(s, s.waitForText("panelStateLabel", "Paused", 30000));
    CHECK(s, s.waitForText("statusLabel", "Paused", 30000));
    CHECK(s, s.screenshot("panel-03-paused"));

    CHECK(s, s.waitForEnabled("panelResumeButton", 10000));
    CHECK(s, s.click("panelResumeButton"));
    CHECK(s, printerIn(s, "BUILDING", 30000));
    CHECK(s, s.waitForText("panelStateLabel", "Printing", 30000));
    CHECK(s, s.screenshot("panel-04-resumed"));

    CHECK(s, s.waitForEnabled("panelCancelButton", 10000));
    CHECK(s, s.click("panelCancelButton"));
    CHECK(s, s.answerBox("cannot be resumed", "yes", 10000));
    CHECK(s, printerIn(s, "IDLE", 30000));
    CHECK(s, s.waitForText("panelStateLabel", "Idle", 30000));
    CHECK(s, s.waitForText("statusLabel", "Idle", 30000));
    CHECK(s, s.screenshot("panel-05-cancelled"));
    QVERIFY(s.programRunning());
}

QTEST_GUILESS_MAIN(tst_e2e_PrinterPanel)
#include "tst_e2e_PrinterPanel.moc"

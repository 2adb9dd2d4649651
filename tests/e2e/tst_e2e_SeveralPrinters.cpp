// The real program under Xvfb with three stand-in printers: the owner picks printers in the header's list,
// prints on two at once, pauses one, unplugs it and finds it chosen again when it comes back.
#include "E2eSession.h"

#include <QJsonObject>
#include <QTest>

#define CHECK(session, step) QVERIFY2(step, qPrintable((session).lastError()))

class tst_e2e_SeveralPrinters : public QObject {
    Q_OBJECT
private slots:
    void printOnTwoPauseOneReplugIt();
};

namespace {

QString printerState(E2eSession& s, int port) {
    return s.call(QJsonObject{{"cmd", "printer"}, {"port", port}})["state"].toString();
}

bool printerIn(E2eSession& s, int port, const QString& state, int timeoutMs) {
    return s.waitFor([&] { return printerState(s, port) == state; }, timeoutMs);
}

bool choose(E2eSession& s, int port) {
    const QString name = QStringLiteral("M1 on port %1").arg(port);
    return s.ok(QJsonObject{{"cmd", "chooseItem"}, {"name", "printerListCombo"}, {"text", name}}) &&
           s.waitForText("panelNameLabel", name, 10000);
}

bool printSample(E2eSession& s) {
    return s.waitForEnabled("panelPrintFileButton", 60000) && s.click("panelPrintFileButton") &&
           s.waitFor(
               [&] {
                   return s.ok(QJsonObject{{"cmd", "chooseFile"}, {"path", VANTIX_E2E_SAMPLE_JOB}});
               },
               10000);
}

} // namespace

void tst_e2e_SeveralPrinters::printOnTwoPauseOneReplugIt() {
    E2eSession s;
    CHECK(s, s.startDisplay());
    CHECK(s, s.startNetworkManager());
    CHECK(s, s.startStore());
    s.store().post("/control/releases", {{"desktop", QJsonObject{{"version", "1.5.0"}}}});
    QProcessEnvironment env;
    env.insert("KORVO_SIM_PRINTERS", "1,2,3");
    // Queued jobs start by themselves, slowly enough that both prints still run when one is paused.
    env.insert("KORVO_SIM_AUTO_START", "1");
    env.insert("KORVO_SIM_SPEED", "5");
    env.insert("KORVO_SIM_PRINT_SPEED", "0.25");
    CHECK(s, s.launch({}, env));

    // Until the owner picks, the window keeps to the one-printer rule.
    CHECK(s, s.waitForText("statusLabel", "More than one printer connected", 60000));
    CHECK(s, s.waitFor([&] { return s.find("printerList")["visible"].toBool(); }, 10000));
    CHECK(s, !s.find("printerPanel")["visible"].toBool());
    CHECK(s, s.screenshot("printers-01-three-attached"));

    CHECK(s, choose(s, 1));
    CHECK(s, s.waitForText("panelStateLabel", "Idle", 30000));
    CHECK(s, printSample(s));
    CHECK(s, printerIn(s, 1, "BUILDING", 120000));

    CHECK(s, choose(s, 2));
    CHECK(s, s.waitForText("panelStateLabel", "Idle", 30000));
    CHECK(s, printSample(s));
    CHECK(s, printerIn(s, 2, "BUILDING", 120000));
    CHECK(s, s.waitForText("panelStateLabel", "Printing", 30000));
    // The first print goes on while the second is shown; the third printer was never asked.
    QCOMPARE(printerState(s, 1), QStringLiteral("BUILDING"));
    QCOMPARE(printerState(s, 3), QStringLiteral("IDLE"));
    CHECK(s, s.screenshot("printers-02-two-printing"));

    CHECK(s, s.waitForEnabled("panelPauseButton", 10000));
    CHECK(s, s.click("panelPauseButton"));
    CHECK(s, printerIn(s, 2, "PAUSED", 30000));
    CHECK(s, s.waitForText("panelStateLabel", "Paused", 30000));
    CHECK(s, s.waitForText("printerListCombo", "M1 on port 2 \u2013 Paused", 10000));
    QCOMPARE(printerState(s, 1), QStringLiteral("BUILDING"));
    CHECK(s, s.screenshot("printers-03-one-paused"));

    // The chosen printer unplugged: two are left and none of them was chosen.
    CHECK(s, s.ok(QJsonObject{{"cmd", "unplug"}, {"port", 2}}));
    CHECK(s, s.waitForText("statusLabel", "More than one printer connected", 30000));
    CHECK(s, s.screenshot("printers-04-chosen-unplugged"));

    // Back on its port, it is the chosen one again.
    CHECK(s, s.ok(QJsonObject{{"cmd", "plug"}, {"port", 2}}));
    CHECK(s, s.waitForText("panelNameLabel", "M1 on port 2", 60000));
    CHECK(s, s.waitForText("printerListCombo", "M1 on port 2", 10000));
    CHECK(s, s.screenshot("printers-05-chosen-again"));
    QVERIFY(s.programRunning());
}

QTEST_GUILESS_MAIN(tst_e2e_SeveralPrinters)
#include "tst_e2e_SeveralPrinters.moc"

// The real VantixTool under Xvfb with a stand-in printer, the stand-in store and NetworkManager: the main
// window with the printer's status, a second instance, and the start-up options the window depends on.
#include "E2eSession.h"

#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QtTest>

class tst_e2e_MainWindow : public QObject {
    Q_OBJECT

private slots:
    void showsPrinterAndRaisesForSecondInstance();
    void setupBridgeRunsSilentlyInTheBackground();
    void silentWithoutBridgeStartsMinimised();
};

namespace {
// No program update on offer: one would rightly bring the window up.
bool offerNoProgramUpdate(E2eSession& session) {
    int status = 0;
    session.store().post("/control/releases", QJsonObject{{"desktop", QJsonObject{{"version", "0.0.1"}}}}, &status);
    return status == 200;
}
} // namespace

void tst_e2e_MainWindow::showsPrinterAndRaisesForSecondInstance() {
    E2eSession session;
    QVERIFY2(session.startDisplay(), qPrintable(session.lastError()));
    QVERIFY2(session.startStore(), qPrintable(session.lastError()));
    QVERIFY2(session.startNetworkManager(), qPrintable(session.lastError()));
    // A malformed position is ignored and the last good one wins.
    QVERIFY2(session.launch({"--pos=1x2", "--pos=abc", "--pos=30x40"}), qPrintable(session.lastError()));

    QVERIFY2(session.waitForText("statusLabel", "Idle", 60000), qPrintable(session.lastError()));
    const QJsonObject window = session.find("MainWindow");
    QCOMPARE(window["x"].toInt(), 30);
    QCOMPARE(window["y"].toInt(), 40);
    QVERIFY(!window["minimized"].toBool());
    // The TLS warm-up reached the window: it asked the store for a newer program, which is on offer.
    QVERIFY2(session.answerBox("Application version 1.6.0 is available", "no", 30000), qPrintable(session.lastError()));
    QVERIFY(!session.store().requests("/api/desktop/windows/version").isEmpty());
    QVERIFY(session.screenshot("main-window"));

    int code = -2;
    QString output;
    QVERIFY2(session.runAnother({}, 30000, &code, &output), qPrintable(session.lastError()));
    QCOMPARE(code, 0);
    QVERIFY(session.programRunning());
    QVERIFY(session.find("statusLabel")["visible"].toBool());
}

void tst_e2e_MainWindow::setupBridgeRunsSilentlyInTheBackground() {
    E2eSession session;
    QVERIFY2(session.startDisplay(), qPrintable(session.lastError()));
    QVERIFY2(session.startStore(), qPrintable(session.lastError()));
    QVERIFY2(session.startNetworkManager(), qPrintable(session.lastError()));
    QVERIFY(offerNoProgramUpdate(session));
    QVERIFY2(session.launch({"--setup-bridge", "--silent"}), qPrintable(session.lastError()));

    // Bridging keeps the program in the notification area, so a silent start shows no window at all.
    QVERIFY2(session.waitForText("usbModeLabel", "You are connected via USB", 60000), qPrintable(session.lastError()));
    QVERIFY(!session.find("statusLabel")["visible"].toBool());
    const QString home = QDir::cleanPath(session.dataDir() + "/../..");
    QFile entry(home + "/config/autostart/ZudoDod.desktop");
    QVERIFY2(entry.open(QIODevice::ReadOnly), qPrintable(entry.fileName()));
    QVERIFY(QString::fromUtf8(entry.readAll()).contains("--silent"));
}

void tst_e2e_MainWindow::silentWithoutBridgeStartsMinimised() {
    E2eSession session;
    QVERIFY2(session.startDisplay(), qPrintable(session.lastError()));
    QVERIFY2(session.startStore(), qPrintable(session.lastError()));
    QVERIFY2(session.startNetworkManager(), qPrintable(session.lastError()));
    QVERIFY(offerNoProgramUpdate(session));
    QVERIFY2(session.launch({"--silent"}), qPrintable(session.lastError()));

    // Closing the last window would end the program, so the window is there, minimised.
    QVERIFY2(session.waitForText("statusLabel", "Idle", 60000), qPrintable(session.lastError()));
    QVERIFY2(
        session.waitFor([&] { return !session.store().requests("/api/desktop/windows/version").isEmpty(); }, 30000),
        "the program never asked for updates");
    const QJsonObject window = session.find("MainWindow");
    QVERIFY(window["visible"].toBool());
    QVERIFY(window["minimized"].toBool());
    QVERIFY(!session.find("bridgeCheck")["checked"].toBool());
}

QTEST_GUILESS_MAIN(tst_e2e_MainWindow)
#include "tst_e2e_MainWindow.moc"

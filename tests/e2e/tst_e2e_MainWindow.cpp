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
};

void tst_e2e_MainWindow::showsPrinterAndRaisesForSecondInstance() {
    E2eSession session;
    QVERIFY2(session.startDisplay(), qPrintable(session.lastError()));
    QVERIFY2(session.startStore(), qPrintable(session.lastError()));
    QVERIFY2(session.startNetworkManager(), qPrintable(session.lastError()));
    QVERIFY2(session.launch({"--pos=30x40"}), qPrintable(session.lastError()));

    QVERIFY2(session.waitForText("statusLabel", "Idle", 60000), qPrintable(session.lastError()));
    // The TLS warm-up reached the window: it asked the store for a newer program, which is on offer.
    QVERIFY2(session.answerBox("Application version 1.6.0 is available", "no", 30000),
             qPrintable(session.lastError()));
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
    // An offered program update rightly brings the window up; with none on offer it must stay hidden.
    int status = 0;
    session.store().post("/control/releases", QJsonObject{{"desktop", QJsonObject{{"version", "0.0.1"}}}}, &status);
    QCOMPARE(status, 200);
    QVERIFY2(session.launch({"--setup-bridge", "--silent"}), qPrintable(session.lastError()));

    // Bridging keeps the program in the notification area, so a silent start shows no window at all.
    QVERIFY2(session.waitForText("usbModeLabel", "You are connected via USB", 60000), qPrintable(session.lastError()));
    QVERIFY(!session.find("statusLabel")["visible"].toBool());
    const QString home = QDir::cleanPath(session.dataDir() + "/../..");
    QFile entry(home + "/config/autostart/ZudoDod.desktop");
    QVERIFY2(entry.open(QIODevice::ReadOnly), qPrintable(entry.fileName()));
    QVERIFY(QString::fromUtf8(entry.readAll()).contains("--silent"));
}

QTEST_GUILESS_MAIN(tst_e2e_MainWindow)
#include "tst_e2e_MainWindow.moc"

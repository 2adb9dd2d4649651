// The real program's setup wizard under Xvfb, from the cable pictures to Finish, and the USB choice that relaunches it
// for the bridge.
#include "E2eSession.h"

#include <QJsonObject>

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QTest>

namespace {

const char kOwner[] = "owner@example.com";
const char kPassword[] = "open-sesame";

} // namespace

class tst_e2e_SetupWizard : public QObject {
    Q_OBJECT
private slots:
    void fromCablesThroughFlashAndStoreToFinish();
    void usbChoiceAfterThreeFailedJoinsRelaunchesIntoBridge();
};

#define CHECK(session, step) QVERIFY2(step, qPrintable((session).lastError()))

void tst_e2e_SetupWizard::fromCablesThroughFlashAndStoreToFinish() {
    E2eSession s;
    CHECK(s, s.startDisplay());
    CHECK(s, s.startNetworkManager());
    CHECK(s, s.startStore());
    // No newer program on offer: the main window's update question is not what these runs are about.
    s.store().post("/control/releases", {{"desktop", QJsonObject{{"version", "1.5.0"}}}});
    s.store().post("/control/users", {{"display_name", "Owner"}, {"email", kOwner}, {"password", kPassword}});

    CHECK(s, s.launch({"--install"}));
    CHECK(s, s.waitForPage("mainStack", "connectPage", 20000));
    // The printer joins the host's network with the key the owner types below.
    CHECK(s, s.ok(QJsonObject{{"cmd", "setNetworks"},
                              {"port", 1},
                              {"networks", QJsonArray{QJsonObject{{"ssid", "HomeNet"}, {"key", "home-key"}}}}}));
    CHECK(s, s.screenshot("wizard-01-cable1"));
    for (int picture = 2; picture <= 4; ++picture) {
        CHECK(s, s.click("nextButton"));
        CHECK(s, s.waitForPage("connectStack", QString("connect%1").arg(picture), 5000));
        CHECK(s, s.screenshot(QString("wizard-0%1-cable%1").arg(picture)));
    }
    CHECK(s, s.click("nextButton"));
    CHECK(s, s.waitForPage("mainStack", "firmwarePage", 5000));
    CHECK(s, s.screenshot("wizard-05-firmware"));

    // The wizard sends the stand-in printer into firmware-update mode and finds it there; Debian's dfu-util
    // flashes it.
    CHECK(s, s.waitForPage("deviceStack", "firmwarePromptPage", 90000));
    CHECK(s, s.waitForEnabled("nextButton", 5000));
    CHECK(s, s.screenshot("wizard-06-firmware-prompt"));
    CHECK(s, s.click("nextButton"));
    CHECK(s, s.waitForPage("deviceStack", "firmwareUploadingPage", 5000));
    CHECK(s, s.waitFor(
                 [&] { return s.text("firmwareProgressLabel") != "0%" || s.currentPage("mainStack") == "storePage"; },
                 60000));
    CHECK(s, s.screenshot("wizard-07-firmware-uploading"));

    // Flashed, back in its normal mode, head raised: on to the store.
    CHECK(s, s.waitForPage("mainStack", "storePage", 180000));
    CHECK(s, s.screenshot("wizard-08-store-login"));
    CHECK(s, s.type("loginEmailEdit", kOwner));
    CHECK(s, s.type("loginPasswordEdit", kPassword));
    CHECK(s, s.click("nextButton"));
    CHECK(s, s.waitForPage("storeStack", "storePrinterPage", 30000));
    CHECK(s, s.type("printerNameEdit", "Workshop"));
    CHECK(s, s.screenshot("wizard-09-store-printer"));
    CHECK(s, s.click("nextButton"));

    CHECK(s, s.waitForPage("mainStack", "wifiPage", 30000));
    CHECK(s, s.waitFor([&] { return s.find("wifiTable")["rows"].toInt() > 0; }, 30000));
    CHECK(s, s.screenshot("wizard-10-wifi"));
    CHECK(s, s.ok(QJsonObject{{"cmd", "selectRow"}, {"name", "wifiTable"}, {"text", "HomeNet"}}));
    CHECK(s, s.click("wifiConnectButton"));
    CHECK(s, s.waitFor([&] { return s.find("WiFiDialog/keyEdit")["visible"].toBool(); }, 10000));
    CHECK(s, s.type("WiFiDialog/keyEdit", "home-key"));
    CHECK(s, s.screenshot("wizard-11-wifi-key"));
    CHECK(s, s.acceptDialog("WiFiDialog", 5000));

    // Joined, the printer reaches the store, and the wizard moves to the end by itself.
    CHECK(s, s.waitForPage("mainStack", "pageEnd", 90000));
    CHECK(s, s.screenshot("wizard-12-finish"));
    const QJsonArray printers = s.store().get("/control/printers").toArray();
    QCOMPARE(printers.size(), 1);
    QCOMPARE(printers.first().toObject()["owner"].toString(), QString(kOwner));
    QCOMPARE(printers.first().toObject()["name"].toString(), QString("Workshop"));

    CHECK(s, s.click("nextButton"));
    int code = -1;
    CHECK(s, s.waitForExit(20000, &code));
    QCOMPARE(code, 0);
    QVERIFY2(s.openedUrls().size() == 1 && s.openedUrls().first().endsWith("#!/setup2"),
             qPrintable(s.openedUrls().join(", ")));
}

void tst_e2e_SetupWizard::usbChoiceAfterThreeFailedJoinsRelaunchesIntoBridge() {
    E2eSession s;
    CHECK(s, s.startDisplay());
    CHECK(s, s.startNetworkManager());
    CHECK(s, s.startStore());
    // No newer program on offer: the main window's update question is not what these runs are about.
    s.store().post("/control/releases", {{"desktop", QJsonObject{{"version", "1.5.0"}}}});
    s.store().post("/control/users", {{"display_name", "Owner"}, {"email", kOwner}, {"password", kPassword}});

    CHECK(s, s.launch({"--install"}));
    // The firmware step is the first scenario's; this one starts at the account, printer already linked.
    CHECK(s, s.waitFor([&] { return !s.printerCpuId(1).isEmpty(); }, 30000));
    s.store().post("/control/printers", {{"cpu_id", s.printerCpuId(1)}, {"owner", kOwner}});
    CHECK(s, s.showPage("mainStack", "storePage"));
    CHECK(s, s.type("loginEmailEdit", kOwner));
    CHECK(s, s.type("loginPasswordEdit", kPassword));
    CHECK(s, s.click("nextButton"));
    CHECK(s, s.waitForPage("mainStack", "wifiPage", 30000));
    CHECK(s, s.waitFor([&] { return s.find("wifiTable")["rows"].toInt() > 0; }, 30000));

    // The stand-in printer knows no network of the host's: every join fails.
    for (int attempt = 1; attempt <= 3; ++attempt) {
        CHECK(s, s.ok(QJsonObject{{"cmd", "selectRow"}, {"name", "wifiTable"}, {"text", "HomeNet"}}));
        CHECK(s, s.click("wifiConnectButton"));
        CHECK(s, s.waitFor([&] { return s.find("WiFiDialog/keyEdit")["visible"].toBool(); }, 10000));
        CHECK(s, s.type("WiFiDialog/keyEdit", "not-the-key"));
        CHECK(s, s.acceptDialog("WiFiDialog", 5000));
        if (attempt < 3) {
            CHECK(s, s.answerBox("could not connect to the WiFi network", "ok", 60000));
        }
    }
    CHECK(s, s.waitFor([&] { return s.boxShowing("Do you want to continue via USB?"); }, 60000));
    CHECK(s, s.screenshot("wizard-13-continue-over-usb"));
    CHECK(s, s.answerBox("Do you want to continue via USB?", "yes", 5000));
    CHECK(s, s.waitForPage("mainStack", "pageEnd", 10000));
    CHECK(s, s.click("nextButton"));
    CHECK(s, s.waitForExit(20000));

    // The instance started for the bridge, with the same agent beside it.
    CHECK(s, s.reconnect(60000));
    const qint64 relaunched = s.agentPid();
    QVERIFY(relaunched > 0);
    s.adoptProcess(relaunched);
    // Started with "--setup-bridge": it registered itself to start at sign-in, silently.
    QFile autostart(s.configDir() + "/autostart/ZudoDod.desktop");
    CHECK(s, s.waitFor([&] { return autostart.exists(); }, 30000));
    QVERIFY(autostart.open(QIODevice::ReadOnly));
    QVERIFY(autostart.readAll().contains("--silent"));
    CHECK(s, s.waitFor(
                 [&] {
                     const QJsonArray connections =
                         s.store().get("/control/bridge").toObject()["connections"].toArray();
                     for (const QJsonValue& connection : connections) {
                         if (connection.toObject()["printer"].toString() == s.printerCpuId(1))
                             return true;
                     }
                     return false;
                 },
                 90000));
    // The window says so once the bridge is up.
    CHECK(s, s.waitFor([&] { return s.find("usbModeLabel")["visible"].toBool(); }, 30000));
    CHECK(s, s.screenshot("wizard-14-relaunched-bridging"));
}

QTEST_GUILESS_MAIN(tst_e2e_SetupWizard)
#include "tst_e2e_SetupWizard.moc"

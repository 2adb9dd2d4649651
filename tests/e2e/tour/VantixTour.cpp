// The headless half of the main job: runs VantixTool on Xvfb with a stand-in printer, walks the main pages,
// prints the sample file for a while, pauses and resumes it from the printer panel, and saves a screenshot
// of each page into the folder it prints.
//
//   vantix-tour <screenshot folder> [seconds of printing, default 40]
#include "E2eSession.h"

#include <QCoreApplication>
#include <QDir>
#include <QJsonObject>
#include <QProcessEnvironment>
#include <QTest>
#include <QTextStream>

namespace {

QTextStream out(stdout);

bool step(bool ok, E2eSession& session, const QString& what) {
    out << (ok ? "  ok   " : "  FAIL ") << what;
    if (!ok)
        out << " - " << session.lastError();
    out << "\n";
    out.flush();
    return ok;
}

} // namespace

int main(int argc, char** argv) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = app.arguments();
    if (arguments.size() < 2) {
        QTextStream(stderr) << "usage: vantix-tour <screenshot folder> [seconds of printing]\n";
        return 64;
    }
    const QString folder = QDir(arguments.at(1)).absolutePath();
    const int printSeconds = arguments.size() > 2 ? arguments.at(2).toInt() : 40;
    QDir().mkpath(folder);
    const QString sample = QStringLiteral(VANTIX_TOUR_SAMPLE);

    E2eSession session;
    // The front-panel button is pressed by itself, so a queued print starts without a person.
    QProcessEnvironment autoStart;
    autoStart.insert("KORVO_SIM_AUTO_START", "1");
    // Fast enough to print a good part of the sample in the tour, slow enough that the time left reads
    // in minutes rather than "0 minutes".
    autoStart.insert("KORVO_SIM_SPEED", qEnvironmentVariable("KORVO_SIM_SPEED", "2"));
    // The sample's moves take a minute and a half at the printer's full speed; at a quarter of it the
    // print lasts long enough for a time left in minutes.
    autoStart.insert("KORVO_SIM_PRINT_SPEED", qEnvironmentVariable("KORVO_SIM_PRINT_SPEED", "0.25"));
    auto shot = [&](const QString& name) {
        const QString path = folder + "/" + name + ".png";
        return step(session.ok(QJsonObject{{"cmd", "screenshot"}, {"path", path}}), session, "screenshot " + path);
    };

    if (!step(session.startDisplay(), session, "X server (Xvfb)") ||
        !step(session.startStore(), session, "stand-in store") ||
        !step(session.startNetworkManager(), session, "stand-in NetworkManager") ||
        !step(session.launch({}, autoStart), session, "VantixTool --devws with a stand-in printer on port 1"))
        return 1;
    if (!step(session.waitForText("statusLabel", "Idle", 90000), session, "printer status: Idle"))
        return 1;
    // The stand-in store offers a newer program; the tour keeps this one.
    if (session.answerBox("Application version", "no", 20000))
        step(true, session, "declined the offered application update");
    shot("01-main");

    int code = 0;
    session.store().post("/control/users",
                         {{"display_name", "Demo"}, {"email", "demo@example.org"}, {"password", "demo-pass"}}, &code);
    step(session.click("accountButton") && session.waitForPage("accountStack", "signInPage", 10000), session,
         "account page");
    shot("02-account-signed-out");
    step(session.type("signInEmailEdit", "demo@example.org") && session.type("signInPasswordEdit", "demo-pass") &&
             session.click("signInSignInButton") && session.waitForPage("accountStack", "loggedInPage", 30000),
         session, "signed in at the stand-in store");
    shot("03-account-signed-in");
    session.click("accountBack");

    step(session.click("filamentButton") && session.waitForPage("mainStack", "filamentPage", 10000), session,
         "filament page");
    shot("04-filament");
    session.click("filamentBack");

    step(session.click("settingsButton") && session.waitForPage("settingsStack", "settingsMenuPage", 10000), session,
         "settings page");
    shot("05-settings");
    step(session.click("wifiSettingsButton") && session.waitForText("wifiStatusLabel", "status:", 30000), session,
         "printer WiFi and the host's networks");
    QTest::qWait(1500);
    shot("06-wifi");
    // The printer is in range of the host's networks (scripts/run.sh tells it which), so the README's key joins.
    step(session.ok(QJsonObject{{"cmd", "selectRow"}, {"name", "wifiTable"}, {"text", "HomeNet"}}) &&
             session.click("wifiConnectButton") &&
             session.waitFor([&] { return session.find("WiFiDialog/keyEdit")["visible"].toBool(); }, 10000) &&
             session.type("WiFiDialog/keyEdit", "secret123") && session.acceptDialog("WiFiDialog", 5000) &&
             session.waitForText("wifiStatusLabel", "status: connected", 60000),
         session, "printer joined HomeNet with the key secret123");
    shot("07-wifi-joined");
    session.click("settingsBack");
    step(session.click("maintenanceButton") && session.waitForPage("settingsStack", "maintenancePage", 10000), session,
         "printer page");
    shot("08-printer");
    session.click("settingsBack");

    step(session.click("advancedModeButton") && session.waitForEnabled("printFileButton", 10000), session,
         "advanced mode");
    const QJsonObject choose{{"cmd", "chooseFile"}, {"path", sample}};
    step(session.click("printFileButton") && session.waitFor([&] { return session.ok(choose); }, 15000), session,
         "print " + sample);
    step(session.waitForText("statusLabel", "Printing", 90000), session, "printing");
    step(session.waitForText("statusLabel", "left", 60000), session, "time left shown");
    shot("09-printing");
    QTest::qWait(printSeconds * 1000);
    out << "  status: " << session.text("statusLabel") << "\n";
    // Back on the main page, as the window looks while a print runs.
    session.click("settingsBack");
    session.click("settingsBack");
    step(session.waitForPage("mainStack", "mainPage", 10000), session, "main page while printing");
    step(session.waitForText("panelLeftValue", "min", 30000), session, "the printer panel counts down");
    shot("10-printing-later");

    // The print steered from the home page's panel: paused, then resumed; each shows the printer's answer.
    step(session.waitForEnabled("panelPauseButton", 10000) && session.click("panelPauseButton") &&
             session.waitForText("panelStateLabel", "Paused", 60000),
         session, "paused from the printer panel");
    shot("11-panel-paused");
    step(session.waitForEnabled("panelResumeButton", 10000) && session.click("panelResumeButton") &&
             session.waitForText("panelStateLabel", "Printing", 60000),
         session, "resumed from the printer panel");
    shot("12-panel-resumed");

    out << "Screenshots: " << folder << "\n";
    return 0;
}

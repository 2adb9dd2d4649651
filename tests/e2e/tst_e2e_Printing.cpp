// The real program's main window under Xvfb: a sample job printed to the end while the window is minimised (a tray
// notice tells), then the printer unplugged mid-print and plugged back; both prints are in the history.
#include "E2eSession.h"

#include <QJsonObject>
#include <QSqlDatabase>
#include <QSqlError>
#include <QSqlQuery>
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

// Whether the program has said so in its log output by now; output read so far is kept in seen.
bool logSays(E2eSession& s, QString& seen, const QString& line) {
    seen += s.programOutput();
    return seen.contains(line);
}

// The results the program's database holds for its prints, newest first, one a line.
QString historyResults(E2eSession& s) {
    QString results;
    {
        QSqlDatabase db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), QStringLiteral("history"));
        db.setDatabaseName(s.dataDir() + "/vantix.sqlite");
        db.setConnectOptions(QStringLiteral("QSQLITE_OPEN_READONLY;QSQLITE_BUSY_TIMEOUT=5000"));
        QSqlQuery q(db);
        if (db.open() && q.exec(QStringLiteral("SELECT result FROM prints ORDER BY id DESC")))
            while (q.next())
                results += q.value(0).toString() + QLatin1Char('\n');
        else
            results = QStringLiteral("cannot read the database: ") + q.lastError().text() + db.lastError().text();
    }
    QSqlDatabase::removeDatabase(QStringLiteral("history"));
    return results;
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
    // Away from the screen while it prints: the end comes as a notice from the notification area. No tray
    // here to show it, so the program's own log line is what tells.
    CHECK(s, s.ok(QJsonObject{{"cmd", "minimize"}, {"name", "MainWindow"}}));
    CHECK(s, s.waitFor([&] { return s.find("MainWindow")["minimized"].toBool(); }, 10000));
    QString output;
    CHECK(s, s.waitFor(
                 [&] {
                     return logSays(s, output,
                                    "Tray message: \"Print finished\" \"calibration-square.gcode has finished printing.\"");
                 },
                 600000));
    CHECK(s, s.ok(QJsonObject{{"cmd", "restore"}, {"name", "MainWindow"}}));
    CHECK(s, s.waitFor(
                 [&] {
                     return s.call(QJsonObject{{"cmd", "printer"}, {"port", 1}})["state"] == "IDLE" &&
                            s.text("statusLabel") == "Idle";
                 },
                 600000));
    CHECK(s, s.waitForText("printEndText", "calibration-square.gcode has finished printing.", 10000));
    CHECK(s, s.screenshot("main-03-printed"));

    CHECK(s, startPrint(s));
    CHECK(s, s.waitForText("statusLabel", "Printing", 120000));
    CHECK(s, s.ok(QJsonObject{{"cmd", "unplug"}, {"port", 1}}));
    CHECK(s, s.waitForText("statusLabel", "Disconnected", 30000));
    CHECK(s, s.waitForText("printEndText", "The connection to the printer was lost while it printed", 10000));
    CHECK(s, s.screenshot("main-04-unplugged"));
    // The window in view: no tray notice for this one.
    QVERIFY(!logSays(s, output, "Tray message: \"Connection lost\""));
    QVERIFY2(historyResults(s).startsWith("connection lost\n"), qPrintable(historyResults(s)));
    CHECK(s, s.ok(QJsonObject{{"cmd", "plug"}, {"port", 1}}));
    CHECK(s, s.waitFor([&] { return s.text("statusLabel") != "Disconnected" && !s.text("statusLabel").isEmpty(); },
                       60000));
    CHECK(s, s.waitForText("statusLabel", "Idle", 60000));
    CHECK(s, s.screenshot("main-05-back"));
    CHECK(s, s.click("settingsBack"));
    CHECK(s, s.click("settingsBack"));
    CHECK(s, s.waitForPage("mainStack", "mainPage", 5000));
    CHECK(s, s.click("printHistoryButton"));
    CHECK(s, s.waitForPage("mainStack", "printHistoryPage", 5000));
    CHECK(s, s.ok(QJsonObject{{"cmd", "selectRow"}, {"name", "printHistoryTable"}, {"text", "connection lost"}}));
    CHECK(s, s.ok(QJsonObject{{"cmd", "selectRow"}, {"name", "printHistoryTable"}, {"text", "finished"}}));
    CHECK(s, s.waitForEnabled("printAgainButton", 10000));
    CHECK(s, s.screenshot("main-06-history"));
    QVERIFY(s.programRunning());
}

QTEST_GUILESS_MAIN(tst_e2e_Printing)
#include "tst_e2e_Printing.moc"

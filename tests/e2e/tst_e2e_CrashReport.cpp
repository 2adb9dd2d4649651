// The real program under Xvfb after a crash: it offers to report it, and the report reaches the stand-in support desk
// with the dump.
#include "E2eSession.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QJsonArray>
#include <QJsonObject>
#include <QTest>

#define CHECK(session, step) QVERIFY2(step, qPrintable((session).lastError()))

class tst_e2e_CrashReport : public QObject {
    Q_OBJECT
private slots:
    void dumpOfPreviousRunIsSentWithReport();
};

void tst_e2e_CrashReport::dumpOfPreviousRunIsSentWithReport() {
    E2eSession s;
    CHECK(s, s.startDisplay());
    CHECK(s, s.startNetworkManager());
    CHECK(s, s.startStore());
    // No newer program on offer: the main window's update question is not what this run is about.
    s.store().post("/control/releases", {{"desktop", QJsonObject{{"version", "1.5.0"}}}});
    QVERIFY(QDir().mkpath(s.dumpsDir()));
    QFile dump(s.dumpsDir() + "/previous-run.dmp");
    QVERIFY(dump.open(QIODevice::WriteOnly));
    const QByteArray dumpBytes = QByteArray("MDMP") + QByteArray(60, '\x01');
    dump.write(dumpBytes);
    dump.close();
    const QString dumpSha = QCryptographicHash::hash(dumpBytes, QCryptographicHash::Sha256).toHex();

    CHECK(s, s.launch({}));
    CHECK(s, s.waitFor([&] { return s.boxShowing("crashed last time"); }, 60000));
    CHECK(s, s.screenshot("crash-01-question"));
    CHECK(s, s.answerBox("crashed last time", "yes", 5000));
    CHECK(s, s.waitFor([&] { return s.find("BugReportDialog/mailEdit")["visible"].toBool(); }, 20000));
    CHECK(s, s.type("BugReportDialog/mailEdit", "owner@example.com"));
    CHECK(s, s.type("BugReportDialog/descriptionEdit", "It stopped while I was printing."));
    if (!s.find("BugReportDialog/attachCheckbox")["checked"].toBool())
        CHECK(s, s.click("BugReportDialog/attachCheckbox"));
    CHECK(s, s.screenshot("crash-02-report"));
    CHECK(s, s.click("BugReportDialog/sendReportButton"));
    CHECK(s, s.answerBox("received your message", "ok", 60000));

    const QJsonArray cases = s.store().get("/control/cases").toArray();
    QCOMPARE(cases.size(), 1);
    // The dump goes out under its name (stamped with the time of sending), whole, packed or not.
    QStringList names;
    bool dumpSent = false;
    for (const QJsonValue& value : cases.first().toObject()["attachments"].toArray()) {
        const QJsonObject attachment = value.toObject();
        names.append(attachment["file_name"].toString());
        const QString sha = attachment.contains("gunzip") ? attachment["gunzip"].toObject()["sha256"].toString()
                                                          : attachment["sha256"].toString();
        dumpSent |= attachment["file_name"].toString().startsWith("previous-run") && sha == dumpSha;
    }
    QVERIFY2(dumpSent, qPrintable(names.join(", ")));
    CHECK(s, s.screenshot("crash-03-sent"));
}

QTEST_GUILESS_MAIN(tst_e2e_CrashReport)
#include "tst_e2e_CrashReport.moc"

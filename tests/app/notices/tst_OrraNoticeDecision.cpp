// What each printer event tells the owner on the desktop, how urgent, in which category, with which actions,
// and when it reaches the desktop, the tray or only the window.
#include "shell/OrraNoticeDecision.h"

#include <QTemporaryDir>
#include <QtTest>

// These enums are declared as metatypes so addColumn and QFETCH can carry them in the data tables.
Q_DECLARE_METATYPE(OrraNotice::Event)
Q_DECLARE_METATYPE(OrraNotice::Urgency)
Q_DECLARE_METATYPE(OrraNoticeDecision::Route)

namespace {

// Every record has the printer M1 and cpuId 0042A1, which noticeOfEachEvent checks on every row.
OrraPrintRecord recordOf(OrraPrintRecord::Result result, const QString& file) {
    OrraPrintRecord record;
    record.file = file;
    record.printer = QStringLiteral("M1");
    record.cpuId = QStringLiteral("0042A1");
    record.result = result;
    return record;
}

} // namespace

class tst_OrraNoticeDecision : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void noticeOfEachEvent_data();
    void noticeOfEachEvent();
    void noticesOfOnePrinterShareAKey();
    void route_data();
    void route();
    void actionsOnlyWhereTheServerOffersThem();

private:
    QTemporaryDir m_dir;
    // Path of a file that exists for the whole run, standing for a file this program sent.
    QString m_sent;
};

void tst_OrraNoticeDecision::initTestCase() {
    // Print Again is offered only for a file this program sent that is still there.
    m_sent = m_dir.filePath(QStringLiteral("part.gcode"));
    QFile file(m_sent);
    QVERIFY(file.open(QIODevice::WriteOnly));
    // The content makes the file a real G-code file on disk; what matters to the decisions is that
    // it exists.
    file.write("G28\n");
}

// One row per kind of event: the notice built, then the event, urgency, category, actions and file
// it must carry.
void tst_OrraNoticeDecision::noticeOfEachEvent_data() {
    QTest::addColumn<OrraNotice>("notice");
    QTest::addColumn<OrraNotice::Event>("event");
    QTest::addColumn<OrraNotice::Urgency>("urgency");
    QTest::addColumn<QString>("category");
    QTest::addColumn<QList<OrraNotice::Action>>("actions");
    QTest::addColumn<QString>("file");

    using N = OrraNotice;
    using D = OrraNoticeDecision;
    // Never created, so this path stands for a sent file that has since been deleted: the row
    // expects no Print Again and an empty file.
    const QString gone = m_dir.filePath(QStringLiteral("deleted.gcode"));
    const QString title = QStringLiteral("title");
    QTest::newRow("finished, sent here") << D::printEnded(recordOf(OrraPrintRecord::Finished, m_sent), title)
                                         << N::PrintFinished << N::Normal << "transfer.complete"
                                         << QList<N::Action>{N::Show, N::PrintAgain} << m_sent;
    QTest::newRow("finished, file since deleted")
        << D::printEnded(recordOf(OrraPrintRecord::Finished, gone), title) << N::PrintFinished << N::Normal
        << "transfer.complete" << QList<N::Action>{N::Show} << QString();
    // A bare name rather than the path of an existing file, so it also gets Show only and no file.
    QTest::newRow("finished, the printer's own name")
        << D::printEnded(recordOf(OrraPrintRecord::Finished, "part.gcode"), title) << N::PrintFinished << N::Normal
        << "transfer.complete" << QList<N::Action>{N::Show} << QString();
    // The part is still on the plate while the queue's next job waits: the owner can say it is clear.
    QTest::newRow("finished, the queue's next job waits")
        << D::printEnded(recordOf(OrraPrintRecord::Finished, m_sent), title, true) << N::PrintFinished << N::Normal
        << "transfer.complete" << QList<N::Action>{N::Show, N::PrintAgain, N::PlateClear} << m_sent;
    // A failed print stops the queue: a clear plate alone does not start the next job.
    QTest::newRow("failed, the queue's next job waits")
        << D::printEnded(recordOf(OrraPrintRecord::Failed, m_sent), title, true) << N::PrintFailed << N::Critical
        << "device.error" << QList<N::Action>{N::Show, N::PrintAgain} << m_sent;
    // A failed print is Critical in device.error and may be sent again.
    QTest::newRow("failed") << D::printEnded(recordOf(OrraPrintRecord::Failed, m_sent), title) << N::PrintFailed
                            << N::Critical << "device.error" << QList<N::Action>{N::Show, N::PrintAgain} << m_sent;
    QTest::newRow("ended out of filament")
        << D::printEnded(recordOf(OrraPrintRecord::OutOfFilament, m_sent), title) << N::PrintOutOfFilament
        << N::Critical << "device.error" << QList<N::Action>{N::Show, N::PrintAgain} << m_sent;
    // A cancel is Normal in the plain transfer category, yet still offers Print Again.
    QTest::newRow("cancelled elsewhere") << D::printEnded(recordOf(OrraPrintRecord::Cancelled, m_sent), title)
                                         << N::PrintCancelled << N::Normal << "transfer"
                                         << QList<N::Action>{N::Show, N::PrintAgain} << m_sent;
    // The printer may come back with the print still going: nothing to send again yet.
    QTest::newRow("unplugged mid-print") << D::printEnded(recordOf(OrraPrintRecord::ConnectionLost, m_sent), title)
                                         << N::PrinterUnplugged << N::Critical << "device.removed"
                                         << QList<N::Action>{N::Show} << QString();
    // The older Unplugged result maps to the same event, urgency and category as ConnectionLost.
    QTest::newRow("unplugged, older record")
        << D::printEnded(recordOf(OrraPrintRecord::Unplugged, m_sent), title) << N::PrinterUnplugged << N::Critical
        << "device.removed" << QList<N::Action>{N::Show} << QString();
    // A print waiting for filament offers Resume instead of Print Again and carries no file.
    QTest::newRow("waits for filament") << D::filamentRanOut(recordOf(OrraPrintRecord::OutOfFilament, m_sent), title)
                                        << N::NeedsFilament << N::Critical << "device.error"
                                        << QList<N::Action>{N::Show, N::Resume} << QString();
    // Built from the printer's cpuId and name alone, with no print record.
    QTest::newRow("waits for its build plate")
        << D::buildPlateMissing("0042A1", "M1") << N::NeedsBuildPlate << N::Critical << "device.error"
        << QList<N::Action>{N::Show} << QString();
    // The upload's reason goes in the body; the file is kept, so Print Again is offered.
    QTest::newRow("upload failed") << D::uploadFailed("0042A1", "M1", m_sent, "the printer stopped answering")
                                   << N::UploadFailed << N::Critical << "transfer.error"
                                   << QList<N::Action>{N::Show, N::PrintAgain} << m_sent;
    // The bool picks success or failure, which sets the event, urgency and category.
    QTest::newRow("firmware installed") << D::firmwareEnded(true, "0042A1", "M1") << N::FirmwareInstalled << N::Normal
                                        << "transfer.complete" << QList<N::Action>{N::Show} << QString();
    QTest::newRow("firmware failed") << D::firmwareEnded(false, "0042A1", "M1") << N::FirmwareFailed << N::Critical
                                     << "device.error" << QList<N::Action>{N::Show} << QString();
}

// Besides the table's fields, every row must have a title and a body that are not empty.
void tst_OrraNoticeDecision::noticeOfEachEvent() {
    QFETCH(OrraNotice, notice);
    QFETCH(OrraNotice::Event, event);
    QFETCH(OrraNotice::Urgency, urgency);
    QFETCH(QString, category);
    QFETCH(QList<OrraNotice::Action>, actions);
    QFETCH(QString, file);
    QCOMPARE(notice.event, event);
    QCOMPARE(notice.urgency, urgency);
    QCOMPARE(notice.category, category);
    QCOMPARE(notice.actions, actions);
    QCOMPARE(notice.file, file);
    QCOMPARE(notice.cpuId, QStringLiteral("0042A1"));
    QVERIFY(!notice.title.isEmpty());
    QVERIFY(!notice.body.isEmpty());
}

// Every event of one printer replaces its last notice; another printer's stands beside it, and a printer
// that gives no CPU id is told apart by its name.
void tst_OrraNoticeDecision::noticesOfOnePrinterShareAKey() {
    // The key of a finished print for 0042A1 is the one the other notices are compared with.
    const OrraNotice ended = OrraNoticeDecision::printEnded(recordOf(OrraPrintRecord::Finished, m_sent), "t");
    QCOMPARE(OrraNoticeDecision::filamentRanOut(recordOf(OrraPrintRecord::OutOfFilament, m_sent), "t").key, ended.key);
    // The key follows the cpuId, not the name: "M1 on port 2" still matches the notice from "M1".
    QCOMPARE(OrraNoticeDecision::uploadFailed("0042A1", "M1 on port 2", m_sent, QString()).key, ended.key);
    QCOMPARE(OrraNoticeDecision::firmwareEnded(true, "0042A1", "M1").key, ended.key);
    QVERIFY(OrraNoticeDecision::uploadFailed("0099B7", "M1", m_sent, QString()).key != ended.key);
    // With no CPU id the key is the printer's name as given.
    QCOMPARE(OrraNoticeDecision::uploadFailed(QString(), "M1 on port 2", m_sent, QString()).key,
             QStringLiteral("M1 on port 2"));
}

// Worked cases: with notices on, an active and shown window keeps the notice in the window; a
// window that is minimised yet still active reaches the desktop if a server exists and the tray if
// not; a window shown behind others falls back to the window, not the tray, when there is no
// server; with notices off every case stays in the window.
void tst_OrraNoticeDecision::route_data() {
    QTest::addColumn<bool>("noticesOn");
    QTest::addColumn<bool>("windowActive");
    QTest::addColumn<bool>("windowShown");
    QTest::addColumn<bool>("serverPresent");
    QTest::addColumn<OrraNoticeDecision::Route>("route");
    using D = OrraNoticeDecision;
    QTest::newRow("hidden, server") << true << false << false << true << D::Desktop;
    QTest::newRow("shown behind another window, server") << true << false << true << true << D::Desktop;
    QTest::newRow("active, server") << true << true << true << true << D::WindowOnly;
    QTest::newRow("minimised, still active, server") << true << true << false << true << D::Desktop;
    QTest::newRow("minimised, still active, no server") << true << true << false << false << D::Tray;
    QTest::newRow("hidden, no server") << true << false << false << false << D::Tray;
    QTest::newRow("shown behind, no server") << true << false << true << false << D::WindowOnly;
    QTest::newRow("active, no server") << true << true << true << false << D::WindowOnly;
    QTest::newRow("off, hidden, server") << false << false << false << true << D::WindowOnly;
    QTest::newRow("off, hidden, no server") << false << false << false << false << D::WindowOnly;
}

void tst_OrraNoticeDecision::route() {
    QFETCH(bool, noticesOn);
    QFETCH(bool, windowActive);
    QFETCH(bool, windowShown);
    QFETCH(bool, serverPresent);
    QFETCH(OrraNoticeDecision::Route, route);
    OrraNoticeDecision::Situation situation;
    situation.noticesOn = noticesOn;
    situation.windowActive = windowActive;
    situation.windowShown = windowShown;
    situation.serverPresent = serverPresent;
    // The route comes from the four Situation flags alone, so each row sets only those.
    QCOMPARE(OrraNoticeDecision::route(situation), route);
}

void tst_OrraNoticeDecision::actionsOnlyWhereTheServerOffersThem() {
    const OrraNotice notice = OrraNoticeDecision::filamentRanOut(recordOf(OrraPrintRecord::OutOfFilament, m_sent), "t");
    // Only with the "actions" capability does the notice's list come back as key and label pairs;
    // "body-markup" alone yields none.
    QCOMPARE(OrraNoticeDecision::serverActions(notice, {"body", "actions"}),
             QStringList({"show", "Show", "resume", "Resume"}));
    QCOMPARE(OrraNoticeDecision::serverActions(notice, {"body", "body-markup"}), QStringList());
    // Keys read back as the actions they stand for; a click on the notice itself shows the printer.
    for (OrraNotice::Action action :
         {OrraNotice::Show, OrraNotice::PrintAgain, OrraNotice::Resume, OrraNotice::PlateClear})
        QCOMPARE(OrraNoticeDecision::actionOf(OrraNoticeDecision::keyOf(action)), std::optional(action));
    QCOMPARE(OrraNoticeDecision::actionOf("default"), std::optional(OrraNotice::Show));
    // An action key this program never sent yields an empty optional, so nothing is answered.
    QVERIFY(!OrraNoticeDecision::actionOf("inline-reply"));
}

// The decision code is tested without a GUI application object, unlike the notifier test, which
// sets the display name on a QGuiApplication.
QTEST_GUILESS_MAIN(tst_OrraNoticeDecision)
#include "tst_OrraNoticeDecision.moc"

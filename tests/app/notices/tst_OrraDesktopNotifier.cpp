// The desktop notifier against python3-dbusmock's notification server on a private session bus: what each
// Notify carries, replacement per printer, actions only where offered, the owner's answers, and no server.
#include "NotificationServerMock.h"

#include "shell/OrraDesktopNotifier.h"
#include "shell/OrraNoticeDecision.h"

#include <QGuiApplication>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

namespace {

// Upper bound in milliseconds for every QTRY wait below; the calls to the mock server and their
// replies travel over D-Bus asynchronously, so each check polls the event loop until it holds or
// this time runs out.
constexpr int kWaitMs = 10000;

// Builds a print-ended notice for a printer named M1, told apart only by cpuId; the summary is the
// record's own title, so the expected summaries such as "Print finished" and "Connection lost"
// come from the record's result.
OrraNotice noticeFor(const QString& cpuId, OrraPrintRecord::Result result, const QString& file) {
    OrraPrintRecord record;
    record.file = file;
    record.printer = QStringLiteral("M1");
    record.cpuId = cpuId;
    record.result = result;
    return OrraNoticeDecision::printEnded(record, record.title());
}

} // namespace

class tst_OrraDesktopNotifier : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void cleanup();
    void noticesCarryHintsAndReplaceTheirPrinters();
    void actionsOnlyWhenTheServerOffersThem();
    void ownersAnswersComeBack();
    void closedNoticeIsNotReplaced();
    void noServerLeavesNoticesUndelivered();

private:
    // Starts a fresh mock server with the given capabilities and a notifier on a new named
    // connection; on false the caller prints the mock's errorText.
    bool startServer(const QStringList& capabilities);
    NotificationServerMock m_mock;
    // Holds the file named in the notices; the directory and the file in it are removed when the
    // test object goes away.
    QTemporaryDir m_dir;
    QString m_sent;
    // Held by pointer so cleanup can destroy the notifier before its connection is dropped, and
    // each test can build a new one.
    std::unique_ptr<OrraDesktopNotifier> m_notifier;
    // Counts connections so each test's notifier gets a name of its own (notifier1, notifier2, and
    // so on), which cleanup then disconnects by the same number.
    int m_connection = 0;
};

// Runs once: the display name comes back as each Notify's appName, and the desktop file name as
// its icon and its desktop-entry hint. The bus is shared by every test, while each test starts its
// own server.
void tst_OrraDesktopNotifier::initTestCase() {
    QGuiApplication::setApplicationDisplayName(QStringLiteral("Vantix Printer Tool"));
    QGuiApplication::setDesktopFileName(QStringLiteral("vantixtool"));
    QVERIFY2(m_mock.startBus(), qPrintable(m_mock.errorText()));
    // The name holds markup characters on purpose, so the body can be checked both escaped and
    // raw; opening the file for writing creates it, so the notices offer Print Again for it.
    m_sent = m_dir.filePath(QStringLiteral("<b>part&amp;.gcode"));
    QFile file(m_sent);
    QVERIFY(file.open(QIODevice::WriteOnly));
}

// Runs after each test; the notifier goes first so it no longer uses the connection when it is
// dropped.
void tst_OrraDesktopNotifier::cleanup() {
    m_notifier.reset();
    // Both names are dropped because noServerLeavesNoticesUndelivered uses its own fixed name
    // instead of a numbered one.
    for (const QString& name : {QStringLiteral("notifier%1").arg(m_connection), QStringLiteral("notifier-alone")})
        QDBusConnection::disconnectFromBus(name);
    // Stopping the server lets the next test's server start again with an empty call log and ids
    // counted from 1.
    m_mock.stopServer();
}

// A fresh server (its call log and ids start over) and a notifier on a connection of its own.
bool tst_OrraDesktopNotifier::startServer(const QStringList& capabilities) {
    if (!m_mock.startServer(capabilities))
        return false;
    // Pre-increment, so cleanup's "notifier%1" names exactly this connection.
    const QString name = QStringLiteral("notifier%1").arg(++m_connection);
    m_notifier = std::make_unique<OrraDesktopNotifier>(QDBusConnection::connectToBus(m_mock.address(), name));
    return true;
}

void tst_OrraDesktopNotifier::noticesCarryHintsAndReplaceTheirPrinters() {
    // With body-markup offered, the body is escaped: "<b>part&amp;.gcode" becomes
    // "&lt;b&gt;part&amp;amp;.gcode".
    QVERIFY2(startServer({"body", "body-markup", "actions"}), qPrintable(m_mock.errorText()));
    m_notifier->notify(noticeFor("0042A1", OrraPrintRecord::Finished, m_sent));
    m_notifier->notify(noticeFor("0099B7", OrraPrintRecord::Failed, m_sent));
    m_notifier->notify(noticeFor("0042A1", OrraPrintRecord::ConnectionLost, m_sent));
    QList<NotificationServerMock::Notice> got;
    // got is reassigned on every poll, so after the wait it holds all three calls in the order
    // they were sent.
    QTRY_COMPARE_WITH_TIMEOUT((got = m_mock.notices()).size(), 3, kWaitMs);

    const NotificationServerMock::Notice& finished = got.at(0);
    QCOMPARE(finished.appName, QStringLiteral("Vantix Printer Tool"));
    QCOMPARE(finished.icon, QStringLiteral("vantixtool"));
    // A replacesId of 0 asks the server for a new notice.
    QCOMPARE(finished.replacesId, 0u);
    QCOMPARE(finished.summary, QStringLiteral("Print finished"));
    // A file name that looks like markup reads as it is on a server that takes markup.
    QCOMPARE(finished.body, QStringLiteral("&lt;b&gt;part&amp;amp;.gcode has finished printing."));
    // Actions go as a flat list of key and label pairs; print-again is there because the file
    // still exists.
    QCOMPARE(finished.actions, QStringList({"show", "Show", "print-again", "Print Again"}));
    QCOMPARE(finished.hints.value("urgency").toInt(), int(OrraNotice::Normal));
    // The urgency must go as a byte, so its type is checked as well as its value.
    QCOMPARE(finished.hints.value("urgency").userType(), int(QMetaType::UChar));
    QCOMPARE(finished.hints.value("category").toString(), QStringLiteral("transfer.complete"));
    QCOMPARE(finished.hints.value("desktop-entry").toString(), QStringLiteral("vantixtool"));
    // A timeout of -1 leaves how long the notice stays up to the server.
    QCOMPARE(finished.timeout, -1);

    // Another printer's notice stands beside it.
    const NotificationServerMock::Notice& failed = got.at(1);
    // A different cpuId gives a different key, so nothing is replaced.
    QCOMPARE(failed.replacesId, 0u);
    QCOMPARE(failed.hints.value("urgency").toInt(), int(OrraNotice::Critical));
    QCOMPARE(failed.hints.value("category").toString(), QStringLiteral("device.error"));

    // The first printer's next event replaces its notice.
    const NotificationServerMock::Notice& lost = got.at(2);
    // The third notice names the id the server gave the first one, since both come from printer
    // 0042A1.
    QCOMPARE(lost.replacesId, NotificationServerMock::idOf(got, 0));
    QCOMPARE(lost.summary, QStringLiteral("Connection lost"));
    QCOMPARE(lost.hints.value("urgency").toInt(), int(OrraNotice::Critical));
    QCOMPARE(lost.hints.value("category").toString(), QStringLiteral("device.removed"));
    // A lost connection offers no Print Again: the print may still be going on the printer.
    QCOMPARE(lost.actions, QStringList({"show", "Show"}));
}

// The mock's default capabilities: no actions, no markup.
void tst_OrraDesktopNotifier::actionsOnlyWhenTheServerOffersThem() {
    // No "actions" and no "body-markup" capability, so no action pairs are sent and the body goes
    // out unescaped.
    QVERIFY2(startServer({"body"}), qPrintable(m_mock.errorText()));
    m_notifier->notify(noticeFor("0042A1", OrraPrintRecord::Finished, m_sent));
    QList<NotificationServerMock::Notice> got;
    QTRY_COMPARE_WITH_TIMEOUT((got = m_mock.notices()).size(), 1, kWaitMs);
    QCOMPARE(got.at(0).actions, QStringList());
    QCOMPARE(got.at(0).body, QStringLiteral("<b>part&amp;.gcode has finished printing."));
}

void tst_OrraDesktopNotifier::ownersAnswersComeBack() {
    QVERIFY2(startServer({"body", "actions"}), qPrintable(m_mock.errorText()));
    // Each emission carries the notice first and the chosen action second.
    QSignalSpy invoked(m_notifier.get(), &OrraNotifier::actionInvoked);
    m_notifier->notify(noticeFor("0042A1", OrraPrintRecord::Finished, m_sent));
    m_notifier->notify(noticeFor("0099B7", OrraPrintRecord::Failed, m_sent));
    QList<NotificationServerMock::Notice> got;
    QTRY_COMPARE_WITH_TIMEOUT((got = m_mock.notices()).size(), 2, kWaitMs);

    // Another program's notice, then ours: only ours is answered, in order.
    QVERIFY(m_mock.invokeAction(77, "show"));
    QVERIFY(m_mock.invokeAction(NotificationServerMock::idOf(got, 1), "print-again"));
    // "default" is a click on the notice itself and reads back as Show.
    QVERIFY(m_mock.invokeAction(NotificationServerMock::idOf(got, 0), "default"));
    QTRY_COMPARE_WITH_TIMEOUT(invoked.size(), 2, kWaitMs);
    const OrraNotice again = invoked.at(0).at(0).value<OrraNotice>();
    QCOMPARE(again.cpuId, QStringLiteral("0099B7"));
    QCOMPARE(again.file, m_sent);
    QCOMPARE(invoked.at(0).at(1).value<OrraNotice::Action>(), OrraNotice::PrintAgain);
    QCOMPARE(invoked.at(1).at(0).value<OrraNotice>().cpuId, QStringLiteral("0042A1"));
    QCOMPARE(invoked.at(1).at(1).value<OrraNotice::Action>(), OrraNotice::Show);
}

// A notice the owner dismissed is not brought back by its printer's next one, which comes as new.
void tst_OrraDesktopNotifier::closedNoticeIsNotReplaced() {
    QVERIFY2(startServer({"body", "actions"}), qPrintable(m_mock.errorText()));
    QSignalSpy invoked(m_notifier.get(), &OrraNotifier::actionInvoked);
    m_notifier->notify(noticeFor("0042A1", OrraPrintRecord::Finished, m_sent));
    QTRY_COMPARE_WITH_TIMEOUT(m_mock.notices().size(), 1, kWaitMs);
    // The server's ids start at 1, so this closes the first notice.
    QVERIFY(m_mock.close(1));
    // The close has been read once an action on a later signal comes through: signals arrive in order.
    m_notifier->notify(noticeFor("0099B7", OrraPrintRecord::Finished, m_sent));
    QTRY_COMPARE_WITH_TIMEOUT(m_mock.notices().size(), 2, kWaitMs);
    // This action is on the closed notice and yields nothing; the one on notice 2 yields the
    // single signal expected below.
    QVERIFY(m_mock.invokeAction(1, "show"));
    QVERIFY(m_mock.invokeAction(2, "show"));
    QTRY_COMPARE_WITH_TIMEOUT(invoked.size(), 1, kWaitMs);
    QCOMPARE(invoked.at(0).at(0).value<OrraNotice>().cpuId, QStringLiteral("0099B7"));

    m_notifier->notify(noticeFor("0042A1", OrraPrintRecord::Failed, m_sent));
    QList<NotificationServerMock::Notice> got;
    QTRY_COMPARE_WITH_TIMEOUT((got = m_mock.notices()).size(), 3, kWaitMs);
    // The closed notice's id is no longer kept for 0042A1, so its next notice is sent as new.
    QCOMPARE(got.at(2).replacesId, 0u);
}

// Here the bus has no notification server at all, so each Notify call fails and is reported
// through undelivered; the report comes later, after the failed reply, so the spy is polled.
void tst_OrraDesktopNotifier::noServerLeavesNoticesUndelivered() {
    // A bus without the server's name (it would not be started on demand either).
    m_notifier = std::make_unique<OrraDesktopNotifier>(
        QDBusConnection::connectToBus(m_mock.address(), QStringLiteral("notifier-alone")));
    QSignalSpy undelivered(m_notifier.get(), &OrraNotifier::undelivered);
    m_notifier->notify(noticeFor("0042A1", OrraPrintRecord::Finished, m_sent));
    m_notifier->notify(noticeFor("0042A1", OrraPrintRecord::Failed, m_sent));
    QTRY_COMPARE_WITH_TIMEOUT(undelivered.size(), 2, kWaitMs);
    // Undelivered notices come back whole and in the order sent.
    QCOMPARE(undelivered.at(0).at(0).value<OrraNotice>().event, OrraNotice::PrintFinished);
    QCOMPARE(undelivered.at(1).at(0).value<OrraNotice>().event, OrraNotice::PrintFailed);

    // No bus at all: the same, at once.
    OrraDesktopNotifier offline(QDBusConnection(QStringLiteral("no-such-connection")));
    QSignalSpy alone(&offline, &OrraNotifier::undelivered);
    offline.notify(noticeFor("0042A1", OrraPrintRecord::Finished, m_sent));
    // Checked with no wait: without a bus, undelivered is emitted during notify itself.
    QCOMPARE(alone.size(), 1);
}

QTEST_MAIN(tst_OrraDesktopNotifier)
#include "tst_OrraDesktopNotifier.moc"

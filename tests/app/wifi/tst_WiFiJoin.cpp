// Joining the printer to a network: the cause of a failure as the printer reports it, and the way back to the
// network it left, against the stand-in printer on the simulated bus.
#include "PrinterTestSupport.h"

#include "printers/OrraDevice.h"
#include "printers/OrraDeviceRegistry.h"
#include "shell/OrraResources.h"
#include "wifi/WiFiJoin.h"

#include <QSignalSpy>
#include <QTranslator>
#include <QtTest>

#include <memory>

using namespace printertest;
using Cause = WiFiJoin::Cause;
using Back = WiFiJoin::Back;

namespace {

// The event loop runs for up to 40000 ms until the future finishes; on timeout there is only a
// warning, and result() then blocks until the future ends.
template <typename T> T resultOf(QFuture<T> future) {
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, 40000))
        qWarning("operation still running after 40 s");
    return future.result();
}

// Every outcome joins "Upstairs", so each failure text can name it; previous defaults to none and
// code to 0.
WiFiJoin::Outcome outcome(Cause cause, Back back, const QString& previous = QString(), int code = 0) {
    WiFiJoin::Outcome made;
    made.cause = cause;
    made.back = back;
    made.code = code;
    made.ssid = QStringLiteral("Upstairs");
    made.previous = previous;
    return made;
}

// The refused-key text on its own, also the start of rows that add a sentence about the way back.
const QString kWrongKey =
    QStringLiteral("The Vantix could not connect to the WiFi network.\nPlease check that the password is correct.");

} // namespace

// Registered so Outcome can be a QTest data column.
Q_DECLARE_METATYPE(WiFiJoin::Outcome)

class tst_WiFiJoin : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void causeOfEachAnswer_data();
    void causeOfEachAnswer();
    void failureText_data();
    void failureText();
    void leaveQuestion();
    void joinOnThePrinter_data();
    void joinOnThePrinter();
    void printerUnpluggedDuringTheJoin();

private:
    // Held for the whole run so the installed catalogue is not removed, since a QTranslator leaves
    // the application when it is destroyed.
    std::unique_ptr<QTranslator> catalogue_;
    // Filled by activateWithFirmware() in each test and released in cleanup().
    std::shared_ptr<StandInPrinter> printer_;
};

void tst_WiFiJoin::initTestCase() {
    catalogue_ = OrraResources::install();
}

void tst_WiFiJoin::cleanup() {
    // The registry goes first, then the printer, then the simulated bus is reset, so each test
    // starts with no device and an empty bus.
    OrraDeviceRegistry::destroyInstance();
    printer_.reset();
    SimBus::instance().reset();
}

void tst_WiFiJoin::causeOfEachAnswer_data() {
    QTest::addColumn<int>("result");
    QTest::addColumn<Cause>("cause");
    // causeOf() maps the printer's answer: 0 joined, -1 to -4 named failures, the two OrraDevice
    // codes for silence and unplugging, anything else, negative or positive, OtherError.
    QTest::newRow("joined") << 0 << Cause::Joined;
    QTest::newRow("key refused") << -1 << Cause::WrongKey;
    QTest::newRow("no such network") << -2 << Cause::NotFound;
    QTest::newRow("radio off") << -3 << Cause::RadioOff;
    QTest::newRow("security it cannot use") << -4 << Cause::UnsupportedSecurity;
    QTest::newRow("no answer") << int(OrraDevice::WiFiNoAnswer) << Cause::NoAnswer;
    QTest::newRow("printer gone") << int(OrraDevice::WiFiPrinterGone) << Cause::PrinterGone;
    QTest::newRow("a code of its own") << -7 << Cause::OtherError;
    QTest::newRow("a positive code") << 3 << Cause::OtherError;
}

void tst_WiFiJoin::causeOfEachAnswer() {
    QFETCH(int, result);
    QFETCH(Cause, cause);
    QCOMPARE(WiFiJoin::causeOf(result), cause);
}

void tst_WiFiJoin::failureText_data() {
    QTest::addColumn<WiFiJoin::Outcome>("outcome");
    QTest::addColumn<QString>("text");
    // A join that worked has no text even though a previous network was left.
    QTest::newRow("joined") << outcome(Cause::Joined, Back::NothingLeft, "HomeNet") << QString();
    // The password is blamed for a refused key only, in the words the program always had.
    QTest::newRow("wrong key, on no network before") << outcome(Cause::WrongKey, Back::NothingLeft) << kWrongKey;
    // Back::Restored adds, after a blank line, a sentence naming the network the printer returned
    // to.
    QTest::newRow("wrong key, back on the previous")
        << outcome(Cause::WrongKey, Back::Restored, "HomeNet") << kWrongKey + "\n\nThe Vantix is back on \"HomeNet\".";
    // Back::NotKnown says the previous network is lost because the printer keeps no key for it.
    QTest::newRow("not found, previous not kept")
        << outcome(Cause::NotFound, Back::NotKnown, "HomeNet")
        << "The Vantix could not find the WiFi network \"Upstairs\".\nPlease check that the network is in range of "
           "the printer and works on 2.4GHz.\n\nThe Vantix is no longer on \"HomeNet\": it does not keep that "
           "network's key, so please join it again from the list.";
    // Back::RestoreFailed says the printer ended on no network at all.
    QTest::newRow("security, the way back failed")
        << outcome(Cause::UnsupportedSecurity, Back::RestoreFailed, "HomeNet")
        << "The Vantix cannot use the security of the WiFi network \"Upstairs\": it joins open networks and "
           "networks with a WEP, WPA or WPA2 key only.\n\nThe Vantix could not go back to \"HomeNet\" either and "
           "is on no WiFi network now.";
    QTest::newRow("no answer") << outcome(Cause::NoAnswer, Back::NothingLeft)
                               << "The Vantix did not answer while it was joining the WiFi network \"Upstairs\".\n"
                                  "Please check that it is attached to the computer and try again.";
    QTest::newRow("printer gone") << outcome(Cause::PrinterGone, Back::NothingLeft, "HomeNet")
                                  << "The Vantix was disconnected before it could join the WiFi network.\n"
                                     "Please check that it is attached to the computer and try again.";
    QTest::newRow("radio off") << outcome(Cause::RadioOff, Back::NothingLeft)
                               << "The Vantix could not join the WiFi network \"Upstairs\": its WiFi is switched off.";
    // The raw code appears, in parentheses, only for OtherError.
    QTest::newRow("other code") << outcome(Cause::OtherError, Back::NothingLeft, QString(), -7)
                                << "The Vantix could not join the WiFi network \"Upstairs\" (error -7).";
}

void tst_WiFiJoin::failureText() {
    QFETCH(WiFiJoin::Outcome, outcome);
    QFETCH(QString, text);
    QCOMPARE(WiFiJoin::failureText(outcome), text);
}

void tst_WiFiJoin::leaveQuestion() {
    // No question when the printer is on no network, or already on the one to join.
    QCOMPARE(WiFiJoin::leaveQuestion(QString(), "Upstairs"), QString());
    QCOMPARE(WiFiJoin::leaveQuestion("Upstairs", "Upstairs"), QString());
    QCOMPARE(WiFiJoin::leaveQuestion("HomeNet", "Upstairs"),
             QStringLiteral("The Vantix is on the WiFi network \"HomeNet\" and leaves it to join \"Upstairs\".\n"
                            "If it cannot join \"Upstairs\", it goes back to \"HomeNet\" where it still knows the "
                            "network.\n\nJoin \"Upstairs\"?"));
}

void tst_WiFiJoin::joinOnThePrinter_data() {
    QTest::addColumn<QString>("previous"); // the network the printer is on first
    QTest::addColumn<QString>("known");    // the one it keeps with its key
    QTest::addColumn<QString>("ssid");
    QTest::addColumn<QString>("key");
    QTest::addColumn<bool>("dropReply"); // the printer's answer to the join gets lost
    QTest::addColumn<Cause>("cause");
    QTest::addColumn<Back>("back");
    QTest::addColumn<QString>("onAfter"); // where the printer is when it is over
    QTest::addColumn<QString>("knownAfter");

    // Columns in order: previous, known, ssid, key, dropReply, cause, back, onAfter, knownAfter.
    QTest::newRow("joined: the new network is the known one")
        << "HomeNet"
        << "HomeNet"
        << "Upstairs"
        << "up-key" << false << Cause::Joined << Back::NothingLeft << "Upstairs"
        << "Upstairs";
    // The key is refused and HomeNet is the kept network, so the printer goes back to it and keeps
    // it.
    QTest::newRow("wrong key: back on the previous")
        << "HomeNet"
        << "HomeNet"
        << "Upstairs"
        << "wrong" << false << Cause::WrongKey << Back::Restored << "HomeNet"
        << "HomeNet";
    QTest::newRow("not in range: back on the previous")
        << "HomeNet"
        << "HomeNet"
        << "Nowhere"
        << "key" << false << Cause::NotFound << Back::Restored << "HomeNet"
        << "HomeNet";
    QTest::newRow("WPA3 only: back on the previous")
        << "HomeNet"
        << "HomeNet"
        << "SaeOnly"
        << "sae-key" << false << Cause::UnsupportedSecurity << Back::Restored << "HomeNet"
        << "HomeNet";
    // The printer was on HomeNet but keeps only Cafe, so it cannot go back: it ends on no network
    // and still keeps Cafe.
    QTest::newRow("previous not the known one: off the network, and said so")
        << "HomeNet"
        << "Cafe"
        << "Upstairs"
        << "wrong" << false << Cause::WrongKey << Back::NotKnown << QString() << "Cafe";
    QTest::newRow("on no network before")
        << QString() << QString() << "Upstairs"
        << "wrong" << false << Cause::WrongKey << Back::NothingLeft << QString() << QString();
    // No reply to the join and nothing to go back to; where the printer ends up is not checked for
    // this row.
    QTest::newRow("no answer") << QString() << QString() << "Nowhere"
                               << "key" << true << Cause::NoAnswer << Back::NothingLeft << QString() << QString();
}

void tst_WiFiJoin::joinOnThePrinter() {
    QFETCH(QString, previous);
    QFETCH(QString, known);
    QFETCH(QString, ssid);
    QFETCH(QString, key);
    QFETCH(bool, dropReply);
    QFETCH(Cause, cause);
    QFETCH(Back, back);
    QFETCH(QString, onAfter);
    QFETCH(QString, knownAfter);

    const QSharedPointer<OrraDevice> device = activateWithFirmware(printer_, 1, 40.0);
    QVERIFY(device);
    printer_->setKnownNetworks({{"HomeNet", "home-key", 2, 80},
                                {"Upstairs", "up-key", 2, 60},
                                {"Cafe", "", 0, 40},
                                {"SaeOnly", "sae-key", 6, 50}});
    // Keys for the two networks a row can be on first; any other name gives an empty key.
    const auto keyOf = [](const QString& name) {
        return name == "HomeNet"    ? QStringLiteral("home-key")
               : name == "Upstairs" ? QStringLiteral("up-key")
                                    : QString();
    };
    // The kept network is stored first and the printer is then put on previous, so a row can make
    // the two differ.
    if (!known.isEmpty())
        QVERIFY(resultOf(device->setWiFiConfig(known, keyOf(known), true)));
    if (!previous.isEmpty())
        QCOMPARE(resultOf(device->joinWifi(previous, keyOf(previous))), 0);

    WiFiJoin join(device);
    QSignalSpy finished(&join, &WiFiJoin::finished);
    // Dropping starts only now, so the setup calls above still got their answers.
    if (dropReply)
        printer_->setReplyModeFor(StandInPrinter::ReplyMode::Drop, 1);
    join.start(ssid, key, previous);
    QVERIFY(finished.wait(40000));
    // finished must fire exactly once, whatever the cause.
    QCOMPARE(finished.size(), 1);
    QCOMPARE(join.outcome().cause, cause);
    QCOMPARE(join.outcome().back, back);

    // The printer must still answer afterwards, even in the row whose join reply was dropped.
    const OrraWiFiStatus status = resultOf(device->queryWiFiStatus());
    QVERIFY(status.isAnswered());
    if (!dropReply) { // a lost answer says nothing of what the printer did
        QCOMPARE(status.isConnected(), !onAfter.isEmpty());
        QCOMPARE(status.ssid(), onAfter);
    }
    // The kept network is checked in every row, the dropped reply included.
    const OrraWiFiKnownNetwork kept = resultOf(device->queryKnownWiFi());
    QVERIFY(kept.answered);
    QCOMPARE(kept.ssid, knownAfter);
}

// The unplug releases the wait for the printer's answer before the registry has heard of it: the join still
// ends as the printer leaving, not as a printer that did not answer, and tries no way back on a printer gone.
void tst_WiFiJoin::printerUnpluggedDuringTheJoin() {
    const QSharedPointer<OrraDevice> device = activateWithFirmware(printer_, 1, 40.0);
    QVERIFY(device);
    QCOMPARE(resultOf(device->joinWifi("Home", "secret123")), 0);
    WiFiJoin join(device);
    QSignalSpy finished(&join, &WiFiJoin::finished);
    // Every reply is dropped from here on, so the join's request stays unanswered.
    printer_->setReplyMode(StandInPrinter::ReplyMode::Drop);
    join.start("Upstairs", "up-key", "Home");
    // The unplug comes right after start(), while the join still waits for its answer.
    SimBus::instance().unplug(1);
    QVERIFY(finished.wait(40000));
    QCOMPARE(join.outcome().cause, Cause::PrinterGone);
    // NothingLeft even though "Home" was given as previous: no way back is tried on a printer that
    // is gone.
    QCOMPARE(join.outcome().back, Back::NothingLeft);
}

QTEST_MAIN(tst_WiFiJoin)
#include "tst_WiFiJoin.moc"

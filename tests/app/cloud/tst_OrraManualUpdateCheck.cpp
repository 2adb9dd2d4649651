// Tests of Check for Updates without a window: which answers the owner's check takes, and its report.
#include "cloud/OrraManualUpdateCheck.h"

#include <QtTest>

// Drives OrraManualUpdateCheck by hand: start it, hand it answers, read what it reports, finish
// it.
class tst_OrraManualUpdateCheck : public QObject {
    Q_OBJECT

private slots:
    void waitsForBothAnswersInEitherOrder();
    void leavesAnswersNobodyAskedFor();
    void applicationText_data();
    void applicationText();
    void combined();
    void report_data();
    void report();
};

namespace {
// An answer with a URL and a version: a newer program is offered.
const OrraUpdateInfo kNewer(OrraWebNoError, QUrl("https://store.example.org/VantixSetup-2.1.0.run"), "2.1.0");
// No error and no URL: nothing newer, so this info is invalid.
const OrraUpdateInfo kNothingNewer(OrraWebNoError);
// A failed check, carrying only its error.
const OrraUpdateInfo kFailed(OrraWebUnreachable);
} // namespace

void tst_OrraManualUpdateCheck::waitsForBothAnswersInEitherOrder() {
    // Both orders of arrival: the check is complete only after the second answer, whichever kind
    // comes first.
    for (const bool firmwareFirst : {true, false}) {
        OrraManualUpdateCheck check("2.0.0");
        check.start();
        QVERIFY(firmwareFirst ? check.takeFirmware(kNothingNewer) : check.takeApplication(kNewer));
        QVERIFY(!check.complete());
        QVERIFY(firmwareFirst ? check.takeApplication(kNewer) : check.takeFirmware(kNothingNewer));
        QVERIFY(check.complete());
        QCOMPARE(check.application().version(), QString("2.1.0"));
        // firmware() holds the kNothingNewer answer that was taken, which is invalid.
        QVERIFY(!check.firmware().isValid());
        // finish ends the check, and complete and running both turn false.
        check.finish();
        QVERIFY(!check.complete());
        QVERIFY(!check.running());
    }
}

void tst_OrraManualUpdateCheck::leavesAnswersNobodyAskedFor() {
    OrraManualUpdateCheck check("2.0.0");
    // Before the owner asks, every answer is an automatic one.
    QVERIFY(!check.takeFirmware(kNewer));
    QVERIFY(!check.takeApplication(kNewer));
    // Once started, the first answer of each kind is taken and a later one of the same kind is
    // refused.
    check.start();
    QVERIFY(check.takeApplication(kNothingNewer));
    // A second answer of the same kind (an automatic check still under way) is not this check's.
    QVERIFY(!check.takeApplication(kNewer));
    QVERIFY(check.takeFirmware(kNothingNewer));
    // The refused kNewer did not replace the application answer already taken.
    QVERIFY(!check.application().isValid());
    check.finish();
    // After finish, answers are refused again.
    QVERIFY(!check.takeFirmware(kNewer));
    // A new check starts afresh.
    check.start();
    // Answers taken by the earlier check do not count: complete stays false until both kinds come
    // again.
    QVERIFY(!check.complete());
    QVERIFY(check.takeFirmware(kNewer));
}

// One application answer per row, with the text shown for installed version 2.0.0.
void tst_OrraManualUpdateCheck::applicationText_data() {
    QTest::addColumn<OrraUpdateInfo>("answer");
    QTest::addColumn<QString>("text");
    QTest::newRow("newer") << kNewer << "Vantix Printer Tool version 2.1.0 is available; version 2.0.0 is installed.";
    QTest::newRow("current") << kNothingNewer
                             << "Vantix Printer Tool is up to date: version 2.0.0 is installed, and the store offers "
                                "nothing newer.";
    QTest::newRow("failed") << kFailed
                            << "Whether a newer Vantix Printer Tool is available could not be checked; version 2.0.0 "
                               "is installed.";
}

void tst_OrraManualUpdateCheck::applicationText() {
    QFETCH(OrraUpdateInfo, answer);
    QFETCH(QString, text);
    OrraManualUpdateCheck check("2.0.0");
    check.start();
    // The return value is not needed: the check is started and this is its first application
    // answer, so it is taken.
    check.takeApplication(answer);
    QCOMPARE(check.applicationText(), text);
}

// combined joins the firmware text and the program text with a blank line; the action decides the
// order, and an empty program text leaves the firmware text alone.
void tst_OrraManualUpdateCheck::combined() {
    const QString program = "Vantix Printer Tool is up to date.";
    // The firmware's own words stay whole; a question still ends with its question.
    QCOMPARE(OrraManualUpdateCheck::combined("Firmware version 3 is available.\nDo you want to update?",
                                             OrraUpdateDecision::Offer, program),
             program + "\n\nFirmware version 3 is available.\nDo you want to update?");
    QCOMPARE(OrraManualUpdateCheck::combined("Your Vantix is already running the latest firmware.",
                                             OrraUpdateDecision::ReportLatest, program),
             "Your Vantix is already running the latest firmware.\n\n" + program);
    // An automatic check has no program part.
    QCOMPARE(OrraManualUpdateCheck::combined("Firmware version 3 is available.", OrraUpdateDecision::Offer, QString()),
             QString("Firmware version 3 is available."));
}

// Rows: the program answer, the firmware action as an int, the expected report text, what the
// report asks about, and whether the copy is packaged.
void tst_OrraManualUpdateCheck::report_data() {
    QTest::addColumn<OrraUpdateInfo>("program");
    QTest::addColumn<int>("firmwareAction");
    QTest::addColumn<QString>("text");
    QTest::addColumn<int>("asks");
    QTest::addColumn<bool>("packaged");
    const QString newer = "Vantix Printer Tool version 2.1.0 is available; version 2.0.0 is installed.";
    const QString current =
        "Vantix Printer Tool is up to date: version 2.0.0 is installed, and the store offers nothing newer.";
    const QString unknown =
        "Whether a newer Vantix Printer Tool is available could not be checked; version 2.0.0 is installed.";
    // With a firmware offer the program's text comes first and the firmware's question last, and
    // the firmware is what is asked about.
    QTest::newRow("firmware offered, program newer")
        << kNewer << int(OrraUpdateDecision::Offer) << newer + "\n\nFW" << int(OrraManualUpdateCheck::AsksFirmware) << false;
    QTest::newRow("firmware offered, program current") << kNothingNewer << int(OrraUpdateDecision::Offer)
                                                       << current + "\n\nFW"
                                                       << int(OrraManualUpdateCheck::AsksFirmware) << false;
    // With the firmware current, a newer program gets the update question appended and becomes
    // what is asked about.
    QTest::newRow("firmware current, program newer")
        << kNewer << int(OrraUpdateDecision::ReportLatest) << "FW\n\n" + newer + "\nDo you want to update?"
        << int(OrraManualUpdateCheck::AsksProgram) << false;
    // Nothing newer, or not known: the program's text is only reported and nothing is asked.
    QTest::newRow("firmware current, program current") << kNothingNewer << int(OrraUpdateDecision::ReportLatest)
                                                       << "FW\n\n" + current
                                                       << int(OrraManualUpdateCheck::AsksNothing) << false;
    QTest::newRow("firmware current, program unknown") << kFailed << int(OrraUpdateDecision::ReportLatest)
                                                       << "FW\n\n" + unknown
                                                       << int(OrraManualUpdateCheck::AsksNothing) << false;
    // The firmware's failure has a box of its own; the program's part follows it only with an offer.
    QTest::newRow("firmware failed, program newer")
        << kNewer << int(OrraUpdateDecision::ReportError) << newer + "\nDo you want to update?"
        << int(OrraManualUpdateCheck::AsksProgram) << false;
    // A failed firmware check with nothing newer for the program leaves this report with no text.
    QTest::newRow("firmware failed, program current")
        << kNothingNewer << int(OrraUpdateDecision::ReportError) << QString() << int(OrraManualUpdateCheck::AsksNothing) << false;
    // A packaged copy names the newer program and where it comes from, and never asks to install it.
    const QString packaged =
        newer + " This copy was installed by your system's package manager, so the new version comes through your "
                "system's software updates.";
    // The packaged sentence takes the place of the question, and nothing is asked even with the
    // firmware current.
    QTest::newRow("packaged, firmware current, program newer")
        << kNewer << int(OrraUpdateDecision::ReportLatest) << "FW\n\n" + packaged
        << int(OrraManualUpdateCheck::AsksNothing) << true;
    QTest::newRow("packaged, firmware failed, program newer")
        << kNewer << int(OrraUpdateDecision::ReportError) << packaged << int(OrraManualUpdateCheck::AsksNothing)
        << true;
    // A firmware offer is still asked about for a packaged copy.
    QTest::newRow("packaged, firmware offered, program newer")
        << kNewer << int(OrraUpdateDecision::Offer) << packaged + "\n\nFW"
        << int(OrraManualUpdateCheck::AsksFirmware) << true;
    // With nothing newer, a packaged copy gets the same text as an own installer.
    QTest::newRow("packaged, firmware current, program current")
        << kNothingNewer << int(OrraUpdateDecision::ReportLatest) << "FW\n\n" + current
        << int(OrraManualUpdateCheck::AsksNothing) << true;
}

void tst_OrraManualUpdateCheck::report() {
    QFETCH(OrraUpdateInfo, program);
    QFETCH(int, firmwareAction);
    QFETCH(QString, text);
    QFETCH(int, asks);
    QFETCH(bool, packaged);
    // The second argument marks the copy as packaged.
    OrraManualUpdateCheck check("2.0.0", packaged);
    check.start();
    check.takeApplication(program);
    // Completes the check; the firmware part of this report is given directly as the text and
    // action passed to report.
    check.takeFirmware(kNothingNewer);
    const OrraManualUpdateCheck::Report report =
        check.report("FW", static_cast<OrraUpdateDecision::Action>(firmwareAction));
    QCOMPARE(report.text, text);
    QCOMPARE(int(report.asks), asks);
}

// No window is made: the check and its report are plain values.
QTEST_GUILESS_MAIN(tst_OrraManualUpdateCheck)
#include "tst_OrraManualUpdateCheck.moc"

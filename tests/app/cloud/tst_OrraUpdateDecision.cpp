// Tests of what the window does with update answers: offer, say up to date, report the failure, or stay quiet.
#include "cloud/OrraUpdateDecision.h"

#include <QtTest>

using Action = OrraUpdateDecision::Action;
// Lets Action serve as a QTest column type and travel in a QVariant.
Q_DECLARE_METATYPE(Action)

class tst_OrraUpdateDecision : public QObject {
    Q_OBJECT

private slots:
    void firmware_data();
    void firmware();
    void application();
    void program_data();
    void program();
    void firmwareQuestion();
};

// Rows: the error as an int, whether the store offered a file, whether the check is manual,
// whether an override file exists, and the expected action.
void tst_OrraUpdateDecision::firmware_data() {
    QTest::addColumn<int>("error");
    QTest::addColumn<bool>("offered");
    QTest::addColumn<bool>("manual");
    QTest::addColumn<bool>("overrideFile");
    QTest::addColumn<Action>("action");

    const Action offer = OrraUpdateDecision::Offer;
    QTest::newRow("offered, automatic") << 0 << true << false << false << offer;
    QTest::newRow("offered, manual") << 0 << true << true << false << offer;
    // With nothing offered, an automatic check stays quiet and a manual one reports that the
    // firmware is the latest.
    QTest::newRow("latest, automatic") << 0 << false << false << false << OrraUpdateDecision::Ignore;
    QTest::newRow("latest, manual") << 0 << false << true << false << OrraUpdateDecision::ReportLatest;
    // A check that failed knows nothing about the printer's firmware.
    QTest::newRow("unreachable, manual") << 1 << false << true << false << OrraUpdateDecision::ReportError;
    QTest::newRow("other failure, manual") << 4 << false << true << false << OrraUpdateDecision::ReportError;
    QTest::newRow("unreachable, automatic") << 1 << false << false << false << OrraUpdateDecision::Ignore;
    // An override file is offered whatever the check said, even after a failed manual check.
    QTest::newRow("override file, latest") << 0 << false << false << true << offer;
    QTest::newRow("override file, failed check") << 1 << false << true << true << offer;
}

void tst_OrraUpdateDecision::firmware() {
    QFETCH(int, error);
    QFETCH(bool, offered);
    QFETCH(bool, manual);
    QFETCH(bool, overrideFile);
    QFETCH(Action, action);
    // An offered row gets a URL and a version; the others get neither, so their info is invalid.
    const OrraUpdateInfo info(OrraWebError(error),
                              offered ? QUrl("https://store.invalid/fw.dfu") : QUrl(), offered ? "1.4.0" : "");
    QCOMPARE(OrraUpdateDecision::forFirmware(info, manual, overrideFile), action);
}

void tst_OrraUpdateDecision::application() {
    // An application answer is offered only when valid; nothing newer and a failed check are both
    // ignored.
    QCOMPARE(OrraUpdateDecision::forApplication(OrraUpdateInfo(OrraWebNoError, QUrl("https://s.invalid/a"), "1.6.0")),
             OrraUpdateDecision::Offer);
    QCOMPARE(OrraUpdateDecision::forApplication(OrraUpdateInfo(OrraWebNoError)), OrraUpdateDecision::Ignore);
    QCOMPARE(OrraUpdateDecision::forApplication(OrraUpdateInfo(OrraWebUnreachable)), OrraUpdateDecision::Ignore);
}

// forProgram takes the answer, whether the copy is packaged, and the version already told about.
void tst_OrraUpdateDecision::program_data() {
    QTest::addColumn<OrraUpdateInfo>("answer");
    QTest::addColumn<bool>("packaged");
    QTest::addColumn<QString>("told");
    QTest::addColumn<int>("offer");
    const OrraUpdateInfo newer(OrraWebNoError, QUrl("https://s.invalid/VantixSetup-1.6.0.run"), "1.6.0");
    QTest::newRow("newer, own installer") << newer << false << QString() << int(OrraUpdateDecision::OfferInstaller);
    // The package manager owns a packaged copy's files: no installer of ours.
    QTest::newRow("newer, packaged") << newer << true << QString() << int(OrraUpdateDecision::ThroughSystemUpdates);
    QTest::newRow("nothing newer, packaged") << OrraUpdateInfo(OrraWebNoError) << true << QString() << int(OrraUpdateDecision::NoProgramOffer);
    QTest::newRow("failed, packaged") << OrraUpdateInfo(OrraWebUnreachable) << true << QString() << int(OrraUpdateDecision::NoProgramOffer);
    // Told once at start-up; a later version is told again, an own installer is still offered.
    QTest::newRow("newer, packaged, told") << newer << true << QString("1.6.0") << int(OrraUpdateDecision::NoProgramOffer);
    // Told of 1.5.5, an answer of 1.6.0 is a different version and is told again.
    QTest::newRow("newer again, packaged, told of older") << newer << true << QString("1.5.5")
                                                         << int(OrraUpdateDecision::ThroughSystemUpdates);
    // The told version matters only for a packaged copy; an own installer is offered again.
    QTest::newRow("newer, own installer, told") << newer << false << QString("1.6.0")
                                               << int(OrraUpdateDecision::OfferInstaller);
    QTest::newRow("failed, own installer") << OrraUpdateInfo(OrraWebUnreachable) << false << QString() << int(OrraUpdateDecision::NoProgramOffer);
}

void tst_OrraUpdateDecision::program() {
    QFETCH(OrraUpdateInfo, answer);
    QFETCH(bool, packaged);
    QFETCH(QString, told);
    QFETCH(int, offer);
    QCOMPARE(int(OrraUpdateDecision::forProgram(answer, packaged, told)), offer);
}

void tst_OrraUpdateDecision::firmwareQuestion() {
    // With true the question is two lines; with false a third line warns that an outdated firmware
    // may disable functions.
    QCOMPARE(OrraUpdateDecision::firmwareQuestion("1.4.0", true),
             QString("Firmware version 1.4.0 is available.\nDo you want to update?"));
    QCOMPARE(OrraUpdateDecision::firmwareQuestion("1.4.0", false),
             QString("Firmware version 1.4.0 is available.\nDo you want to update?\nPlease note that some "
                     "functionality might be disabled if you are running an outdated firmware."));
}

QTEST_GUILESS_MAIN(tst_OrraUpdateDecision)
#include "tst_OrraUpdateDecision.moc"

// The decisions behind the dialogs, without windows, with the English catalogue installed as in the
// program, so the texts are those the owner reads: account-form checks, the filament assistants' pages,
// the temperature ramp, the test print's texts, the out-of-filament pages and the firmware dialog's rules.
#include "cloud/OrraAccountForm.h"
#include "firmware/OrraDfuListingGate.h"
#include "firmware/OrraFirmwareUpdateSteps.h"
#include "printers/OrraFilamentSteps.h"
#include "printers/OrraOutOfFilamentSteps.h"
#include "printers/OrraTemperatureRamp.h"
#include "printers/OrraTestPrintSteps.h"
#include "shell/OrraResources.h"

#include <QTranslator>

#include <QtTest>

using State = OrraDevice::State;
using Error = OrraDevice::Error;
using Page = OrraFilamentSteps::Page;
using Outcome = OrraFilamentSteps::Outcome;
using Step = OrraFilamentSteps::Step;

// These registrations let Step and the two Page types serve as QTest data columns and be read with
// QFETCH.
Q_DECLARE_METATYPE(OrraFilamentSteps::Step)
Q_DECLARE_METATYPE(OrraTestPrintSteps::Page)
Q_DECLARE_METATYPE(OrraOutOfFilamentSteps::Page)

namespace QTest {
// Lets a failing QCOMPARE of two Steps print all six fields as numbers. qstrdup is used because
// QTest takes the returned string and frees it with delete[].
template <> char* toString(const OrraFilamentSteps::Step& step) {
    return qstrdup(QStringLiteral("page %1 outcome %2 load %3 unload %4 ramp %5 failure %6")
                       .arg(int(step.page))
                       .arg(int(step.outcome))
                       .arg(step.startLoad)
                       .arg(step.startUnload)
                       .arg(step.ramp)
                       .arg(int(step.failure))
                       .toUtf8()
                       .constData());
}
} // namespace QTest

namespace {
// A Step that only shows a page. Every other field keeps Step's default, so an expected value also
// states that nothing else happens. ramp is set on rows where the Heating page is newly entered,
// not on a repeated LoadHeating report.
Step step(Page page, bool ramp = false) {
    Step s;
    s.page = page;
    s.ramp = ramp;
    return s;
}
// A Step that ends the assistant with an outcome and leaves the page at its default.
Step ends(Outcome outcome) {
    Step s;
    s.outcome = outcome;
    return s;
}
// The Failed page, carrying the error that led there.
Step failed(Error error) {
    Step s = step(Page::Failed);
    s.failure = error;
    return s;
}
// The Heating page plus the order to begin loading (true) or unloading (false). ramp stays false,
// unlike rows where the printer is already heating.
Step starts(bool load) {
    Step s = step(Page::Heating);
    (load ? s.startLoad : s.startUnload) = true;
    return s;
}
} // namespace

// Each test calls a plain rule function with chosen inputs and compares its result; no window is
// created.
class tst_DialogRules : public QObject {
    Q_OBJECT

private slots:
    // The translator lives for the whole run, so the compared texts are the translated ones.
    void initTestCase() { m_catalogue = OrraResources::install(); }
    void signIn_data();
    void signIn();
    void registration_data();
    void registration();
    void filamentSteps_data();
    void filamentSteps();
    void temperatureRamp();
    void testPrint_data();
    void testPrint();
    void testPrintRemaining_data();
    void testPrintRemaining();
    void outOfFilament_data();
    void outOfFilament();
    void firmwareButtons_data();
    void firmwareButtons();
    void lateListingHeldBack();

private:
    std::unique_ptr<QTranslator> m_catalogue;
};

void tst_DialogRules::signIn_data() {
    QTest::addColumn<QString>("mail");
    QTest::addColumn<QString>("password");
    QTest::addColumn<QString>("error");
    // The same message covers either field being empty. A valid pair yields a null QString, which
    // the rows compare against QString().
    const QString missing = QStringLiteral("Please enter e-mail and password");
    QTest::newRow("both") << "ann@example.org"
                          << "pw" << QString();
    QTest::newRow("no password") << "ann@example.org"
                                 << "" << missing;
    QTest::newRow("no mail") << ""
                             << "pw" << missing;
    // The store judges the address at sign-in; the form only wants something in both fields.
    QTest::newRow("not an address") << "ann"
                                    << " " << QString();
}

void tst_DialogRules::signIn() {
    QFETCH(QString, mail);
    QFETCH(QString, password);
    QFETCH(QString, error);
    QCOMPARE(OrraAccountForm::signInError(mail, password), error);
}

void tst_DialogRules::registration_data() {
    QTest::addColumn<QStringList>("fields");
    QTest::addColumn<QString>("error");
    // Checks come in a fixed order: empty fields, then the address, then the passwords. The "no
    // confirmation, bad address" row gets the fill message and the "bad address, mismatch" row the
    // address message, which shows that order.
    const QString fill = QStringLiteral("Please fill out all the fields");
    const QString address = QStringLiteral("Please enter a valid email address");
    const QString mismatch = QStringLiteral("Passwords do not match");
    QTest::newRow("complete") << QStringList{"Ann", "ann@example.org", "pw", "pw"} << QString();
    QTest::newRow("six-letter domain") << QStringList{"Ann", "ann@example.museum", "pw", "pw"} << QString();
    // The address check accepts capitals and a six-letter top-level domain, refuses a one-letter
    // one, and refuses a trailing line break.
    QTest::newRow("capital domain") << QStringList{"Ann", "ANN@EXAMPLE.COM", "pw", "pw"} << QString();
    QTest::newRow("blank name counts") << QStringList{" ", "ann@example.org", "pw", "pw"} << QString();
    QTest::newRow("no name") << QStringList{"", "ann@example.org", "pw", "pw"} << fill;
    QTest::newRow("no confirmation, bad address") << QStringList{"Ann", "ann", "pw", ""} << fill;
    QTest::newRow("bad address, mismatch") << QStringList{"Ann", "ann@example", "pw", "wp"} << address;
    QTest::newRow("one-letter domain") << QStringList{"Ann", "ann@example.o", "pw", "pw"} << address;
    QTest::newRow("address with line break") << QStringList{"Ann", "ann@example.org\n", "pw", "pw"} << address;
    // Passwords are compared case-sensitively: "pw" and "Pw" do not match.
    QTest::newRow("mismatch") << QStringList{"Ann", "ann@example.org", "pw", "Pw"} << mismatch;
}

void tst_DialogRules::registration() {
    QFETCH(QStringList, fields);
    QFETCH(QString, error);
    // The list holds name, mail, password and confirmation, in that order.
    QCOMPARE(OrraAccountForm::registrationError(fields[0], fields[1], fields[2], fields[3]), error);
}

void tst_DialogRules::filamentSteps_data() {
    QTest::addColumn<QString>("call");
    QTest::addColumn<int>("state");
    QTest::addColumn<int>("oldState");
    QTest::addColumn<bool>("skipWarning");
    QTest::addColumn<int>("error");
    QTest::addColumn<Step>("expected");

    // state, oldState and error go in as ints and are cast back in filamentSteps. oldState is read
    // only by the two state-changed calls, and skipWarning only by loadStart.
    const int none = OrraDevice::NoError;
    // Load assistant.
    QTest::newRow("load start idle, warning")
        << "loadStart" << int(State::Idle) << 0 << false << none << step(Page::Warning);
    QTest::newRow("load start paused, no warning")
        << "loadStart" << int(State::Paused) << 0 << true << none << starts(true);
    QTest::newRow("load start out of filament")
        << "loadStart" << int(State::OutOfFilament) << 0 << true << none << starts(true);
    // Starting while a load is already running joins it at the matching page. Only joining during
    // heating sets ramp.
    QTest::newRow("load start already extruding")
        << "loadStart" << int(State::LoadExtruding) << 0 << false << none << step(Page::Extruding);
    QTest::newRow("load start already heating")
        << "loadStart" << int(State::LoadHeating) << 0 << false << none << step(Page::Heating, true);
    // A print in progress ends the load assistant as interrupted before it begins.
    QTest::newRow("load start printing") << "loadStart" << int(State::Building) << 0 << false << none
                                         << ends(Outcome::Interrupted);
    QTest::newRow("load heating begins") << "load" << int(State::LoadHeating) << int(State::Idle) << false << none
                                         << step(Page::Heating, true);
    // A second LoadHeating report keeps the Heating page without restarting the ramp.
    QTest::newRow("load heating again") << "load" << int(State::LoadHeating) << int(State::LoadHeating) << false << none
                                        << step(Page::Heating);
    QTest::newRow("load extruding") << "load" << int(State::LoadExtruding) << int(State::LoadHeating) << false << none
                                    << step(Page::Extruding);
    // Leaving LoadExtruding for Idle or Paused shows the Cleaning page.
    QTest::newRow("load done idle") << "load" << int(State::Idle) << int(State::LoadExtruding) << false << none
                                    << step(Page::Cleaning);
    QTest::newRow("load done paused") << "load" << int(State::Paused) << int(State::LoadExtruding) << false << none
                                      << step(Page::Cleaning);
    // Only LoadTimeout turns the end of a load into the Failed page. An unrelated error such as
    // UnknownError still leads to Cleaning.
    QTest::newRow("load timed out") << "load" << int(State::Idle) << int(State::LoadExtruding) << false
                                    << int(Error::LoadTimeout) << failed(Error::LoadTimeout);
    QTest::newRow("load unrelated error") << "load" << int(State::Idle) << int(State::LoadExtruding) << false
                                          << int(Error::UnknownError) << step(Page::Cleaning);
    // A state of the other assistant ends the running one as interrupted; the unload rows mirror
    // this.
    QTest::newRow("load taken over") << "load" << int(State::UnloadHeating) << int(State::Idle) << false << none
                                     << ends(Outcome::Interrupted);
    QTest::newRow("load error already loaded")
        << "loadError" << 0 << 0 << false << int(Error::FilamentAlreadyLoaded) << failed(Error::FilamentAlreadyLoaded);
    // loadError ignores an unloading error and returns a default Step.
    QTest::newRow("load error of unloading") << "loadError" << 0 << 0 << false << int(Error::UnloadTimeout) << Step();
    // Unload assistant.
    QTest::newRow("unload start idle") << "unloadStart" << int(State::Idle) << 0 << false << none << starts(false);
    QTest::newRow("unload start out of filament")
        << "unloadStart" << int(State::OutOfFilament) << 0 << false << none << starts(false);
    QTest::newRow("unload start heating")
        << "unloadStart" << int(State::UnloadHeating) << 0 << false << none << step(Page::Heating, true);
    QTest::newRow("unload start retracting")
        << "unloadStart" << int(State::UnloadRetracting) << 0 << false << none << step(Page::Retracting);
    QTest::newRow("unload start busy") << "unloadStart" << int(State::JobQueued) << 0 << false << none
                                       << ends(Outcome::Interrupted);
    QTest::newRow("unload heating begins")
        << "unload" << int(State::UnloadHeating) << int(State::Idle) << false << none << step(Page::Heating, true);
    QTest::newRow("unload retracting") << "unload" << int(State::UnloadRetracting) << int(State::UnloadHeating) << false
                                       << none << step(Page::Retracting);
    // A finished unload ends the assistant as Completed directly, whereas a finished load moves on
    // to Cleaning.
    QTest::newRow("unload done") << "unload" << int(State::Idle) << int(State::UnloadRetracting) << false << none
                                 << ends(Outcome::Completed);
    QTest::newRow("unload timed out") << "unload" << int(State::Idle) << int(State::UnloadRetracting) << false
                                      << int(Error::UnloadTimeout) << failed(Error::UnloadTimeout);
    QTest::newRow("unload taken over") << "unload" << int(State::LoadHeating) << int(State::Idle) << false << none
                                       << ends(Outcome::Interrupted);
    QTest::newRow("unload error nothing loaded")
        << "unloadError" << 0 << 0 << false << int(Error::FilamentAlreadyUnloaded)
        << failed(Error::FilamentAlreadyUnloaded);
}

void tst_DialogRules::filamentSteps() {
    QFETCH(QString, call);
    QFETCH(int, state);
    QFETCH(int, oldState);
    QFETCH(bool, skipWarning);
    QFETCH(int, error);
    QFETCH(Step, expected);
    const auto s = State(state), old = State(oldState);
    const auto e = Error(error);
    Step actual;
    // Picks the function under test by the row's call name. The final branch takes every remaining
    // name, which the rows use only for "unloadError".
    if (call == "loadStart")
        actual = OrraFilamentSteps::loadStart(s, skipWarning, e);
    else if (call == "load")
        actual = OrraFilamentSteps::loadStateChanged(s, old, e);
    else if (call == "loadError")
        actual = OrraFilamentSteps::loadError(e);
    else if (call == "unloadStart")
        actual = OrraFilamentSteps::unloadStart(s, e);
    else if (call == "unload")
        actual = OrraFilamentSteps::unloadStateChanged(s, old, e);
    else
        actual = OrraFilamentSteps::unloadError(e);
    QCOMPARE(actual, expected);
}

void tst_DialogRules::temperatureRamp() {
    // 24.5 °C counts as heating from cold. The ramp aims at 10600, which is 106 °C in hundredths
    // of a degree, over 106000 ms.
    const auto ramp = OrraTemperatureRamp::heatingBegan(24.5);
    QVERIFY(ramp);
    QVERIFY(ramp->fromZero);
    QCOMPARE(ramp->target, 10600);
    QCOMPARE(ramp->msec, 106000);
    // The boundary for a cold start lies between 106.0, which still counts, and 106.5, which does
    // not.
    QVERIFY(OrraTemperatureRamp::heatingBegan(106.0));
    QVERIFY(!OrraTemperatureRamp::heatingBegan(106.5));

    // A reading of 106.0 gives no ramp. A reading of 180.25 gives the target 18025 in hundredths,
    // over 2200 ms for the 2000 ms passed in.
    QVERIFY(!OrraTemperatureRamp::reading(106.0, 2000));
    const auto reading = OrraTemperatureRamp::reading(180.25, 2000);
    QVERIFY(reading);
    QVERIFY(!reading->fromZero);
    QCOMPARE(reading->target, 18025);
    QCOMPARE(reading->msec, 2200);
}

void tst_DialogRules::testPrint_data() {
    QTest::addColumn<int>("state");
    QTest::addColumn<double>("celsius");
    QTest::addColumn<OrraTestPrintSteps::Page>("current");
    QTest::addColumn<bool>("error");
    QTest::addColumn<bool>("change");
    QTest::addColumn<OrraTestPrintSteps::Page>("page");
    QTest::addColumn<QString>("text");

    using P = OrraTestPrintSteps::Page;
    // At exactly 106.0 the temperature shows as "---". Above that it is rounded to whole degrees,
    // so 106.4 shows 106 and 180.5 shows 181.
    QTest::newRow("preparing at 106.0") << int(State::PreparingBuild) << 106.0 << P::PressButton << false << true
                                        << P::Calibration << "Calibrating - Temperature: ---";
    QTest::newRow("preparing at 106.4") << int(State::PreparingBuild) << 106.4 << P::PressButton << false << true
                                        << P::Calibration << "Calibrating - Temperature: 106°C";
    QTest::newRow("preparing at 180.5") << int(State::PreparingBuild) << 180.5 << P::Calibration << false << true
                                        << P::Calibration << "Calibrating - Temperature: 181°C";
    QTest::newRow("homing init") << int(State::HomingInit) << 20.0 << P::Calibration << false << true << P::Calibration
                                 << "Calibration started";
    // HomingHeating shows no temperature, while HomingCooling shows it rounded, so 150.2 shows
    // 150.
    QTest::newRow("heating cold") << int(State::HomingHeating) << 90.0 << P::Calibration << false << true
                                  << P::Calibration << "Adjusting hot-end temperature";
    QTest::newRow("cooling hot") << int(State::HomingCooling) << 150.2 << P::Calibration << false << true
                                 << P::Calibration << "Adjusting hot-end temperature: 150°C";
    QTest::newRow("xy") << int(State::HomingXY) << 0.0 << P::Calibration << false << true << P::Calibration
                        << "Calibrating build plate";
    QTest::newRow("z rough") << int(State::HomingZRough) << 0.0 << P::Calibration << false << true << P::Calibration
                             << "Calibrating carriage";
    QTest::newRow("z fine") << int(State::HomingZFine) << 0.0 << P::Calibration << false << true << P::Calibration
                            << "Calibrating carriage";
    QTest::newRow("homing complete") << int(State::HomingComplete) << 0.0 << P::Calibration << false << true
                                     << P::Calibration << "Calibration complete";
    QTest::newRow("building") << int(State::Building) << 210.0 << P::Calibration << false << true << P::Printing
                              << "Printing";
    // Idle after printing moves to the Final page. With an error, or when no print has started
    // yet, Idle and JobQueued change nothing.
    QTest::newRow("idle after print") << int(State::Idle) << 60.0 << P::Printing << false << true << P::Final
                                      << QString();
    QTest::newRow("idle after failed print")
        << int(State::Idle) << 60.0 << P::Printing << true << false << P::Introduction << QString();
    QTest::newRow("idle before print") << int(State::Idle) << 20.0 << P::PressButton << false << false
                                       << P::Introduction << QString();
    QTest::newRow("queued") << int(State::JobQueued) << 20.0 << P::PressButton << false << false << P::Introduction
                            << QString();
}

void tst_DialogRules::testPrint() {
    QFETCH(int, state);
    QFETCH(double, celsius);
    QFETCH(OrraTestPrintSteps::Page, current);
    QFETCH(bool, error);
    QFETCH(bool, change);
    QFETCH(OrraTestPrintSteps::Page, page);
    QFETCH(QString, text);
    const OrraTestPrintSteps::Step step = OrraTestPrintSteps::printerState(State(state), celsius, current, error);
    QCOMPARE(step.change, change);
    // When nothing changes, the page and text are not compared.
    if (!change)
        return;
    QCOMPARE(step.page, page);
    QCOMPARE(step.text, text);
}

void tst_DialogRules::testPrintRemaining_data() {
    QTest::addColumn<qlonglong>("msec");
    QTest::addColumn<QString>("text");
    // No estimate (-1) and zero both give an empty text.
    QTest::newRow("no estimate") << -1LL << QString();
    QTest::newRow("zero") << 0LL << QString();
    // Minutes are rounded down: 59999 ms gives 0, 119999 ms gives 1 (written "one"), and 779999 ms
    // gives 12.
    QTest::newRow("under a minute") << 59999LL << "The print will complete in about 0 minutes.";
    QTest::newRow("one minute") << 119999LL << "The print will complete in about one minute.";
    QTest::newRow("twelve minutes") << 779999LL << "The print will complete in about 12 minutes.";
}

void tst_DialogRules::testPrintRemaining() {
    QFETCH(qlonglong, msec);
    QFETCH(QString, text);
    QCOMPARE(OrraTestPrintSteps::remainingText(msec), text);
}

void tst_DialogRules::outOfFilament_data() {
    QTest::addColumn<QString>("event");
    QTest::addColumn<OrraOutOfFilamentSteps::Page>("current");
    QTest::addColumn<int>("next");
    QTest::addColumn<OrraOutOfFilamentSteps::Page>("page");
    using P = OrraOutOfFilamentSteps::Page;
    using N = OrraOutOfFilamentSteps::Next;
    // A pause shown on the introduction moves to LoadNew, but a pause during unloading stays on
    // Unload.
    QTest::newRow("paused on introduction") << "Paused" << P::Introduction << int(N::Show) << P::LoadNew;
    QTest::newRow("paused while unloading") << "Paused" << P::Unload << int(N::Stay) << P::Unload;
    // Leaving the pause closes the dialog from any page.
    QTest::newRow("unpaused") << "Unpaused" << P::Load << int(N::Close) << P::Load;
    QTest::newRow("out of filament again") << "OutOfFilament" << P::Success << int(N::Show) << P::Introduction;
    QTest::newRow("building") << "Building" << P::Success << int(N::Stay) << P::Success;
    QTest::newRow("unload completed") << "unload completed" << P::Unload << int(N::Show) << P::LoadNew;
    QTest::newRow("unload interrupted") << "unload interrupted" << P::Unload << int(N::Show) << P::Introduction;
    QTest::newRow("load completed") << "load completed" << P::Load << int(N::Show) << P::Success;
    // An interrupted load goes back to LoadNew, while an interrupted unload goes back to the
    // Introduction.
    QTest::newRow("load interrupted") << "load interrupted" << P::Load << int(N::Show) << P::LoadNew;
}

void tst_DialogRules::outOfFilament() {
    QFETCH(QString, event);
    QFETCH(OrraOutOfFilamentSteps::Page, current);
    QFETCH(int, next);
    QFETCH(OrraOutOfFilamentSteps::Page, page);
    OrraOutOfFilamentSteps::Step step;
    // The trailing space keeps the two-word unload and load events apart from state names such as
    // "Unpaused".
    if (event.startsWith("unload "))
        step = OrraOutOfFilamentSteps::unloadEnded(event.endsWith("completed"));
    else if (event.startsWith("load "))
        step = OrraOutOfFilamentSteps::loadEnded(event.endsWith("completed"));
    else
        step = OrraOutOfFilamentSteps::printerState(
            State(QMetaEnum::fromType<OrraDevice::State>().keyToValue(event.toLatin1().constData())), current);
    QCOMPARE(int(step.next), next);
    // With Stay no page is given, so the page is compared only for Show and Close.
    if (step.next != OrraOutOfFilamentSteps::Next::Stay)
        QCOMPARE(step.page, page);
}

void tst_DialogRules::firmwareButtons_data() {
    QTest::addColumn<int>("page");
    QTest::addColumn<bool>("nextEnabled");
    QTest::addColumn<bool>("nextVisible");
    QTest::addColumn<bool>("closeEnabled");
    using P = OrraFirmwareUpdateSteps::Page;
    // Only Prompt enables Next. DownloadError, Uploading and Uploaded hide it, and Uploading alone
    // disables Close.
    QTest::newRow("not connected") << int(P::NotConnected) << false << true << true;
    QTest::newRow("connected") << int(P::Connected) << false << true << true;
    QTest::newRow("download error") << int(P::DownloadError) << false << false << true;
    QTest::newRow("prompt") << int(P::Prompt) << true << true << true;
    QTest::newRow("uploading") << int(P::Uploading) << false << false << false;
    QTest::newRow("uploaded") << int(P::Uploaded) << false << false << true;
}

void tst_DialogRules::firmwareButtons() {
    QFETCH(int, page);
    QFETCH(bool, nextEnabled);
    QFETCH(bool, nextVisible);
    QFETCH(bool, closeEnabled);
    const auto buttons = OrraFirmwareUpdateSteps::buttons(OrraFirmwareUpdateSteps::Page(page));
    QCOMPARE(buttons.nextEnabled, nextEnabled);
    QCOMPARE(buttons.nextVisible, nextVisible);
    QCOMPARE(buttons.closeEnabled, closeEnabled);
    // On every page, leaving is allowed exactly when Close is enabled.
    QCOMPARE(OrraFirmwareUpdateSteps::mayLeave(OrraFirmwareUpdateSteps::Page(page)), closeEnabled);
}

void tst_DialogRules::lateListingHeldBack() {
    // These values are only page numbers handed to the gate.
    enum { NotConnected, Prompt, Uploading };
    OrraDfuListingGate gate;
    QVERIFY(gate.idle());

    // A poll's listing answers while its page is still shown: applied.
    int ticket = gate.begin(NotConnected);
    QVERIFY(!gate.idle());
    QVERIFY(gate.finish(ticket, NotConnected, false));
    QVERIFY(gate.idle());

    // The owner moved on before the answer came: held back.
    ticket = gate.begin(NotConnected);
    QVERIFY(!gate.finish(ticket, Prompt, false));
    // Even a listing that is held back ends the wait, so the gate is idle again.
    QVERIFY(gate.idle());

    // Same page, but a flash runs: held back.
    ticket = gate.begin(Uploading);
    QVERIFY(!gate.finish(ticket, Uploading, true));

    // The listing before flashing replaces a poll still in flight; the poll's late answer counts for nothing
    // and does not end the newer listing.
    const int poll = gate.begin(NotConnected);
    const int beforeFlash = gate.begin(Uploading);
    // The older ticket is refused and leaves the gate busy. Only the newer ticket's answer makes
    // it idle.
    QVERIFY(!gate.finish(poll, Uploading, false));
    QVERIFY(!gate.idle());
    QVERIFY(gate.finish(beforeFlash, Uploading, false));
    QVERIFY(gate.idle());
}

// No QApplication widgets are needed, since only rule functions run.
QTEST_GUILESS_MAIN(tst_DialogRules)
#include "tst_DialogRules.moc"

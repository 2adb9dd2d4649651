// What the home page's printer panel shows and allows, state by state and figure by figure.
#include "printers/OrraPrinterPanelModel.h"

#include <QLocale>
#include <QMetaEnum>
#include <QSet>
#include <QtTest>

using State = OrraDevice::State;
using Facts = OrraPrinterPanelModel::Facts;
using View = OrraPrinterPanelModel::View;

// Lets Facts travel as a QTest column in figures_data.
Q_DECLARE_METATYPE(OrraPrinterPanelModel::Facts)

namespace {

// The en dash the view shows for any figure it has no value for.
const QString kNone = QStringLiteral("\u2013");

// 14:30 on a Saturday.
const QDateTime kNow(QDate(2026, 3, 14), QTime(14, 30));

// A full report of a job 40% in: 754 s elapsed, 25 min left and 214.6 °C. Each test starts from it
// and changes only the fields under test.
Facts printing(State state) {
    Facts facts;
    facts.state = state;
    facts.fwValid = true;
    facts.model = QStringLiteral("VX1");
    facts.port = 3;
    facts.progress = 40;
    facts.file = QStringLiteral("benchy.gcode");
    facts.elapsedSeconds = 754;
    facts.remainingMs = 25 * 60000;
    facts.temperature = 214.6;
    facts.filament = QStringLiteral("LOADED");
    facts.buildPlate = QStringLiteral("PRESENT");
    return facts;
}

// P pause, R resume, C cancel, F print file; "-" where the control is off.
QString controls(const View& view) {
    return QString(view.pause ? 'P' : '-') + (view.resume ? 'R' : '-') + (view.cancel ? 'C' : '-') +
           (view.printFile ? 'F' : '-');
}

} // namespace

class tst_OrraPrinterPanelModel : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void everyState_data();
    void everyState();
    void everyStateIsInTheTable();
    void controlsWaitForTheAnswer();
    void figures_data();
    void figures();
    void jobFilament_data();
    void jobFilament();
    void name_data();
    void name();
    void printerWords();

private:
    // The states that everyState_data has given rows. everyStateIsInTheTable reads it, so it
    // relies on QtTest running the slots in their declared order, with everyState and its data
    // function before it.
    QSet<int> tabled_;
};

// QLocale::setDefault changes the default for QLocale objects built afterwards, so it has to run
// before any view is built.
void tst_OrraPrinterPanelModel::initTestCase() {
    // Clock times in a fixed 24-hour form, whatever the machine's own settings are.
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedKingdom));
}

void tst_OrraPrinterPanelModel::everyState_data() {
    QTest::addColumn<State>("state");
    QTest::addColumn<bool>("fwValid");
    QTest::addColumn<QString>("words");
    QTest::addColumn<QString>("controls");
    QTest::addColumn<bool>("jobShown");

    // Besides adding the row, the lambda records the state in tabled_, so a row cannot be added
    // without being counted.
    auto row = [this](const char* name, State state, bool fwValid, const char* words, const char* controls,
                      bool job) {
        tabled_.insert(state);
        QTest::newRow(name) << state << fwValid << QString::fromUtf8(words) << QString::fromLatin1(controls)
                            << job;
    };
    row("unknown", OrraDevice::Unknown, true, "Connecting", "----", false);
    row("disconnected", OrraDevice::Disconnected, false, "Disconnected", "----", false);
    row("pre-init", OrraDevice::PreInit, true, "Press the button to start calibration", "----", false);
    row("initializing", OrraDevice::Initializing, true, "Calibrating", "----", false);
    // Printing a file is offered only when idle and the firmware is valid; the next row shows the
    // same state with old firmware losing it.
    row("idle", OrraDevice::Idle, true, "Idle", "---F", false);
    row("idle, old firmware", OrraDevice::Idle, false, "Idle", "----", false);
    row("pausing", OrraDevice::Pausing, true, "Pausing", "--C-", true);
    row("paused", OrraDevice::Paused, true, "Paused", "-RC-", true);
    row("unpaused", OrraDevice::Unpaused, true, "Restarting", "--C-", true);
    // The printer would read an abort as bytes of the job it is taking.
    row("file rx", OrraDevice::FileRx, true, "Sending print job", "----", true);
    row("queued", OrraDevice::JobQueued, true, "Press button to start printing", "--C-", true);
    row("preparing", OrraDevice::PreparingBuild, true, "Calibrating", "--C-", true);
    // Building is the only state that offers pause, and Paused the only one that offers resume.
    row("building", OrraDevice::Building, true, "Printing", "P-C-", true);
    // Pause and cancel go over the job channel, which old firmware has too.
    row("building, old firmware", OrraDevice::Building, false, "Printing", "P-C-", true);
    row("load heating", OrraDevice::LoadHeating, true, "Loading filament", "----", false);
    row("load extruding", OrraDevice::LoadExtruding, true, "Loading filament", "----", false);
    row("unload heating", OrraDevice::UnloadHeating, true, "Unloading filament", "----", false);
    row("unload retracting", OrraDevice::UnloadRetracting, true, "Unloading filament", "----", false);
    row("homing init", OrraDevice::HomingInit, true, "Calibration started", "----", false);
    row("homing heating", OrraDevice::HomingHeating, true, "Adjusting hot-end temperature", "----", false);
    row("homing cooling", OrraDevice::HomingCooling, true, "Adjusting hot-end temperature", "----", false);
    row("homing xy", OrraDevice::HomingXY, true, "Calibrating build plate", "----", false);
    row("homing z rough", OrraDevice::HomingZRough, true, "Calibrating carriage", "----", false);
    row("homing z fine", OrraDevice::HomingZFine, true, "Calibrating carriage", "----", false);
    row("homing complete", OrraDevice::HomingComplete, true, "Calibration complete", "----", false);
    row("out of filament", OrraDevice::OutOfFilament, true, "Filament broken or run out", "--C-", true);
}

void tst_OrraPrinterPanelModel::everyState() {
    QFETCH(State, state);
    QFETCH(bool, fwValid);
    QFETCH(QString, words);
    QFETCH(QString, controls);
    QFETCH(bool, jobShown);

    // Without a job in the report: the printer's own calibration after power-up is no job.
    Facts facts = printing(state);
    facts.fwValid = fwValid;
    facts.file.clear();
    // kNow is passed in, so every expected clock time is worked from 14:30 and not from the
    // machine's clock.
    const View view = OrraPrinterPanelModel::view(facts, kNow);
    QCOMPARE(view.state, words);
    QCOMPARE(::controls(view), controls);
    QCOMPARE(view.jobShown, jobShown);
    QCOMPARE(view.visible, state != OrraDevice::Disconnected);
    QCOMPARE(view.progress, jobShown ? 40 : 0);
}

void tst_OrraPrinterPanelModel::everyStateIsInTheTable() {
    // A value of the enum that has no row fails and is named by its key.
    const QMetaEnum states = QMetaEnum::fromType<OrraDevice::State>();
    for (int i = 0; i < states.keyCount(); ++i)
        QVERIFY2(tabled_.contains(states.value(i)), states.key(i));
    // Homing in the middle of a job (the report names it) can be cancelled like the rest of the job.
    Facts facts = printing(OrraDevice::HomingZFine);
    const View view = OrraPrinterPanelModel::view(facts, kNow);
    QCOMPARE(::controls(view), QStringLiteral("--C-"));
    QVERIFY(view.jobShown);
}

void tst_OrraPrinterPanelModel::controlsWaitForTheAnswer() {
    // While an earlier request is unanswered, every control is off, whatever the state.
    for (State state : {OrraDevice::Building, OrraDevice::Paused, OrraDevice::JobQueued}) {
        Facts facts = printing(state);
        facts.requestPending = true;
        QCOMPARE(::controls(OrraPrinterPanelModel::view(facts, kNow)), QStringLiteral("----"));
    }
    // A failed request leaves the controls as they were and only adds a note.
    Facts failed = printing(OrraDevice::Building);
    failed.requestFailed = true;
    const View view = OrraPrinterPanelModel::view(failed, kNow);
    QVERIFY(!view.note.isEmpty());
    QCOMPARE(::controls(view), QStringLiteral("P-C-"));
    QVERIFY(OrraPrinterPanelModel::view(printing(OrraDevice::Building), kNow).note.isEmpty());
    QVERIFY(OrraPrinterPanelModel::cancelQuestion().contains(QStringLiteral("cannot be resumed")));
}

void tst_OrraPrinterPanelModel::figures_data() {
    QTest::addColumn<Facts>("facts");
    QTest::addColumn<QString>("elapsed");
    QTest::addColumn<QString>("left");
    QTest::addColumn<QString>("endsAt");
    QTest::addColumn<QString>("temperature");
    QTest::addColumn<int>("gauge");

    const Facts building = printing(OrraDevice::Building);
    // 754 s is shown as "12 min", the seconds dropped. The end is 14:30 + 25 min = 14:55, 214.6 °C
    // rounds to 215, and the gauge is the temperature times 100, which is 21460.
    QTest::newRow("building") << building << "12 min" << "25 min" << "14:55" << "215 °C" << 21460;

    Facts facts = building;
    // 59,999 ms is under a minute, and adding it to 14:30:00 still shows 14:30, because the end
    // time is shown to the minute.
    facts.remainingMs = 59999;
    facts.elapsedSeconds = 59;
    QTest::newRow("under a minute") << facts << "less than a minute" << "less than a minute" << "14:30"
                                    << "215 °C" << 21460;
    // Exactly 60,000 ms becomes "1 min", and the end becomes 14:31.
    facts.remainingMs = 60000;
    QTest::newRow("one minute") << facts << "less than a minute" << "1 min" << "14:31" << "215 °C" << 21460;
    facts = building;
    // 3 h 05 min 30 s left: the seconds are dropped from the figure, and 14:30 + 3:05:30 gives
    // 17:35. 7200 s elapsed shows as "2 h 00 min", with the minutes padded to two digits.
    facts.remainingMs = (3 * 60 + 5) * 60000 + 30000;
    facts.elapsedSeconds = 2 * 3600;
    QTest::newRow("hours") << facts << "2 h 00 min" << "3 h 05 min" << "17:35" << "215 °C" << 21460;
    // 14:30 + 10 h passes midnight and lands at 00:30 the next day, worded "tomorrow".
    facts.remainingMs = 10 * 3600 * 1000;
    QTest::newRow("ends tomorrow") << facts << "2 h 00 min" << "10 h 00 min" << "tomorrow 00:30" << "215 °C"
                                   << 21460;
    // 14:30 on 14 March plus 60 h is 02:30 on 17 March, more than a day ahead, so the date is
    // shown in the UK form set in initTestCase.
    facts.remainingMs = 60 * 3600 * 1000;
    QTest::newRow("ends later") << facts << "2 h 00 min" << "60 h 00 min" << "17/03/2026 02:30" << "215 °C"
                                << 21460;

    facts = building;
    // An elapsed time of 0 shows the dash rather than "less than a minute".
    facts.remainingMs = -1;
    facts.elapsedSeconds = 0;
    QTest::newRow("no estimate yet") << facts << kNone << "estimating" << kNone << "215 °C" << 21460;
    // Done by the figures, not yet by the printer.
    facts = building;
    // Whether the estimate is 0 or missing at 100%, the time left reads "finishing" and no end
    // time is given.
    facts.remainingMs = 0;
    QTest::newRow("estimate of 0") << facts << "12 min" << "finishing" << kNone << "215 °C" << 21460;
    facts.progress = 100;
    facts.remainingMs = -1;
    QTest::newRow("100 percent, no estimate") << facts << "12 min" << "finishing" << kNone << "215 °C" << 21460;
    // At 100% with 30 s still estimated, the time left still reads "finishing", but an end time of
    // 14:30 is shown.
    facts.remainingMs = 30000;
    QTest::newRow("100 percent, some time left")
        << facts << "12 min" << "finishing" << "14:30" << "215 °C" << 21460;

    // While held, the time left stands still and the end depends on the owner.
    facts = printing(OrraDevice::Paused);
    // Paused and Pausing keep the 25 minutes but give no clock time; Unpaused works the end out
    // again as 14:55.
    QTest::newRow("paused") << facts << "12 min" << "25 min" << "when resumed" << "215 °C" << 21460;
    facts.state = OrraDevice::Pausing;
    QTest::newRow("pausing") << facts << "12 min" << "25 min" << "when resumed" << "215 °C" << 21460;
    facts.state = OrraDevice::Unpaused;
    QTest::newRow("resuming") << facts << "12 min" << "25 min" << "14:55" << "215 °C" << 21460;

    // The job's own target, where the program knows it.
    facts = building;
    // With a target known, both figures are shown, and the gauge follows the measured 180.2 as
    // 18020.
    facts.targetTemperature = 215;
    facts.temperature = 180.2;
    QTest::newRow("heating to target") << facts << "12 min" << "25 min" << "14:55" << "180 / 215 °C" << 18020;
    facts = printing(OrraDevice::Idle);
    // The text keeps 412, while the gauge stops at 30000; below zero, the gauge stops at 0.
    facts.temperature = 412.0; // beyond the dial
    QTest::newRow("idle, hotter than the dial") << facts << kNone << kNone << kNone << "412 °C" << 30000;
    facts.temperature = -5.0;
    QTest::newRow("idle, below zero") << facts << kNone << kNone << kNone << "-5 °C" << 0;
    // An Unknown state shows every figure as a dash and the gauge at 0, even though printing() set
    // 214.6 °C.
    facts = printing(OrraDevice::Unknown);
    QTest::newRow("no report yet") << facts << kNone << kNone << kNone << kNone << 0;
}

void tst_OrraPrinterPanelModel::figures() {
    QFETCH(Facts, facts);
    QFETCH(QString, elapsed);
    QFETCH(QString, left);
    QFETCH(QString, endsAt);
    QFETCH(QString, temperature);
    QFETCH(int, gauge);
    const View view = OrraPrinterPanelModel::view(facts, kNow);
    QCOMPARE(view.elapsed, elapsed);
    QCOMPARE(view.left, left);
    QCOMPARE(view.endsAt, endsAt);
    QCOMPARE(view.temperature, temperature);
    QCOMPARE(view.gaugeValue, gauge);
}

void tst_OrraPrinterPanelModel::jobFilament_data() {
    QTest::addColumn<State>("state");
    QTest::addColumn<double>("grams");
    QTest::addColumn<double>("mm");
    QTest::addColumn<QString>("shown");
    // 0.44 g shows as 0.4 g and 148.3 mm as 0.15 m; 368.2 g shows as whole grams and 123456.78 mm
    // as 123.46 m.
    QTest::newRow("both") << OrraDevice::Building << 0.44 << 148.3 << "0.4 g (0.15 m)";
    QTest::newRow("spool's worth") << OrraDevice::Paused << 368.2 << 123456.78 << "368 g (123.46 m)";
    QTest::newRow("length only") << OrraDevice::Building << 0.0 << 1236.53 << "1.24 m";
    // A negative length counts as none, so only the weight, 27 g, is shown.
    QTest::newRow("weight only") << OrraDevice::Building << 27.36 << -1.0 << "27 g";
    QTest::newRow("neither") << OrraDevice::Building << 0.0 << 0.0 << kNone;
    // With no job, here Idle, the dash is shown even though figures are present.
    QTest::newRow("no job") << OrraDevice::Idle << 0.44 << 148.3 << kNone;
}

void tst_OrraPrinterPanelModel::jobFilament() {
    QFETCH(State, state);
    QFETCH(double, grams);
    QFETCH(double, mm);
    QFETCH(QString, shown);
    Facts facts = printing(state);
    facts.filamentGrams = grams;
    facts.filamentMm = mm;
    QCOMPARE(OrraPrinterPanelModel::view(facts, kNow).jobFilament, shown);
}

void tst_OrraPrinterPanelModel::name_data() {
    QTest::addColumn<QString>("storeName");
    QTest::addColumn<QString>("model");
    QTest::addColumn<QString>("name");
    // A store name, where there is one, replaces the model-and-port name.
    QTest::newRow("linked") << "Workshop" << "VX1" << "Workshop";
    QTest::newRow("not linked") << "" << "VX1" << "VX1 on port 3";
    QTest::newRow("no model reported") << "" << "" << "Printer on port 3";
}

void tst_OrraPrinterPanelModel::name() {
    QFETCH(QString, storeName);
    QFETCH(QString, model);
    QFETCH(QString, name);
    Facts facts = printing(OrraDevice::Idle);
    facts.storeName = storeName;
    facts.model = model;
    QCOMPARE(OrraPrinterPanelModel::view(facts, kNow).name, name);
}

void tst_OrraPrinterPanelModel::printerWords() {
    Facts facts = printing(OrraDevice::Building);
    View view = OrraPrinterPanelModel::view(facts, kNow);
    QCOMPARE(view.file, QStringLiteral("benchy.gcode"));
    // The file that was sent, not the printer's own name for the job; that name only for jobs from elsewhere.
    facts.file = QStringLiteral("job1.gcode");
    // Only the last part of the path sent is shown, here "cube.gcode".
    facts.sentFile = QStringLiteral("/home/owner/parts/cube.gcode");
    view = OrraPrinterPanelModel::view(facts, kNow);
    QCOMPARE(view.file, QStringLiteral("cube.gcode"));
    facts.sentFile.clear();
    view = OrraPrinterPanelModel::view(facts, kNow);
    QCOMPARE(view.file, QStringLiteral("job1.gcode"));
    QCOMPARE(view.progressText, QStringLiteral("40%"));
    // Known report words are translated: LOADED becomes "Loaded" and PRESENT becomes "In place".
    QCOMPARE(view.filament, QStringLiteral("Loaded"));
    QCOMPARE(view.buildPlate, QStringLiteral("In place"));

    facts.filament = QStringLiteral("UNLOADED");
    facts.buildPlate = QStringLiteral("MISSING");
    facts.file.clear();
    facts.progress = 250; // a report out of range stays on the bar
    view = OrraPrinterPanelModel::view(facts, kNow);
    QCOMPARE(view.filament, QStringLiteral("Not loaded"));
    QCOMPARE(view.buildPlate, QStringLiteral("Missing"));
    // Once the report names no file and none was sent, the file reads as the dash.
    QCOMPARE(view.file, kNone);
    QCOMPARE(view.progress, 100);

    // A word this program does not know is shown as the printer said it; nothing said is a dash.
    facts.filament = QStringLiteral("JAMMED");
    facts.buildPlate.clear();
    view = OrraPrinterPanelModel::view(facts, kNow);
    QCOMPARE(view.filament, QStringLiteral("JAMMED"));
    QCOMPARE(view.buildPlate, kNone);
}

QTEST_GUILESS_MAIN(tst_OrraPrinterPanelModel)
#include "tst_OrraPrinterPanelModel.moc"

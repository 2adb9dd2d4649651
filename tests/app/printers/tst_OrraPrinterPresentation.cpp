// Tests of the main window's printer decisions: the status line for every state and which controls work.
#include "printers/OrraPrinterPresentation.h"
#include "shell/OrraResources.h"

#include <QTranslator>

#include <QMetaEnum>
#include <QtTest>

using State = OrraDevice::State;

// Checks the pure decisions of OrraPrinterPresentation through its static functions, so no device,
// bus or window is needed; each case passes a state and the other inputs directly and compares
// what comes back.
class tst_OrraPrinterPresentation : public QObject {
    Q_OBJECT

private slots:
    void statusText_data();
    void statusText();
    void everyStateHasText();
    void minutesInTheCatalogue_data();
    void minutesInTheCatalogue();
    void controls_data();
    void controls();
    void outOfFilamentOnlyOnTheWayIn();
};

// One row per state. The remaining column is in milliseconds, with -1 meaning no estimate, and the
// printers column is how many printers are attached.
void tst_OrraPrinterPresentation::statusText_data() {
    QTest::addColumn<State>("state");
    QTest::addColumn<int>("printers");
    QTest::addColumn<int>("progress");
    QTest::addColumn<qint64>("remaining");
    QTest::addColumn<QString>("text");

    // Unknown with one printer reads as a connection still being made, not as Disconnected.
    QTest::newRow("unknown") << OrraDevice::Unknown << 1 << 0 << qint64(-1) << "Connecting";
    QTest::newRow("no printer") << OrraDevice::Disconnected << 0 << 0 << qint64(-1) << "Disconnected";
    // The same Disconnected state with a count of 2 gets its own wording, so the printer count
    // changes the text and not only the state.
    QTest::newRow("two printers") << OrraDevice::Disconnected << 2 << 0 << qint64(-1)
                                  << "More than one printer connected";
    QTest::newRow("pre-init") << OrraDevice::PreInit << 1 << 0 << qint64(-1)
                              << "Press the button to start calibration";
    QTest::newRow("initializing") << OrraDevice::Initializing << 1 << 0 << qint64(-1) << "Calibrating";
    QTest::newRow("idle") << OrraDevice::Idle << 1 << 0 << qint64(-1) << "Idle";
    QTest::newRow("pausing") << OrraDevice::Pausing << 1 << 0 << qint64(-1) << "Pausing";
    QTest::newRow("paused") << OrraDevice::Paused << 1 << 0 << qint64(-1) << "Paused";
    QTest::newRow("unpaused") << OrraDevice::Unpaused << 1 << 0 << qint64(-1) << "Restarting";
    QTest::newRow("file rx") << OrraDevice::FileRx << 1 << 0 << qint64(-1) << "Sending print job";
    QTest::newRow("queued") << OrraDevice::JobQueued << 1 << 0 << qint64(-1) << "Press button to start printing";
    QTest::newRow("preparing") << OrraDevice::PreparingBuild << 1 << 0 << qint64(-1) << "Calibrating";
    // Minutes are whole minutes, rounded down; an estimate of 0 or none leaves them out.
    QTest::newRow("building, 12 min") << OrraDevice::Building << 1 << 40 << qint64(12 * 60000 + 59999)
                                      << "Printing (40% - 12 minutes left)";
    // 59999 ms is just under a minute; rounded down, it shows as 0 minutes, yet it is still shown
    // because the estimate is above zero.
    QTest::newRow("building, 59999 ms") << OrraDevice::Building << 1 << 99 << qint64(59999)
                                        << "Printing (99% - 0 minutes left)";
    // Both rows end at the percentage: an estimate of exactly 0 drops the minutes just as -1 does.
    QTest::newRow("building, 0 ms") << OrraDevice::Building << 1 << 99 << qint64(0) << "Printing (99%)";
    QTest::newRow("building, no estimate") << OrraDevice::Building << 1 << 3 << qint64(-1) << "Printing (3%)";
    QTest::newRow("load heating") << OrraDevice::LoadHeating << 1 << 0 << qint64(-1) << "Loading filament";
    QTest::newRow("load extruding") << OrraDevice::LoadExtruding << 1 << 0 << qint64(-1) << "Loading filament";
    QTest::newRow("unload heating") << OrraDevice::UnloadHeating << 1 << 0 << qint64(-1) << "Unloading filament";
    QTest::newRow("unload retracting") << OrraDevice::UnloadRetracting << 1 << 0 << qint64(-1)
                                       << "Unloading filament";
    QTest::newRow("homing init") << OrraDevice::HomingInit << 1 << 0 << qint64(-1) << "Calibration started";
    QTest::newRow("homing heating") << OrraDevice::HomingHeating << 1 << 0 << qint64(-1)
                                    << "Adjusting hot-end temperature";
    QTest::newRow("homing cooling") << OrraDevice::HomingCooling << 1 << 0 << qint64(-1)
                                    << "Adjusting hot-end temperature";
    QTest::newRow("homing xy") << OrraDevice::HomingXY << 1 << 0 << qint64(-1) << "Calibrating build plate";
    QTest::newRow("homing z rough") << OrraDevice::HomingZRough << 1 << 0 << qint64(-1) << "Calibrating carriage";
    QTest::newRow("homing z fine") << OrraDevice::HomingZFine << 1 << 0 << qint64(-1) << "Calibrating carriage";
    QTest::newRow("homing complete") << OrraDevice::HomingComplete << 1 << 0 << qint64(-1) << "Calibration complete";
    QTest::newRow("out of filament") << OrraDevice::OutOfFilament << 1 << 0 << qint64(-1)
                                     << "Filament broken or run out";
}

// No catalogue is installed here, so the expected texts are the source wording.
void tst_OrraPrinterPresentation::statusText() {
    QFETCH(State, state);
    QFETCH(int, printers);
    QFETCH(int, progress);
    QFETCH(qint64, remaining);
    QFETCH(QString, text);
    QCOMPARE(OrraPrinterPresentation::statusText(state, printers, progress, remaining), text);
}

// A state added to the enumeration without a text would leave the status line blank.
void tst_OrraPrinterPresentation::everyStateHasText() {
    // keyCount and value(i) walk the enumeration as Qt's meta-object system knows it, so a state
    // added there is picked up here without a new row.
    const QMetaEnum states = QMetaEnum::fromType<OrraDevice::State>();
    for (int i = 0; i < states.keyCount(); ++i) {
        const auto state = static_cast<State>(states.value(i));
        // The key name is the failure message, so a failure names the state that returned empty
        // text.
        QVERIFY2(!OrraPrinterPresentation::statusText(state, 1, 0, -1).isEmpty(), states.key(i));
    }
}

// The count picks the catalogue's singular or plural wording.
void tst_OrraPrinterPresentation::minutesInTheCatalogue_data() {
    QTest::addColumn<qint64>("remaining");
    QTest::addColumn<QString>("text");
    // 59999 ms gives a count of 0, which takes the plural form, while exactly 60000 ms gives 1 and
    // the singular.
    QTest::newRow("59999 ms") << qint64(59999) << "Printing (40% - 0 minutes left)";
    QTest::newRow("1 min") << qint64(60000) << "Printing (40% - 1 minute left)";
    QTest::newRow("12 min") << qint64(12 * 60000) << "Printing (40% - 12 minutes left)";
    QTest::newRow("none") << qint64(-1) << "Printing (40%)";
}

void tst_OrraPrinterPresentation::minutesInTheCatalogue() {
    QFETCH(qint64, remaining);
    QFETCH(QString, text);
    // The translator is held in a unique_ptr, so it exists only for this function, and the rows in
    // statusText_data still see the untranslated texts.
    const std::unique_ptr<QTranslator> catalogue = OrraResources::install();
    QCOMPARE(OrraPrinterPresentation::statusText(OrraDevice::Building, 1, 40, remaining), text);
    // Texts the catalogue leaves alone are shown as written.
    QCOMPARE(OrraPrinterPresentation::statusText(OrraDevice::FileRx, 1, 0, -1), QStringLiteral("Sending print job"));
}

// Each expected string has six places in the column order; a letter means that control is enabled
// and '-' means it is disabled.
void tst_OrraPrinterPresentation::controls_data() {
    QTest::addColumn<State>("state");
    QTest::addColumn<bool>("fwValid");
    // print, test print, wifi, load, retract, update
    QTest::addColumn<QString>("expected");

    // Idle with valid firmware is the only row here where every control is enabled.
    QTest::newRow("idle") << OrraDevice::Idle << true << "PTWLRU";
    QTest::newRow("paused") << OrraDevice::Paused << true << "--WLR-";
    QTest::newRow("building") << OrraDevice::Building << true << "--W---";
    QTest::newRow("pre-init") << OrraDevice::PreInit << true << "--W--U";
    QTest::newRow("loading") << OrraDevice::LoadExtruding << true << "--WL--";
    QTest::newRow("unloading") << OrraDevice::UnloadHeating << true << "--W-R-";
    QTest::newRow("disconnected") << OrraDevice::Disconnected << true << "--W---";
    // Old firmware: only the firmware update stays, so the user can get out of it.
    QTest::newRow("idle, old firmware") << OrraDevice::Idle << false << "-----U";
    // With old firmware outside Idle, not even the update stays enabled, so nothing is enabled in
    // these states.
    QTest::newRow("paused, old firmware") << OrraDevice::Paused << false << "------";
    QTest::newRow("loading, old firmware") << OrraDevice::LoadHeating << false << "------";
}

void tst_OrraPrinterPresentation::controls() {
    QFETCH(State, state);
    QFETCH(bool, fwValid);
    QFETCH(QString, expected);
    const OrraPrinterPresentation::Controls c = OrraPrinterPresentation::controls(state, fwValid);
    // The string is built in the same order as the expected column, so one QCOMPARE checks all six
    // flags and shows which ones differ.
    const QString got = QString(c.printFile ? "P" : "-") + (c.testPrint ? "T" : "-") + (c.wifi ? "W" : "-") +
                        (c.filamentLoad ? "L" : "-") + (c.filamentRetract ? "R" : "-") + (c.firmwareUpdate ? "U" : "-");
    QCOMPARE(got, expected);
}

void tst_OrraPrinterPresentation::outOfFilamentOnlyOnTheWayIn() {
    // OutOfFilament reached from Building opens the filament prompt.
    QVERIFY(OrraPrinterPresentation::opensOutOfFilament(OrraDevice::OutOfFilament, OrraDevice::Building));
    // Staying in OutOfFilament does not open it again, so repeated reports of the same state show
    // it once.
    QVERIFY(!OrraPrinterPresentation::opensOutOfFilament(OrraDevice::OutOfFilament, OrraDevice::OutOfFilament));
    // Leaving OutOfFilament for Paused does not open it either.
    QVERIFY(!OrraPrinterPresentation::opensOutOfFilament(OrraDevice::Paused, OrraDevice::OutOfFilament));
}

// Qt Test's main without a GUI application; the calls tested here build no widgets.
QTEST_GUILESS_MAIN(tst_OrraPrinterPresentation)
#include "tst_OrraPrinterPresentation.moc"

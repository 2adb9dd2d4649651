// How a device turns status reports into facts and change signals, and what disconnecting clears.
#include "printers/OrraDevice.h"

#include <QList>
#include <QSignalSpy>
#include <QStringList>
#include <QTest>

#include <functional>

namespace {

// Sets every field the tests check to a value a fresh device does not have, so each one registers
// as a change. Error 6 and the building state are also the values the disconnect test expects to
// see cleared.
KorvoJobInterface::StatusMsg fullStatus() {
    KorvoJobInterface::StatusMsg status;
    status.model_name = "VX1";
    status.cpu_id = "0042A1";
    status.firmware_name = "vantix-fw";
    status.firmware_version = "1.2.0";
    status.accept_version = 2;
    status.state = "PRNST_BUILDING";
    status.progress = 40;
    status.extruder_temperature = 210.5;
    status.error = 6;
    status.file = "benchy.gcode";
    status.job_id = "job-7";
    status.build_plate = "PRESENT";
    status.filament = "LOADED";
    status.time_elapsed = 754;
    return status;
}

// Sets only the state text; every other field keeps the StatusMsg default.
KorvoJobInterface::StatusMsg withState(const char* state) {
    KorvoJobInterface::StatusMsg status;
    status.state = state;
    return status;
}

} // namespace

// The devices here have no library client: status handling never needs one.
class tst_OrraDeviceStatus : public QObject {
    Q_OBJECT

private slots:
    void stateText_data();
    void stateText();
    void errorCodes_data();
    void errorCodes();
    void firmwareValidity_data();
    void firmwareValidity();
    void changesAreSignalledOnceInOrder();
    void goingDisconnectedClearsEverything();
    void disconnectedDeviceDoesNothing();
};

// Each known firmware state is listed by its bare name, and the row text adds the PRNST_ prefix.
// The device is primed to JobQueued, so a text the parser rejects shows up as the state staying
// JobQueued with no signal.
void tst_OrraDeviceStatus::stateText_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<OrraDevice::State>("expected");

    // Every state the firmware reports, behind its six-character prefix.
    const QList<QPair<const char*, OrraDevice::State>> known = {
        {"PRE_INIT", OrraDevice::PreInit},
        {"INIT_MECH", OrraDevice::Initializing},
        {"IDLE", OrraDevice::Idle},
        {"EXEC_PAUSE_CMD", OrraDevice::Pausing},
        {"PAUSED", OrraDevice::Paused},
        {"UNPAUSED", OrraDevice::Unpaused},
        {"FILE_RX", OrraDevice::FileRx},
        {"JOB_QUEUED", OrraDevice::JobQueued},
        {"JOB_PREP", OrraDevice::PreparingBuild},
        {"BUILDING", OrraDevice::Building},
        {"LOADFIL_HEATING", OrraDevice::LoadHeating},
        {"LOADFIL_EXTRUDING", OrraDevice::LoadExtruding},
        {"REMFIL_HEATING", OrraDevice::UnloadHeating},
        {"REMFIL_RETRACTING", OrraDevice::UnloadRetracting},
        {"HOMING_INIT", OrraDevice::HomingInit},
        {"HOMING_HEATING", OrraDevice::HomingHeating},
        {"HOMING_COOLING", OrraDevice::HomingCooling},
        {"HOMING_XY", OrraDevice::HomingXY},
        {"HOMING_Z_ROUGH", OrraDevice::HomingZRough},
        {"HOMING_Z_FINE", OrraDevice::HomingZFine},
        {"HOMING_COMPLETE", OrraDevice::HomingComplete},
        {"FILAMENT_OUT", OrraDevice::OutOfFilament},
    };
    // Each row is named by the bare state name, without the prefix.
    for (const auto& entry : known)
        QTest::newRow(entry.first) << QStringLiteral("PRNST_") + entry.first << entry.second;

    // The device starts each row in JobQueued; these must leave it there.
    QTest::newRow("any six characters as prefix") << "xY3#-!IDLE" << OrraDevice::Idle;
    QTest::newRow("no prefix") << "IDLE" << OrraDevice::JobQueued;
    QTest::newRow("prefix only") << "PRNST_" << OrraDevice::JobQueued;
    QTest::newRow("five-character prefix") << "PRNSTIDLE" << OrraDevice::JobQueued;
    QTest::newRow("lower case") << "PRNST_idle" << OrraDevice::JobQueued;
    QTest::newRow("trailing text") << "PRNST_IDLE " << OrraDevice::JobQueued;
    QTest::newRow("empty") << "" << OrraDevice::JobQueued;
}

void tst_OrraDeviceStatus::stateText() {
    QFETCH(QString, text);
    QFETCH(OrraDevice::State, expected);
    OrraDevice device(1, nullptr);
    // Priming to JobQueued gives every other known state a real transition to signal.
    device.updateStatus(withState("PRNST_JOB_QUEUED"));
    QCOMPARE(device.state(), OrraDevice::JobQueued);

    QSignalSpy changed(&device, &OrraDevice::stateChanged);
    device.updateStatus(withState(text.toStdString().c_str()));
    QCOMPARE(device.state(), expected);
    // The JobQueued expectation covers both rejected texts and the JOB_QUEUED row itself, where
    // the state does not change.
    if (expected == OrraDevice::JobQueued) {
        QCOMPARE(changed.count(), 0);
    } else {
        QCOMPARE(changed.count(), 1);
        QCOMPARE(changed.at(0).at(0).value<OrraDevice::State>(), expected);
        QCOMPARE(changed.at(0).at(1).value<OrraDevice::State>(), OrraDevice::JobQueued);
    }
}

// Each code arrives in its own report. The rows give the final lastError and every error signal in
// order: a repeated Error is not re-signalled, and code 0 clears the error silently.
void tst_OrraDeviceStatus::errorCodes_data() {
    QTest::addColumn<QList<int>>("codes");
    QTest::addColumn<OrraDevice::Error>("expected");
    QTest::addColumn<QList<OrraDevice::Error>>("emitted");

    using E = OrraDevice::Error;
    QTest::newRow("6 already loaded") << QList<int>{6} << OrraDevice::FilamentAlreadyLoaded
                                      << QList<E>{OrraDevice::FilamentAlreadyLoaded};
    QTest::newRow("8 load timeout") << QList<int>{8} << OrraDevice::LoadTimeout << QList<E>{OrraDevice::LoadTimeout};
    // Code 9 maps to LoadTimeout, as the reset row shows. Arriving right after 8, it is the same
    // Error and emits nothing new.
    QTest::newRow("9 after 8 emits once") << QList<int>{8, 9} << OrraDevice::LoadTimeout
                                          << QList<E>{OrraDevice::LoadTimeout};
    QTest::newRow("11 already unloaded") << QList<int>{11} << OrraDevice::FilamentAlreadyUnloaded
                                         << QList<E>{OrraDevice::FilamentAlreadyUnloaded};
    QTest::newRow("13 unload timeout") << QList<int>{13} << OrraDevice::UnloadTimeout
                                       << QList<E>{OrraDevice::UnloadTimeout};
    // Every listed code without a name collapses to UnknownError.
    for (int code : {1, 2, 3, 4, 5, 7, 10, 12, 14, 255})
        QTest::newRow(qPrintable(QStringLiteral("%1 unknown").arg(code)))
            << QList<int>{code} << OrraDevice::UnknownError << QList<E>{OrraDevice::UnknownError};
    // After 0, lastError is NoError but only the earlier LoadTimeout was ever emitted.
    QTest::newRow("0 resets silently") << QList<int>{8, 0} << OrraDevice::NoError << QList<E>{OrraDevice::LoadTimeout};
    QTest::newRow("same error again after reset") << QList<int>{8, 0, 9} << OrraDevice::LoadTimeout
                                                  << QList<E>{OrraDevice::LoadTimeout, OrraDevice::LoadTimeout};
    // Codes 6 then 7 give two different Errors, so both are signalled.
    QTest::newRow("different error") << QList<int>{6, 7} << OrraDevice::UnknownError
                                     << QList<E>{OrraDevice::FilamentAlreadyLoaded, OrraDevice::UnknownError};
}

void tst_OrraDeviceStatus::errorCodes() {
    QFETCH(QList<int>, codes);
    QFETCH(OrraDevice::Error, expected);
    QFETCH(QList<OrraDevice::Error>, emitted);
    OrraDevice device(1, nullptr);
    QSignalSpy errors(&device, &OrraDevice::error);
    for (int code : codes) {
        KorvoJobInterface::StatusMsg status = withState("PRNST_IDLE");
        status.error = code;
        device.updateStatus(status);
    }
    QCOMPARE(device.lastError(), expected);
    QList<OrraDevice::Error> seen;
    for (const QList<QVariant>& call : errors)
        seen << call.at(0).value<OrraDevice::Error>();
    QCOMPARE(seen, emitted);
}

// The rows put the validity bound between 0.8.9 and 0.9.0. 0.0.0 is accepted as a development
// build, and 0.10.0 passes because parts compare as numbers: as text, "0.10.0" would sort before
// "0.9.0".
void tst_OrraDeviceStatus::firmwareValidity_data() {
    QTest::addColumn<QString>("version");
    QTest::addColumn<bool>("valid");
    QTest::newRow("0.0.0 is a development build") << "0.0.0" << true;
    QTest::newRow("0.9.0") << "0.9.0" << true;
    QTest::newRow("0.10.0 is numeric, not text order") << "0.10.0" << true;
    QTest::newRow("1.2.0") << "1.2.0" << true;
    QTest::newRow("0.8.9") << "0.8.9" << false;
    QTest::newRow("0.0.1") << "0.0.1" << false;
    QTest::newRow("empty") << "" << false;
    QTest::newRow("not a version") << "beta" << false;
}

void tst_OrraDeviceStatus::firmwareValidity() {
    QFETCH(QString, version);
    QFETCH(bool, valid);
    OrraDevice device(1, nullptr);
    QSignalSpy changed(&device, &OrraDevice::fwValidChanged);
    KorvoJobInterface::StatusMsg status = withState("PRNST_IDLE");
    status.firmware_version = version.toStdString();
    device.updateStatus(status);
    QCOMPARE(device.isFwValid(), valid);
    // Starts invalid, so only a valid version is a change.
    QCOMPARE(changed.count(), valid ? 1 : 0);
    if (valid)
        QCOMPARE(changed.at(0).at(0).toBool(), true);
}

// Connections are tied to context. Because it is declared after device, it is destroyed first, so
// no lambda outlives names.
void tst_OrraDeviceStatus::changesAreSignalledOnceInOrder() {
    OrraDevice device(1, nullptr);
    QObject context;
    QStringList names;
    // add returns a slot that appends the given name, so names records the order in which signals
    // fire.
    auto add = [&names](const char* name) { return [&names, name] { names << QString::fromLatin1(name); }; };
    connect(&device, &OrraDevice::modelChanged, &context, add("model"));
    connect(&device, &OrraDevice::cpuIdChanged, &context, add("cpuId"));
    connect(&device, &OrraDevice::fwNameChanged, &context, add("fwName"));
    connect(&device, &OrraDevice::fwVersionChanged, &context, add("fwVersion"));
    connect(&device, &OrraDevice::protoVersionChanged, &context, add("protoVersion"));
    connect(&device, &OrraDevice::stateChanged, &context, add("state"));
    connect(&device, &OrraDevice::printProgressChanged, &context, add("progress"));
    connect(&device, &OrraDevice::deviceConnected, &context, add("connected"));
    connect(&device, &OrraDevice::temperatureChanged, &context, add("temperature"));
    connect(&device, &OrraDevice::error, &context, add("error"));
    connect(&device, &OrraDevice::fwValidChanged, &context, add("fwValid"));
    connect(&device, &OrraDevice::reportChanged, &context, add("report"));

    // The expected list has no "connected": the first report does not emit deviceConnected here.
    // Error code 6 does emit error.
    device.updateStatus(fullStatus());
    QCOMPARE(names, (QStringList{"model", "cpuId", "fwName", "fwVersion", "protoVersion", "state", "progress",
                                 "temperature", "error", "fwValid", "report"}));
    QCOMPARE(device.model(), QStringLiteral("VX1"));
    QCOMPARE(device.cpuId(), QStringLiteral("0042A1"));
    QCOMPARE(device.fwName(), QStringLiteral("vantix-fw"));
    QCOMPARE(device.protoVersion(), 2u);
    QCOMPARE(device.printProgress(), 40);
    QCOMPARE(device.temperature(), 210.5);
    QCOMPARE(device.jobFile(), QStringLiteral("benchy.gcode"));
    QCOMPARE(device.jobId(), QStringLiteral("job-7"));
    QCOMPARE(device.buildPlate(), QStringLiteral("PRESENT"));
    QCOMPARE(device.filament(), QStringLiteral("LOADED"));
    QCOMPARE(device.timeElapsed(), 754);
    QCOMPARE(device.errorCode(), 6);

    names.clear();
    // An identical report changes nothing, so no signal fires.
    device.updateStatus(fullStatus());
    QCOMPARE(names, QStringList());

    // A single changed field gives its own signal only.
    KorvoJobInterface::StatusMsg warmer = fullStatus();
    warmer.extruder_temperature = 210.75;
    device.updateStatus(warmer);
    // Raising only the temperature, from 210.5 to 210.75, fires temperatureChanged and nothing
    // else, not even reportChanged.
    QCOMPARE(names, QStringList{"temperature"});

    // Each job or printer fact alone announces the report; an error code the device has no name for
    // still reaches it.
    const QList<std::function<void(KorvoJobInterface::StatusMsg&)>> edits = {
        [](KorvoJobInterface::StatusMsg& s) { s.file = "other.gcode"; },
        [](KorvoJobInterface::StatusMsg& s) { s.job_id = "job-8"; },
        [](KorvoJobInterface::StatusMsg& s) { s.build_plate = "MISSING"; },
        [](KorvoJobInterface::StatusMsg& s) { s.filament = "UNLOADED"; },
        [](KorvoJobInterface::StatusMsg& s) { s.time_elapsed = 755; },
        [](KorvoJobInterface::StatusMsg& s) { s.error = 77; },
    };
    // Resetting to warmer before each edit means each edited report differs from the device's
    // current one in exactly one field.
    for (const auto& edit : edits) {
        device.updateStatus(warmer);
        names.clear();
        KorvoJobInterface::StatusMsg changed = warmer;
        edit(changed);
        device.updateStatus(changed);
        QVERIFY(names.contains(QStringLiteral("report")));
    }
    // An unnamed code like 77 is still stored raw in errorCode.
    QCOMPARE(device.errorCode(), 77);
}

// Disconnecting after a full report zeroes every fact. It signals the state change from Building,
// deviceConnected(false), fwValid and model once each, but no error signal even though lastError
// drops to NoError.
void tst_OrraDeviceStatus::goingDisconnectedClearsEverything() {
    OrraDevice device(1, nullptr);
    device.updateStatus(fullStatus());
    QSignalSpy state(&device, &OrraDevice::stateChanged);
    QSignalSpy connected(&device, &OrraDevice::deviceConnected);
    QSignalSpy errors(&device, &OrraDevice::error);
    QSignalSpy valid(&device, &OrraDevice::fwValidChanged);
    QSignalSpy model(&device, &OrraDevice::modelChanged);

    device.setConnected(false);
    QCOMPARE(state.count(), 1);
    QCOMPARE(state.at(0).at(0).value<OrraDevice::State>(), OrraDevice::Disconnected);
    QCOMPARE(state.at(0).at(1).value<OrraDevice::State>(), OrraDevice::Building);
    QCOMPARE(connected.count(), 1);
    QCOMPARE(connected.at(0).at(0).toBool(), false);
    QCOMPARE(errors.count(), 0);
    QCOMPARE(valid.count(), 1);
    QCOMPARE(model.count(), 1);
    QVERIFY(!device.isConnected());
    QVERIFY(device.model().isEmpty() && device.cpuId().isEmpty() && device.fwName().isEmpty() &&
            device.fwVersion().isEmpty());
    QCOMPARE(device.protoVersion(), 0u);
    QCOMPARE(device.printProgress(), 0);
    QCOMPARE(device.temperature(), 0.0);
    QCOMPARE(device.lastError(), OrraDevice::NoError);
    QVERIFY(!device.isFwValid());
    QCOMPARE(device.state(), OrraDevice::Disconnected);
    QVERIFY(device.jobFile().isEmpty() && device.jobId().isEmpty() && device.buildPlate().isEmpty() &&
            device.filament().isEmpty());
    QCOMPARE(device.timeElapsed(), 0);
    QCOMPARE(device.errorCode(), 0);

    // Announced even when it already was Disconnected, as the registry's null device is.
    device.setConnected(false);
    // The second call emits stateChanged again with Disconnected as the old state as well.
    QCOMPARE(state.count(), 2);
    QCOMPARE(state.at(1).at(1).value<OrraDevice::State>(), OrraDevice::Disconnected);
}

void tst_OrraDeviceStatus::disconnectedDeviceDoesNothing() {
    // With no client, any operation that got past the connected check would crash the test.
    OrraDevice device(1, nullptr);
    // Forces the disconnected state so every call below takes the not-connected path.
    device.setConnected(false);
    QFuture<bool> wifi = device.connectWifi("net", "key");
    QFuture<bool> off = device.disconnectWifi();
    QFuture<bool> config = device.setWiFiConfig("net", "key", true);
    QFuture<bool> store = device.queryStoreConnected();
    QFuture<bool> bridging = device.setBridging(true);
    QFuture<OrraWiFiStatus> wifiStatus = device.queryWiFiStatus();
    QFuture<void> head = device.raiseHead();
    QFuture<bool> pause = device.pausePrint();
    QFuture<bool> resume = device.resumePrint();
    QFuture<bool> cancel = device.cancelPrint();
    device.pollStatus();
    device.enterDfu();
    device.startFilamentLoad();
    device.startFilamentUnload();
    device.sendJobData("{}");
    QVERIFY(device.sendJob(QStringLiteral("/dev/null")) == nullptr);
    // result() waits if needed; every bool operation must resolve to false.
    for (QFuture<bool>* future : {&wifi, &off, &config, &store, &bridging, &pause, &resume, &cancel})
        QCOMPARE(future->result(), false);
    // The WiFi query resolves to a default status: not connected, with an empty MAC address.
    QVERIFY(!wifiStatus.result().isConnected());
    QVERIFY(wifiStatus.result().macAddress().isEmpty());
    // raiseHead returns QFuture<void>, so it can only be checked to finish.
    head.waitForFinished();
    QVERIFY(!device.isBridging());
}

// A QCoreApplication main with no GUI, enough for signals and futures.
QTEST_GUILESS_MAIN(tst_OrraDeviceStatus)
#include "tst_OrraDeviceStatus.moc"

// One attached printer: status mapping and change signals, operations queued on its pools.
#include "printers/OrraDevice.h"

#include "printers/OrraDevicePrivate.h"
#include "printers/OrraJobDataEvent.h"
#include "printers/OrraJobSend.h"
#include "printers/OrraVersions.h"

#include <korvo/KorvoClient.h>
#include <korvo/KorvoPrintPlan.h>
#include <korvo/KorvoUsbDevice.h>

#include <QFile>
#include <QFutureWatcher>
#include <QHash>
#include <QMetaType>
#include <QtConcurrent/QtConcurrentRun>

#include <exception>
#include <vector>

// Debug and warning output of every device goes under this category, so it can be filtered by that
// name.
Q_LOGGING_CATEGORY(lcOrraDevice, "OrraDevice")

namespace {

// Gives the State for the firmware's state text, or current when the text is too short or unknown;
// a ten-character text ending in IDLE gives Idle, while an empty text keeps the state as it was.
OrraDevice::State stateForText(const QString& text, OrraDevice::State current) {
    static const QHash<QString, OrraDevice::State> states = {
        {QStringLiteral("PRE_INIT"), OrraDevice::PreInit},
        {QStringLiteral("INIT_MECH"), OrraDevice::Initializing},
        {QStringLiteral("IDLE"), OrraDevice::Idle},
        {QStringLiteral("EXEC_PAUSE_CMD"), OrraDevice::Pausing},
        {QStringLiteral("PAUSED"), OrraDevice::Paused},
        {QStringLiteral("UNPAUSED"), OrraDevice::Unpaused},
        {QStringLiteral("FILE_RX"), OrraDevice::FileRx},
        {QStringLiteral("JOB_QUEUED"), OrraDevice::JobQueued},
        {QStringLiteral("JOB_PREP"), OrraDevice::PreparingBuild},
        {QStringLiteral("BUILDING"), OrraDevice::Building},
        {QStringLiteral("LOADFIL_HEATING"), OrraDevice::LoadHeating},
        {QStringLiteral("LOADFIL_EXTRUDING"), OrraDevice::LoadExtruding},
        {QStringLiteral("REMFIL_HEATING"), OrraDevice::UnloadHeating},
        {QStringLiteral("REMFIL_RETRACTING"), OrraDevice::UnloadRetracting},
        {QStringLiteral("HOMING_INIT"), OrraDevice::HomingInit},
        {QStringLiteral("HOMING_HEATING"), OrraDevice::HomingHeating},
        {QStringLiteral("HOMING_COOLING"), OrraDevice::HomingCooling},
        {QStringLiteral("HOMING_XY"), OrraDevice::HomingXY},
        {QStringLiteral("HOMING_Z_ROUGH"), OrraDevice::HomingZRough},
        {QStringLiteral("HOMING_Z_FINE"), OrraDevice::HomingZFine},
        {QStringLiteral("HOMING_COMPLETE"), OrraDevice::HomingComplete},
        {QStringLiteral("FILAMENT_OUT"), OrraDevice::OutOfFilament},
    };
    // The firmware puts a six-character module prefix in front of its state names.
    if (text.size() <= 6)
        return current;
    // value() falls back to current for any name missing from the table, so an unfamiliar firmware
    // state never resets the device.
    return states.value(text.mid(6), current);
}

// Maps the firmware's numeric error onto the Error enum; 8 and 9 both give LoadTimeout, and any
// unlisted code, negative ones included, gives UnknownError.
OrraDevice::Error errorForCode(int32_t code) {
    switch (code) {
    case 0:
        return OrraDevice::NoError;
    case 6:
        return OrraDevice::FilamentAlreadyLoaded;
    case 8:
    case 9:
        return OrraDevice::LoadTimeout;
    case 11:
        return OrraDevice::FilamentAlreadyUnloaded;
    case 13:
        return OrraDevice::UnloadTimeout;
    default:
        return OrraDevice::UnknownError;
    }
}

} // namespace

OrraDevice::OrraDevice(uint8_t port, KorvoClient* client) : d(new OrraDevicePrivate(this, port, client)) {
    // The state travels through queued connections (the store bridge, the log sentry).
    static const int stateType = qRegisterMetaType<OrraDevice::State>("OrraDevice::State");
    Q_UNUSED(stateType)
}

// Every queued task holds the raw pointer to d, so both pools must drain before d is deleted;
// reversing the order would let a running task write into freed memory.
OrraDevice::~OrraDevice() {
    d->commandPool.waitForDone();
    d->jobPool.waitForDone();
    delete d;
}

uint8_t OrraDevice::port() const { return d->port; }
QString OrraDevice::model() const { return d->model; }
QString OrraDevice::cpuId() const { return d->cpuId; }
QString OrraDevice::fwName() const { return d->fwName; }
QString OrraDevice::fwVersion() const { return d->fwVersion; }
uint OrraDevice::protoVersion() const { return d->protoVersion; }
OrraDevice::State OrraDevice::state() const { return d->state; }
int OrraDevice::printProgress() const { return d->printProgress; }
double OrraDevice::temperature() const { return d->temperature; }
OrraDevice::Error OrraDevice::lastError() const { return d->error; }
bool OrraDevice::isFwValid() const { return d->fwValid; }
bool OrraDevice::isConnected() const { return d->connected; }
bool OrraDevice::isBridging() const { return d->bridging; }
QString OrraDevice::jobFile() const { return d->jobFile; }
QString OrraDevice::jobId() const { return d->jobId; }
QString OrraDevice::buildPlate() const { return d->buildPlate; }
QString OrraDevice::filament() const { return d->filament; }
int OrraDevice::timeElapsed() const { return d->timeElapsed; }
int OrraDevice::errorCode() const { return d->errorCode; }

// Each operation copies d into p and captures its arguments by value, so the task touches only the
// private record, which the destructor keeps alive until the pools drain. Job-channel work (pause,
// resume, cancel, polling, job data) goes to jobPool; Wi-Fi, bridging, head, firmware-update and
// filament commands go to commandPool.
QFuture<bool> OrraDevice::connectWifi(const QString& ssid, const QString& key) {
    OrraDevicePrivate* p = d;
    return QtConcurrent::run(&d->commandPool, [p, ssid, key] { return p->connectWifi(ssid, key); });
}

QFuture<int> OrraDevice::joinWifi(const QString& ssid, const QString& key) {
    OrraDevicePrivate* p = d;
    return QtConcurrent::run(&d->commandPool, [p, ssid, key] { return p->joinWifi(ssid, key); });
}

QFuture<OrraWiFiKnownNetwork> OrraDevice::queryKnownWiFi() {
    OrraDevicePrivate* p = d;
    return QtConcurrent::run(&d->commandPool, [p] { return p->queryKnownWiFi(); });
}

QFuture<bool> OrraDevice::disconnectWifi() {
    OrraDevicePrivate* p = d;
    return QtConcurrent::run(&d->commandPool, [p] { return p->disconnectWifi(); });
}

QFuture<bool> OrraDevice::setWiFiConfig(const QString& ssid, const QString& key, bool autoConnect) {
    OrraDevicePrivate* p = d;
    return QtConcurrent::run(&d->commandPool,
                             [p, ssid, key, autoConnect] { return p->setWiFiConfig(ssid, key, autoConnect); });
}

QFuture<OrraWiFiStatus> OrraDevice::queryWiFiStatus() {
    OrraDevicePrivate* p = d;
    return QtConcurrent::run(&d->commandPool, [p] { return p->queryWiFiStatus(); });
}

QFuture<bool> OrraDevice::queryStoreConnected() {
    OrraDevicePrivate* p = d;
    return QtConcurrent::run(&d->commandPool, [p] { return p->queryStoreConnected(); });
}

QFuture<bool> OrraDevice::setBridging(bool bridging) {
    OrraDevicePrivate* p = d;
    return QtConcurrent::run(&d->commandPool, [p, bridging] { return p->setBridging(bridging); });
}

QFuture<void> OrraDevice::raiseHead() {
    OrraDevicePrivate* p = d;
    return QtConcurrent::run(&d->commandPool, [p] { p->raiseHead(); });
}

QFuture<bool> OrraDevice::pausePrint() {
    OrraDevicePrivate* p = d;
    return QtConcurrent::run(&d->jobPool, [p] { return p->pausePrint(); });
}

QFuture<bool> OrraDevice::resumePrint() {
    OrraDevicePrivate* p = d;
    return QtConcurrent::run(&d->jobPool, [p] { return p->resumePrint(); });
}

QFuture<bool> OrraDevice::cancelPrint() {
    OrraDevicePrivate* p = d;
    return QtConcurrent::run(&d->jobPool, [p] { return p->cancelPrint(); });
}

// The future is dropped: nothing here waits for the poll or checks its result.
void OrraDevice::pollStatus() {
    OrraDevicePrivate* p = d;
    QtConcurrent::run(&d->jobPool, [p] { p->pollStatus(); });
}

// Like the filament commands below, fire and forget on the command pool; no result reaches the
// caller.
void OrraDevice::enterDfu() {
    OrraDevicePrivate* p = d;
    QtConcurrent::run(&d->commandPool, [p] { p->enterDfu(); });
}

void OrraDevice::startFilamentLoad() {
    OrraDevicePrivate* p = d;
    QtConcurrent::run(&d->commandPool, [p] { p->startFilamentLoad(); });
}

void OrraDevice::startFilamentUnload() {
    OrraDevicePrivate* p = d;
    QtConcurrent::run(&d->commandPool, [p] { p->startFilamentUnload(); });
}

void OrraDevice::sendJobData(QByteArray data) {
    // A job bridged from the store: its timing is not ours to know.
    dropPrintPlan();
    OrraDevicePrivate* p = d;
    // The QByteArray is captured by value, so the bytes stay valid after the caller's copy goes.
    QtConcurrent::run(&d->jobPool, [p, data] { p->sendJobData(data); });
}

// Only one upload at a time: jobSender marks the unfinished one and is cleared on done or failed,
// and only if it still points at that same sender, so a late signal from an old sender cannot
// clear a newer one.
OrraJobSend* OrraDevice::sendJob(const QString& path) {
    if (d->jobSender || !d->connected)
        return nullptr;
    auto* sender = new OrraJobSend(this);
    d->jobSender = sender;
    connect(sender, &OrraJobSend::done, this, [this, sender] {
        if (d->jobSender == sender)
            d->jobSender = nullptr;
    });
    // Without this the printer would refuse every later upload until it is plugged in again.
    connect(sender, &OrraJobSend::failed, this, [this, sender](const QString& message) {
        qCWarning(lcOrraDevice) << "Job upload failed:" << message;
        if (d->jobSender == sender)
            d->jobSender = nullptr;
    });
    // The upload is queued before the plan is read, and sentFile is set after readPrintPlan
    // because that call goes through dropPrintPlan, which clears sentFile; set earlier, the path
    // would be wiped at once.
    sender->queueUpload(&d->jobPool, d->client, d->port, path);
    readPrintPlan(path);
    d->sentFile = path;
    // A failed upload drops the plan, the sent file and the metadata; the generation bump inside
    // also voids a plan still being read.
    connect(sender, &OrraJobSend::failed, this, [this] { dropPrintPlan(); });
    return sender;
}

std::shared_ptr<const KorvoPrintPlan> OrraDevice::printPlan() const { return d->plan; }

// dropPrintPlan bumps planGeneration and this read keeps the value after the bump; any later drop
// or read bumps it again, so this result is ignored. Example: the read starts at 5, the upload
// fails and makes it 6, the finished read sees 5 against 6 and drops its plan.
void OrraDevice::readPrintPlan(const QString& path) {
    dropPrintPlan();
    const int generation = d->planGeneration;
    // Not on the device's pools: the job pool is busy with the upload, and the reading needs no printer.
    // The watcher goes with the device, so a plan that comes after it is simply dropped.
    auto* watcher = new QFutureWatcher<KorvoPrintPlan>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, generation] {
        // deleteLater rather than delete, since the watcher is still emitting finished when this
        // handler runs.
        watcher->deleteLater();
        KorvoPrintPlan plan = watcher->result();
        // An invalid plan is discarded too, so printPlan() stays null for a file that gives no
        // plan.
        if (generation != d->planGeneration || !plan.IsValid())
            return;
        d->plan = std::make_shared<const KorvoPrintPlan>(std::move(plan));
        emit printPlanChanged();
    });
    // The path is encoded on the GUI thread before the task starts, so the worker gets its own
    // std::string copy.
    const std::string file = QFile::encodeName(path).toStdString();
    // With no pool given, QtConcurrent::run uses the global thread pool, leaving the device's own
    // pools free for the upload.
    watcher->setFuture(QtConcurrent::run([file] { return KorvoPrintPlan::FromFile(file); }));
}

QString OrraDevice::sentJobFile() const {
    return d->sentFile;
}

std::shared_ptr<const OrraJobMetadata> OrraDevice::jobMetadata() const {
    return d->jobMetadata;
}

void OrraDevice::setJobMetadata(std::shared_ptr<const OrraJobMetadata> metadata) {
    d->jobMetadata = std::move(metadata);
    // Emits even when the same pointer is set again.
    emit jobMetadataChanged();
}

void OrraDevice::dropPrintPlan() {
    // The bump comes first so that a plan read still running is ignored; sentFile and metadata are
    // cleared every time, but each signal fires only when there was something to drop.
    ++d->planGeneration;
    d->sentFile.clear();
    if (d->jobMetadata) {
        d->jobMetadata.reset();
        emit jobMetadataChanged();
    }
    if (!d->plan)
        return;
    d->plan.reset();
    emit printPlanChanged();
}

// Going down turns bridging off, forces the state to Disconnected with the previous state in the
// signal, then feeds an empty status through updateStatus so every fact resets with its change
// signals; the empty state text is too short to map, so the state stays Disconnected and
// stateChanged does not fire twice.
void OrraDevice::setConnected(bool connected) {
    d->connected = connected;
    if (!connected) {
        d->bridging = false;
        const State old = d->state.exchange(Disconnected);
        emit stateChanged(Disconnected, old);
        updateStatus(KorvoJobInterface::StatusMsg());
    }
    // Emitted for both directions, after the facts have been reset.
    emit deviceConnected(connected);
}

// No signals here: connected is set directly, both pools drain so no running task is still using
// the client, and only then is the client pointer cleared; attachedCounts then returns zero
// counts.
void OrraDevice::detachClient() {
    d->connected = false;
    d->commandPool.waitForDone();
    d->jobPool.waitForDone();
    d->client = nullptr;
}

// Snapshots every old value, overwrites them all, and only then emits, so a slot sees a fully
// updated device whichever signal reaches it first.
void OrraDevice::updateStatus(const KorvoJobInterface::StatusMsg& status) {
    const QString stateText = QString::fromStdString(status.state);
    qCDebug(lcOrraDevice) << "Port" << int(d->port) << "status" << stateText;

    const QString oldModel = d->model;
    const QString oldCpuId = d->cpuId;
    const QString oldFwName = d->fwName;
    const QString oldFwVersion = d->fwVersion;
    const uint32_t oldProtoVersion = d->protoVersion;
    const State oldState = d->state;
    const int oldProgress = d->printProgress;
    const double oldTemperature = d->temperature;
    const Error oldError = d->error;
    const bool oldFwValid = d->fwValid;
    const QString oldJobFile = d->jobFile;
    const QString oldJobId = d->jobId;
    const QString oldBuildPlate = d->buildPlate;
    const QString oldFilament = d->filament;
    const int oldTimeElapsed = d->timeElapsed;
    const int oldErrorCode = d->errorCode;

    d->model = QString::fromStdString(status.model_name);
    d->cpuId = QString::fromStdString(status.cpu_id);
    d->fwName = QString::fromStdString(status.firmware_name);
    d->fwVersion = QString::fromStdString(status.firmware_version);
    d->protoVersion = static_cast<uint32_t>(status.accept_version);
    // An unmapped state text keeps the previous state rather than turning Unknown.
    d->state = stateForText(stateText, oldState);
    d->printProgress = status.progress;
    d->temperature = status.extruder_temperature;
    d->error = errorForCode(status.error);
    // A reported 0.0.0 is accepted outright, whatever the comparison would give.
    d->fwValid = d->fwVersion == QLatin1String("0.0.0") || compareVersions(QStringLiteral("0.9.0"), d->fwVersion) >= 0;
    d->jobFile = QString::fromStdString(status.file);
    d->jobId = QString::fromStdString(status.job_id);
    d->buildPlate = QString::fromStdString(status.build_plate);
    d->filament = QString::fromStdString(status.filament);
    d->timeElapsed = status.time_elapsed;
    d->errorCode = status.error;

    if (d->model != oldModel)
        emit modelChanged(d->model);
    if (d->cpuId != oldCpuId)
        emit cpuIdChanged(d->cpuId);
    if (d->fwName != oldFwName)
        emit fwNameChanged(d->fwName);
    if (d->fwVersion != oldFwVersion)
        emit fwVersionChanged(d->fwVersion);
    if (d->protoVersion != oldProtoVersion)
        emit protoVersionChanged(d->protoVersion);
    // stateChanged goes out before the plan is dropped. The drop needs a real job ending: Building
    // to Idle drops the plan, while Disconnected or Unknown to Idle, as after a reconnect, keeps
    // it.
    if (d->state != oldState)
        emit stateChanged(d->state, oldState);
    // The job the plan belongs to is over (printed, cancelled or refused); the printer's next job may
    // come from elsewhere.
    if (d->state == Idle && oldState != Idle && oldState != Disconnected && oldState != Unknown)
        dropPrintPlan();
    if (d->printProgress != oldProgress)
        emit printProgressChanged(d->printProgress);
    if (d->temperature != oldTemperature)
        emit temperatureChanged(d->temperature);
    // Fires only for a non-zero code whose mapped Error differs from the last; two different
    // unlisted codes both give UnknownError, so the second is not signalled, though errorCode
    // changes and reportChanged fires.
    if (status.error != 0 && d->error != oldError) {
        qCWarning(lcOrraDevice) << "Printer error:" << status.error;
        emit error(d->error);
    }
    if (d->fwValid != oldFwValid)
        emit fwValidChanged(d->fwValid);
    if (d->jobFile != oldJobFile || d->jobId != oldJobId || d->buildPlate != oldBuildPlate ||
        d->filament != oldFilament || d->timeElapsed != oldTimeElapsed || d->errorCode != oldErrorCode)
        emit reportChanged();
    // Sent last on every report, even one that changed nothing.
    emit statusReceived();
}

// A null client, as after detachClient, gives zero counts without touching the bus.
OrraDevice::AttachedCounts OrraDevice::attachedCounts() const {
    AttachedCounts counts;
    if (!d->client)
        return counts;
    // Called from slots on the GUI thread: an exception here would end the event loop, and a bus that
    // cannot be listed holds nothing the caller could use anyway.
    std::vector<KorvoUsbDevice> attached;
    try {
        attached = d->client->list_attached();
    } catch (const std::exception& e) {
        qCWarning(lcOrraDevice) << "Cannot list attached devices:" << e.what();
        return counts;
    }
    // Kinds other than Printer and Dfu are listed but not counted.
    for (const KorvoUsbDevice& device : attached) {
        if (device.kind == KorvoUsbDevice::Printer)
            ++counts.printers;
        else if (device.kind == KorvoUsbDevice::Dfu)
            ++counts.dfuDevices;
    }
    return counts;
}

// Job data reaches the device as an OrraJobDataEvent and is handled on the thread the device lives
// in, where it becomes jobDataReceived; every other event goes to QObject.
bool OrraDevice::event(QEvent* event) {
    if (event->type() == OrraJobDataEvent::eventType()) {
        emit jobDataReceived(static_cast<OrraJobDataEvent*>(event)->data());
        return true;
    }
    return QObject::event(event);
}

// The attached printers for the print host: device signals to a locked snapshot, host calls to the GUI thread.
#include "host/OrraHostPrinters.h"

#include "printers/OrraDevice.h"
#include "printers/OrraDeviceRegistry.h"
#include "printers/OrraPrintFlow.h"
#include "printers/OrraPrintTimeEstimator.h"
#include "printers/OrraPrintWatch.h"
#include "printers/OrraUnattendedAsker.h"
#include "queue/OrraPrintQueue.h"

#include <HostSpool.h>

#include <QDir>
#include <QFileInfo>
#include <QLoggingCategory>

#include <algorithm>
#include <chrono>
#include <condition_variable>

namespace {
Q_LOGGING_CATEGORY(lcHostPrinters, "OrraHostPrinters")

bool holdsJob(OrraDevice::State state) {
    // True for the states in which the printer holds a print of its own: from receiving the file
    // through building, while paused or out of filament. These decide whether Cancel reaches the
    // device, whether progress and times are reported, and, as the old state of a change to Idle,
    // that a print ended.
    switch (state) {
    case OrraDevice::Pausing:
    case OrraDevice::Paused:
    case OrraDevice::Unpaused:
    case OrraDevice::FileRx:
    case OrraDevice::JobQueued:
    case OrraDevice::PreparingBuild:
    case OrraDevice::Building:
    case OrraDevice::OutOfFilament:
        return true;
    default:
        return false;
    }
}

// Maps device states onto the host's states. infoOf reports a printer that is not connected as
// Offline before this mapping counts, and startOnGui refuses a printer that maps to Offline.
HostPrinterState hostState(OrraDevice::State state) {
    switch (state) {
    case OrraDevice::Idle:
        return HostPrinterState::Idle;
    case OrraDevice::Pausing:
        return HostPrinterState::Pausing;
    case OrraDevice::Paused:
    case OrraDevice::OutOfFilament:  // the printer waits for the owner, as a paused print does
        return HostPrinterState::Paused;
    case OrraDevice::Unpaused:
        return HostPrinterState::Resuming;
    case OrraDevice::FileRx:
    case OrraDevice::JobQueued:
    case OrraDevice::PreparingBuild:
    case OrraDevice::Building:
        return HostPrinterState::Printing;
    case OrraDevice::Unknown:
    case OrraDevice::Disconnected:
        return HostPrinterState::Offline;
    default:  // starting up, homing, loading or unloading filament
        return HostPrinterState::Busy;
    }
}
}  // namespace

// One host thread's wait for the GUI thread's answer.
// A host thread's call, waiting for the GUI thread. The GUI thread takes it before it begins the work, so a
// caller that gave up first is never told "refused" of a print that then starts, and one whose work has begun
// waits for its real answer.
struct OrraHostPrinters::Pending {
    std::mutex mutex;
    std::condition_variable answered;
    // Set once, by answer() or by the waiting caller when it gives up untaken; any later answer is
    // dropped.
    std::optional<HostOutcome> outcome;
    // Written by take() under the mutex and read by the caller after its wait runs out, to choose
    // between giving up and waiting on.
    bool taken = false;

    // The GUI thread's side: false when the caller was answered already (it gave up, or the host closed).
    bool take() {
        std::lock_guard<std::mutex> lock(mutex);
        // taken is true only while no outcome is there, so a caller that has already set its
        // timeout refusal makes the GUI thread skip the work.
        taken = !outcome.has_value();
        return taken;
    }

    void answer(HostOutcome value) {
        std::lock_guard<std::mutex> lock(mutex);
        // The first outcome stays, and a later one is dropped.
        if (!outcome)
            outcome = std::move(value);
        answered.notify_all();
    }
};

OrraHostPrinters::OrraHostPrinters(OrraDeviceRegistry* registry, OrraPrintQueue* queue, OrraPrintWatch* watch,
                                   QObject* parent)
    : QObject(parent), m_registry(registry), m_queue(queue), m_watch(watch) {
    // The m_endShownUntil deadlines are measured on this clock.
    m_clock.start();
    // refresh() restarts this timer for the nearest remaining end deadline, so Finishing or
    // Cancelling turns back into Idle without any device signal.
    m_endTimer.setSingleShot(true);
    connect(&m_endTimer, &QTimer::timeout, this, &OrraHostPrinters::refresh);
    connect(registry, &OrraDeviceRegistry::devicesChanged, this, &OrraHostPrinters::devicesChanged);
    // Follows the printers already in the registry and builds the first snapshot.
    devicesChanged();
}

OrraHostPrinters::~OrraHostPrinters() {
    // close() runs first so that no host thread keeps waiting on work this object can no longer
    // run; uploads still under way are then cancelled.
    close();
    for (const QPointer<OrraPrintFlow>& flow : qAsConst(m_flows))
        if (flow)
            flow->cancelUpload();
}

void OrraHostPrinters::setSpoolFolder(const QString& root) {
    try {
        // HostSpool gets the absolute path. If its constructor throws, m_spool stays empty and
        // infoOf reports no job_path.
        m_spool = std::make_unique<HostSpool>(QDir(root).absolutePath().toStdString());
    } catch (const std::exception& e) {
        qCWarning(lcHostPrinters) << "The spool folder cannot be used:" << e.what();
        m_spool.reset();
    }
}

void OrraHostPrinters::close() {
    // The waiting calls are taken out under m_mutex and answered outside it. Their own erase in
    // onGuiThread then finds nothing to remove.
    std::vector<std::shared_ptr<Pending>> pending;
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        m_closed = true;
        pending.swap(m_pending);
    }
    for (const auto& wait : pending)
        wait->answer(HostOutcome::refused("The program is closing"));
}

// Only clears the flag; calls that close() answered stay answered.
void OrraHostPrinters::reopen() {
    std::lock_guard<std::mutex> lock(m_mutex);
    m_closed = false;
}

// Returns a copy, so a host thread never holds the lock while it uses the list.
std::vector<HostPrinterInfo> OrraHostPrinters::printers() {
    std::lock_guard<std::mutex> lock(m_mutex);
    return m_snapshot;
}

HostOutcome OrraHostPrinters::start_print(const std::string& id, const std::string& file, const std::string& name) {
    // The strings are converted here on the host thread. The lambda captures the copies, and
    // startOnGui runs on the GUI thread.
    const QString cpuId = QString::fromStdString(id);
    const QString path = QString::fromStdString(file);
    const QString shown = QString::fromStdString(name);
    return onGuiThread([this, cpuId, path, shown] { return startOnGui(cpuId, path, shown); });
}

HostOutcome OrraHostPrinters::job_action(const std::string& id, HostJobAction action) {
    const QString cpuId = QString::fromStdString(id);
    return onGuiThread([this, cpuId, action] { return actionOnGui(cpuId, action); });
}

QStringList OrraHostPrinters::cpuIds() const {
    return m_ids;
}

HostOutcome OrraHostPrinters::onGuiThread(const std::function<HostOutcome()>& work) {
    // Shared by this call and the queued lambda, so it outlives whichever of them finishes first.
    auto pending = std::make_shared<Pending>();
    {
        std::lock_guard<std::mutex> lock(m_mutex);
        // After close() and before reopen(), the call is refused at once and no work is posted.
        if (m_closed)
            return HostOutcome::refused("The program is closing");
        m_pending.push_back(pending);
    }
    // Queued to this object: dropped unanswered if it goes first, which close() has answered already.
    QMetaObject::invokeMethod(
        this,
        [pending, work] {
            if (pending->take())
                pending->answer(work());
        },
        Qt::QueuedConnection);
    // With the default 10000 ms, a call the GUI thread has not taken by then is refused. A call it
    // took at, say, 9000 ms is waited for for as long as its work runs.
    std::unique_lock<std::mutex> lock(pending->mutex);
    const auto done = [&] { return pending->outcome.has_value(); };
    if (!pending->answered.wait_for(lock, std::chrono::milliseconds(m_answerMs.load()), done)) {
        // taken is read under pending->mutex, the lock take() uses, so take() cannot come in
        // between this check and the refusal.
        if (pending->taken)
            pending->answered.wait(lock, done); // begun: its answer is what happened
        else
            pending->outcome = HostOutcome::refused("The program did not answer in time");
    }
    HostOutcome outcome = *pending->outcome;
    lock.unlock();
    std::lock_guard<std::mutex> guard(m_mutex);
    // Removed from m_pending so that close() does not answer it again.
    m_pending.erase(std::remove(m_pending.begin(), m_pending.end(), pending), m_pending.end());
    return outcome;
}

HostOutcome OrraHostPrinters::startOnGui(const QString& id, const QString& file, const QString& name) {
    const QSharedPointer<OrraDevice> device = deviceOf(id);
    // The printer is found by its CPU id through deviceOf. It is refused when it is missing, not
    // connected, or in a state that maps to Offline.
    if (!device || !device->isConnected() || hostState(device->state()) == HostPrinterState::Offline)
        return HostOutcome::refused("The printer is not attached");
    // A flow still uploading to this printer counts as busy, even while the device itself reads
    // Idle.
    const bool uploading = m_flows.value(id) != nullptr;
    if (uploading || device->state() != OrraDevice::Idle) {
        // With no queue, a busy printer is answered busy. With a queue, the file is added for this
        // printer and its model, and an empty result from add() counts as failure.
        if (!m_queue)
            return HostOutcome::busy("The printer is busy");
        if (m_queue->add(file, id, device->model()).isEmpty())
            return HostOutcome::refused("The file could not be added to the printer's queue");
        qCInfo(lcHostPrinters) << "The printer is busy; queued" << name << "for" << id;
        return HostOutcome::queued();
    }
    // The finished handler below captures the asker, so it lives until the flow ends; the flow
    // itself gets only the raw pointer.
    auto asker = std::make_shared<OrraUnattendedAsker>(QStringLiteral("A print from a slicer or an app"));
    auto* flow = new OrraPrintFlow(device, m_watch, asker.get(), this);
    // The job is recorded before start() so that refresh() already shows it. The ended-print
    // entries of an earlier job on this printer are cleared.
    m_flows.insert(id, flow);
    m_jobs.insert(id, HostJob{file, name});
    m_cancelAsked.remove(id);
    m_endShownUntil.remove(id);
    // On Sent the job stays in m_jobs, so it names the print while the printer builds. On any
    // other outcome the job is dropped, and the log records what the asker told.
    connect(flow, &OrraPrintFlow::finished, this, [this, flow, asker, id](OrraPrintFlow::Outcome outcome) {
        flow->deleteLater();
        m_flows.remove(id);
        if (outcome != OrraPrintFlow::Sent) {
            qCWarning(lcHostPrinters) << "The print from the host did not start on" << id << outcome << asker->told();
            m_jobs.remove(id);
        }
        refresh();
    });
    qCInfo(lcHostPrinters) << "Printing" << name << "on" << id;
    flow->start(file);
    refresh();
    // done means the flow began; it does not mean the print started.
    return HostOutcome::done();
}

HostOutcome OrraHostPrinters::actionOnGui(const QString& id, HostJobAction action) {
    const QSharedPointer<OrraDevice> device = deviceOf(id);
    if (!device || !device->isConnected())
        return HostOutcome::refused("The printer is not attached");
    const QPointer<OrraPrintFlow> flow = m_flows.value(id);
    const OrraDevice::State state = device->state();
    switch (action) {
    case HostJobAction::Cancel:
        // During an upload, Cancel stops the upload. The m_cancelAsked entry makes a later end of
        // the print show Cancelling.
        if (flow) {
            m_cancelAsked.insert(id, true);
            flow->cancelUpload();
            return HostOutcome::done();
        }
        if (!holdsJob(state))
            return HostOutcome::busy("The printer is not printing");
        m_cancelAsked.insert(id, true);
        device->cancelPrint();
        break;
    case HostJobAction::Pause:
        // A printer already paused or pausing answers done. Any state other than Building answers
        // busy. Resume below works the same way.
        if (state == OrraDevice::Paused || state == OrraDevice::Pausing)
            return HostOutcome::done();
        if (state != OrraDevice::Building)
            return HostOutcome::busy("The printer is not printing");
        device->pausePrint();
        break;
    case HostJobAction::Resume:
        if (state == OrraDevice::Building || state == OrraDevice::Unpaused)
            return HostOutcome::done();
        if (state != OrraDevice::Paused)
            return HostOutcome::busy("The print is not paused");
        device->resumePrint();
        break;
    }
    // done means the command was sent to the device; its state follows later.
    return HostOutcome::done();
}

QSharedPointer<OrraDevice> OrraHostPrinters::deviceOf(const QString& cpuId) const {
    // An empty CPU id never matches, so a printer whose id is not known yet cannot be addressed.
    if (!m_registry || cpuId.isEmpty())
        return {};
    for (uint8_t port : m_registry->activePorts()) {
        QSharedPointer<OrraDevice> device = m_registry->device(port);
        if (device && device->cpuId() == cpuId)
            return device;
    }
    return {};
}

void OrraHostPrinters::devicesChanged() {
    if (!m_registry)
        return;
    // follow() skips devices it already follows, so repeating this on every registry or CPU id
    // change adds no second connection.
    for (uint8_t port : m_registry->activePorts())
        follow(m_registry->device(port));
    refresh();
}

void OrraHostPrinters::follow(const QSharedPointer<OrraDevice>& device) {
    if (!device || m_followed.contains(device.data()))
        return;
    OrraDevice* raw = device.data();
    // The entry is keyed by the raw pointer and removed when the device is destroyed, so a new
    // device at a reused address is followed afresh.
    m_followed.insert(raw, connect(raw, &QObject::destroyed, this, [this, raw] {
        m_followed.remove(raw);
        refresh();
    }));
    connect(raw, &OrraDevice::stateChanged, this, [this, raw](OrraDevice::State state, OrraDevice::State old) {
        stateChanged(raw, state, old);
    });
    connect(raw, &OrraDevice::temperatureChanged, this, &OrraHostPrinters::refresh);
    connect(raw, &OrraDevice::printProgressChanged, this, &OrraHostPrinters::refresh);
    connect(raw, &OrraDevice::reportChanged, this, &OrraHostPrinters::refresh);
    connect(raw, &OrraDevice::deviceConnected, this, &OrraHostPrinters::refresh);
    // A new CPU id changes the key the printer is listed under, so the whole pass runs again
    // rather than refresh() alone.
    connect(raw, &OrraDevice::cpuIdChanged, this, &OrraHostPrinters::devicesChanged);
    connect(raw, &OrraDevice::modelChanged, this, &OrraHostPrinters::refresh);
}

void OrraHostPrinters::stateChanged(OrraDevice* device, int state, int oldState) {
    const QString id = device->cpuId();
    // Only a change from a job state straight to Idle counts as an end. For example, Building to
    // Idle at 20000 ms on the clock sets the deadline to 25000 ms. take() both reads and clears
    // the cancel request.
    if (holdsJob(static_cast<OrraDevice::State>(oldState)) && state == OrraDevice::Idle && !id.isEmpty()) {
        // The print ended: show it a moment so that polling clients see the end and close the job.
        m_endWasCancel.insert(id, m_cancelAsked.take(id));
        m_endShownUntil.insert(id, m_clock.elapsed() + kEndShownMs);
        // Fires as the deadline passes; refresh() then shows Idle again.
        m_endTimer.start(kEndShownMs);
    }
    refresh();
}

HostPrinterInfo OrraHostPrinters::infoOf(const OrraDevice* device) const {
    HostPrinterInfo info;
    const QString id = device->cpuId();
    info.id = id.toStdString();
    info.model = device->model().toStdString();
    const OrraDevice::State state = device->state();
    // Connection is checked first, so a disconnected device reads Offline whatever its last state
    // was.
    info.state = device->isConnected() ? hostState(state) : HostPrinterState::Offline;
    info.nozzle.actual = device->temperature();
    // -1 stands for no recorded end, so a printer that never ended a print is not ending.
    const bool ending = state == OrraDevice::Idle && m_endShownUntil.value(id, -1) > m_clock.elapsed();
    if (ending)
        info.state = m_endWasCancel.value(id) ? HostPrinterState::Cancelling : HostPrinterState::Finishing;
    if (info.state == HostPrinterState::Idle && m_flows.value(id))
        info.state = HostPrinterState::Printing;  // the file is on its way to the printer
    // A printer with no job, no end being shown and no upload is reported with its state and
    // temperature only.
    const bool hasJob = holdsJob(state) || ending || m_flows.value(id);
    if (!hasJob)
        return info;
    const auto job = m_jobs.constFind(id);
    if (job != m_jobs.constEnd()) {
        info.job_name = job->name.toStdString();
        if (m_spool) {
            const QString folder = QString::fromStdString(m_spool->printer_dir(info.id));
            // job_path is given only when the file lies inside this printer's spool folder; a
            // relative path that starts with .. lies outside it.
            const QString relative = QDir(folder).relativeFilePath(job->file);
            if (!relative.startsWith(QLatin1String("..")))
                info.job_path = relative.toStdString();
        }
    } else {
        // A job the host did not send is named by the file the program sent, else by the file name
        // the device reports.
        const QString sent = device->sentJobFile();
        info.job_name = (sent.isEmpty() ? device->jobFile() : QFileInfo(sent).fileName()).toStdString();
    }
    if (holdsJob(state)) {
        // Progress becomes a fraction: 37 gives 0.37, and values outside 0 to 100 are clamped
        // first.
        info.progress = qBound(0, device->printProgress(), 100) / 100.0;
        info.print_time = device->timeElapsed();
        const std::shared_ptr<OrraPrintTimeEstimator> estimator = m_estimators.value(id);
        const qint64 left = estimator ? estimator->timeRemaining() : -1;
        // The estimate is in milliseconds: 90500 gives 90 s. A negative estimate, or no estimator,
        // gives -1.
        info.print_time_left = left < 0 ? -1 : left / 1000;
    } else if (ending) {
        // An ended print reads 1.0, or -1 after a cancel.
        info.progress = m_endWasCancel.value(id) ? -1 : 1.0;
    }
    return info;
}

void OrraHostPrinters::refresh() {
    std::vector<HostPrinterInfo> snapshot;
    QStringList ids;
    qint64 nextEnd = -1;
    if (m_registry) {
        for (uint8_t port : m_registry->activePorts()) {
            const QSharedPointer<OrraDevice> device = m_registry->device(port);
            // Printers whose CPU id is not known yet are left out of both the snapshot and the
            // ids.
            if (!device || device->cpuId().isEmpty())
                continue;
            const QString id = device->cpuId();
            // There is one estimator per CPU id. When the printer comes back as a new device under
            // the same id, its estimator moves over to that device.
            if (!m_estimators.contains(id)) {
                auto estimator = std::make_shared<OrraPrintTimeEstimator>();
                estimator->setDevice(device);
                connect(estimator.get(), &OrraPrintTimeEstimator::timeRemainingChanged, this, &OrraHostPrinters::refresh);
                m_estimators.insert(id, estimator);
            } else if (m_estimators.value(id)->device() != device) {
                m_estimators.value(id)->setDevice(device);
            }
            ids.append(id);
            snapshot.push_back(infoOf(device.data()));
            // Keeps the soonest end deadline still ahead: with deadlines 1200 ms and 4000 ms away,
            // nextEnd is 1200.
            const qint64 until = m_endShownUntil.value(id, -1) - m_clock.elapsed();
            if (until > 0 && (nextEnd < 0 || until < nextEnd))
                nextEnd = until;
        }
    }
    // An estimator holds its device: one for a printer that left goes, so the device goes with the registry's.
    for (auto it = m_estimators.begin(); it != m_estimators.end();) {
        if (ids.contains(it.key()))
            ++it;
        else
            it = m_estimators.erase(it);
    }
    if (nextEnd > 0)
        m_endTimer.start(int(nextEnd) + 1);
    {
        // Swapped in whole under m_mutex; this is what host threads read.
        std::lock_guard<std::mutex> lock(m_mutex);
        m_snapshot = std::move(snapshot);
    }
    // printersChanged is emitted only when the list or order of ids changes, not on every state
    // change.
    if (ids != m_ids) {
        m_ids = ids;
        emit printersChanged();
    }
}

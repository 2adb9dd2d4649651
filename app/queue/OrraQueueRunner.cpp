// The queue runner: printer reports to plate marks, the gate to starts, print ends to job marks.
#include "queue/OrraQueueRunner.h"

#include "printers/OrraDevice.h"
#include "printers/OrraDeviceRegistry.h"
#include "printers/OrraPrintFlow.h"
#include "printers/OrraPrintRecord.h"
#include "printers/OrraPrintWatch.h"
#include "printers/OrraPrinterPresentation.h"
#include "printers/OrraUnattendedAsker.h"
#include "queue/OrraPrintQueue.h"

#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcQueue, "OrraQueueRunner")
}

OrraQueueRunner::OrraQueueRunner(OrraPrintQueue* queue, OrraDeviceRegistry* registry, OrraPrintWatch* watch,
                                 QObject* parent)
    : QObject(parent), m_queue(queue), m_registry(registry), m_watch(watch) {
    // Single-shot: one timeout runs check once after the pause, and check arms it again only when
    // it is not already pending.
    m_staggerTimer.setSingleShot(true);
    connect(&m_staggerTimer, &QTimer::timeout, this, &OrraQueueRunner::check);
    // Queue edits and device changes all go through checkSoon, which folds a burst of them into
    // one queued check.
    connect(queue, &OrraPrintQueue::changed, this, &OrraQueueRunner::checkSoon);
    connect(registry, &OrraDeviceRegistry::devicesChanged, this, &OrraQueueRunner::devicesChanged);
    // Without a watch, no print can end here as finished. A job held and then seen idle only
    // reaches endUnseen, which marks it failed.
    if (watch)
        connect(watch, &OrraPrintWatch::printEnded, this, &OrraQueueRunner::printEnded);
    // Jobs an earlier run sent: their printers held them, and an idle printer now means the end went unseen.
    for (const OrraQueueJob& job : queue->jobs()) {
        // These printers count as seen holding from the start, so an idle report from one ends its
        // job as failed rather than starting the next.
        if (job.state == OrraQueueJob::Printing)
            m_seenHolding.insert(job.printerCpuId);
    }
    // Runs once here so that printers already attached are watched and a first check is queued.
    devicesChanged();
}

OrraQueueRunner::~OrraQueueRunner() = default;

void OrraQueueRunner::devicesChanged() {
    if (!m_registry)
        return;
    for (uint8_t port : m_registry->activePorts())
        watch(m_registry->device(port).data());
    checkSoon();
}

// m_holding doubles as the set of watched devices, so a device listed again by a later
// devicesChanged is not connected twice.
void OrraQueueRunner::watch(OrraDevice* device) {
    if (!device || m_holding.contains(device))
        return;
    // Starts as not holding, so a printer that already holds a job at its first report counts as a
    // print start.
    m_holding.insert(device, false);
    connect(device, &OrraDevice::stateChanged, this, [this, device] { observe(device); });
    connect(device, &OrraDevice::reportChanged, this, [this, device] { observe(device); });
    connect(device, &OrraDevice::cpuIdChanged, this, [this, device] { observe(device); });
    // Dropping the entry keeps observe, which looks the pointer up first, from reading a destroyed
    // device.
    connect(device, &QObject::destroyed, this, [this, device] { m_holding.remove(device); });
    observe(device);
}

void OrraQueueRunner::observe(OrraDevice* device) {
    auto holding = m_holding.find(device);
    if (holding == m_holding.end() || !m_queue)
        return;
    const QString cpuId = device->cpuId();
    // Without a connection or a CPU id the report cannot be tied to queue entries, so only a check
    // is queued.
    if (!device->isConnected() || cpuId.isEmpty()) {
        checkSoon();
        return;
    }
    const bool holds = OrraPrinterPresentation::holdsJob(device->state());
    // Only the step from not holding to holding counts as a start, so the many reports of one
    // print note it once.
    if (holds && !*holding)
        m_queue->notePrintStarted(cpuId);
    *holding = holds;
    const std::optional<OrraQueueJob> printing = m_queue->printingOn(cpuId);
    // Armed only while the queue has a job printing on this printer; a print of its own does not
    // arm the unseen-end path.
    if (holds && printing)
        m_seenHolding.insert(cpuId);
    if (device->state() == OrraDevice::Idle) {
        // Plate marks come only from idle reports, and the unseen end is deferred by a zero-delay
        // timer so a watch end on the same report is handled first.
        m_queue->notePlate(cpuId, device->buildPlate());
        // The watch reports an end on the same report that brings the printer back to idle; what is still
        // printing once that has been delivered ended unseen.
        if (printing && m_seenHolding.contains(cpuId) && !m_flows.value(cpuId))
            QTimer::singleShot(0, this, [this, cpuId] { endUnseen(cpuId); });
    }
    checkSoon();
}

// Checks everything again after the deferral, since printEnded may have closed the job, or a flow
// taken the printer, in between.
void OrraQueueRunner::endUnseen(const QString& cpuId) {
    const QSharedPointer<OrraDevice> device = deviceOf(cpuId);
    const std::optional<OrraQueueJob> printing = m_queue ? m_queue->printingOn(cpuId) : std::nullopt;
    if (!printing || !device || device->state() != OrraDevice::Idle || m_flows.value(cpuId))
        return;
    qCWarning(lcQueue) << "The queued print of" << printing->file << "on" << cpuId
                       << "ended without this program seeing how; the printer's queue stops until the owner looks";
    // Removed first, so that later idle reports cannot schedule another unseen end for this
    // printer.
    m_seenHolding.remove(cpuId);
    m_queue->markEnded(printing->id, false);
    emit jobEnded(printing->id, false, QString());
}

// Matches by printer and file: a record for a different file on that printer is not the queue's
// print and leaves the job as it is.
void OrraQueueRunner::printEnded(const OrraPrintRecord& record) {
    if (!m_queue || record.cpuId.isEmpty())
        return;
    const std::optional<OrraQueueJob> printing = m_queue->printingOn(record.cpuId);
    // A lost connection is no end: the printer may come back with the print, and the queue waits for it.
    if (!printing || printing->file != record.file || record.result == OrraPrintRecord::ConnectionLost)
        return;
    m_seenHolding.remove(record.cpuId);
    // Any result other than Finished (ConnectionLost returned above) marks the job failed and
    // passes on the record's message.
    const bool finished = record.result == OrraPrintRecord::Finished;
    m_queue->markEnded(printing->id, finished);
    emit jobEnded(printing->id, finished, finished ? QString() : record.message());
}

// Looks only at connected devices on active ports, so a printer that dropped off gives null.
QSharedPointer<OrraDevice> OrraQueueRunner::deviceOf(const QString& cpuId) const {
    if (!m_registry || cpuId.isEmpty())
        return {};
    for (uint8_t port : m_registry->activePorts()) {
        const QSharedPointer<OrraDevice> device = m_registry->device(port);
        if (device && device->isConnected() && device->cpuId() == cpuId)
            return device;
    }
    return {};
}

// For a null device every field keeps its false or empty default, which decide reads as
// Disconnected unless an earlier check applies.
OrraQueueGate::Printer OrraQueueRunner::factsOf(const OrraDevice* device) const {
    OrraQueueGate::Printer printer;
    if (!device)
        return printer;
    const QString cpuId = device->cpuId();
    printer.connected = device->isConnected();
    printer.idle = device->state() == OrraDevice::Idle;
    printer.filament = device->filament();
    printer.buildPlate = device->buildPlate();
    printer.plateClear = m_queue->isPlateClear(cpuId);
    printer.stopped = m_queue->isStopped(cpuId);
    // A flow still sending counts as a held queue job, which keeps a second start off this
    // printer.
    printer.printingQueueJob = m_queue->printingOn(cpuId).has_value() || m_flows.value(cpuId);
    return printer;
}

OrraQueueGate::Decision OrraQueueRunner::decision(const QString& cpuId) const {
    if (!m_queue)
        return OrraQueueGate::NoJob;
    // While a flow is sending, the panel reads Start rather than the Busy that factsOf would give.
    if (m_flows.value(cpuId))
        return OrraQueueGate::Start;
    const QSharedPointer<OrraDevice> device = deviceOf(cpuId);
    OrraQueueGate::Printer printer = factsOf(device.data());
    // Set again because factsOf skips it for a missing device; a stopped printer that is gone then
    // reads Stopped, not Disconnected.
    printer.stopped = m_queue->isStopped(cpuId);
    const std::optional<OrraQueueJob> next = m_queue->nextFor(cpuId, device ? device->model() : QString());
    // -1 while no queued start has happened in this run, which decide takes as no pause.
    const qint64 since = m_sinceStart.isValid() ? m_sinceStart.elapsed() : -1;
    return OrraQueueGate::decide(printer, next.has_value(), since, qint64(m_queue->staggerSeconds()) * 1000);
}

QString OrraQueueRunner::nextLine(const QString& cpuId) const {
    if (!m_queue)
        return QString();
    const QSharedPointer<OrraDevice> device = deviceOf(cpuId);
    const std::optional<OrraQueueJob> next = m_queue->nextFor(cpuId, device ? device->model() : QString());
    if (!next)
        return QString();
    // The reason comes from decision(), so the panel line and decision() never disagree.
    return tr("Next: %1 — %2").arg(next->fileName(), OrraQueueGate::text(decision(cpuId)));
}

void OrraQueueRunner::checkSoon() {
    // Many reports arrive together; one look after them all is enough, and never from inside a signal of the
    // flow or the queue that is being changed.
    if (m_checkQueued)
        return;
    // Cleared again at the top of check, so a change that arrives during a check queues another.
    m_checkQueued = true;
    // Queued, so check runs on a later turn of the event loop, after the signal that asked for it
    // has returned.
    QMetaObject::invokeMethod(this, &OrraQueueRunner::check, Qt::QueuedConnection);
}

void OrraQueueRunner::check() {
    m_checkQueued = false;
    if (!m_queue || !m_registry)
        return;
    // Widened to 64 bits before multiplying, so a large setting cannot overflow int.
    const qint64 staggerMs = qint64(m_queue->staggerSeconds()) * 1000;
    for (uint8_t port : m_registry->activePorts()) {
        const QSharedPointer<OrraDevice> device = m_registry->device(port);
        // Printers with a flow are skipped; the flow's finished handler queues the next check.
        if (!device || !device->isConnected() || device->cpuId().isEmpty() || m_flows.value(device->cpuId()))
            continue;
        const std::optional<OrraQueueJob> next = m_queue->nextFor(device->cpuId(), device->model());
        const qint64 since = m_sinceStart.isValid() ? m_sinceStart.elapsed() : -1;
        const OrraQueueGate::Decision decision =
            OrraQueueGate::decide(factsOf(device.data()), next.has_value(), since, staggerMs);
        // One timer serves every printer, since the pause is shared: with 60000 ms of stagger and
        // 45000 elapsed it fires in 15000 ms.
        if (decision == OrraQueueGate::Staggered && !m_staggerTimer.isActive())
            m_staggerTimer.start(int(staggerMs - since));
        // A start restarts m_sinceStart, so printers later in the same pass see almost nothing
        // elapsed and wait when a pause is set.
        if (decision == OrraQueueGate::Start)
            start(device, *next);
    }
    emit decisionsChanged();
}

void OrraQueueRunner::start(const QSharedPointer<OrraDevice>& device, const OrraQueueJob& job) {
    const QString cpuId = device->cpuId();
    qCInfo(lcQueue) << "Starting the queued print of" << job.file << "on" << cpuId;
    m_sinceStart.start();
    // Clears any earlier mark; the job is armed only once observe sees the printer hold it.
    m_seenHolding.remove(cpuId);
    // One asker per flow: what it was told belongs to this job alone.
    auto asker = std::make_shared<OrraUnattendedAsker>(QStringLiteral("A queued print"));
    // The asker is shared with the finished handler, so it lives on after the flow to give its
    // told() text; the flow gets only a raw pointer.
    auto* flow = new OrraPrintFlow(device, m_watch, asker.get(), this);
    // Registered before marking and starting, so factsOf, decision and check already see this
    // printer as taken.
    m_flows.insert(cpuId, flow);
    m_queue->markPrinting(job.id, cpuId);
    const qint64 id = job.id;
    connect(flow, &OrraPrintFlow::finished, this, [this, flow, asker, cpuId, id](OrraPrintFlow::Outcome outcome) {
        // deleteLater, because the flow is still emitting finished when this runs.
        flow->deleteLater();
        m_flows.remove(cpuId);
        // Sent only means the file went out; the job stays Printing until printEnded or endUnseen
        // ends it.
        if (outcome == OrraPrintFlow::Sent) {
            emit jobStarted(id, cpuId);
        } else if (m_queue) {
            m_queue->markEnded(id, false);
            emit jobEnded(id, false, asker->told());
        }
        // The printer is free of the flow now, so its next decision may change.
        checkSoon();
    });
    flow->start(job.file);
}

// When and how a print ended, judged from the states and figures the printer reported while it ran.
#include "printers/OrraPrintEnding.h"

#include "printers/OrraPrinterPresentation.h"

namespace {

// The job is gone: the printer is idle again, has restarted, or is no longer there to ask.
bool endsJob(OrraDevice::State state) {
    switch (state) {
    case OrraDevice::Idle:
    case OrraDevice::PreInit:
    case OrraDevice::Initializing:
    case OrraDevice::Disconnected:
        return true;
    default:
        return false;
    }
}

bool waiting(OrraDevice::State state) {
    return state == OrraDevice::FileRx || state == OrraDevice::JobQueued;
}

// A printer that only answers polls may go from its last percent straight to idle without the report
// of 100 in between; a job that got this far and ended without an error is taken as done.
constexpr int kDoneProgress = 99;

} // namespace

void OrraPrintEnding::sent(const QString& path) {
    m_sentPath = path;
}

void OrraPrintEnding::sendFailed() {
    m_sentPath.clear();
}

void OrraPrintEnding::cancelRequested() {
    if (m_job)
        m_job->cancelRequested = true;
}

std::optional<OrraPrintRecord> OrraPrintEnding::observe(const Report& report, const QDateTime& now) {
    const OrraDevice::State state = report.connected ? report.state : OrraDevice::Disconnected;

    if (m_job && m_job->away) {
        if (state == OrraDevice::Disconnected)
            return std::nullopt;
        // Back with the job it was printing (a cable glitch; the printer kept its power): the same print
        // goes on. Back without it, what became of it is not known, and its record says the connection was
        // lost.
        const bool sameJob = report.cpuId == m_job->cpuId && OrraPrinterPresentation::holdsJob(state) &&
                             (report.jobId.isEmpty() || m_job->jobId.isEmpty() || report.jobId == m_job->jobId);
        if (sameJob)
            m_job->away = false;
        else
            m_job.reset();
    }

    if (m_job && state == OrraDevice::FileRx && m_job->lastState == OrraDevice::JobQueued) {
        // A new upload replaces a job still waiting in the queue, which never ran: it is not a print.
        m_job.reset();
    }

    if (!m_job) {
        if (!OrraPrinterPresentation::holdsJob(state))
            return std::nullopt;
        Job job;
        job.seenAt = now;
        if (!m_sentPath.isEmpty()) {
            job.file = m_sentPath;
            job.ours = true;
            m_sentPath.clear();
        }
        if (!waiting(state))
            job.started = report.elapsedSeconds > 0 ? now.addSecs(-report.elapsedSeconds) : now;
        m_job = job;
    }

    Job& job = *m_job;
    job.lastState = state;
    if (!report.model.isEmpty())
        job.model = report.model;
    if (!report.cpuId.isEmpty())
        job.cpuId = report.cpuId;
    if (!report.jobId.isEmpty())
        job.jobId = report.jobId;
    if (!job.ours && !report.file.isEmpty())
        job.file = report.file;

    if (!endsJob(state)) {
        if (!job.started.isValid() && !waiting(state))
            job.started = report.elapsedSeconds > 0 ? now.addSecs(-report.elapsedSeconds) : now;
        if (state == OrraDevice::Building) {
            job.progress = qMax(job.progress, report.progress);
            job.outOfFilament = false;
        } else if (state == OrraDevice::OutOfFilament) {
            if (!job.outOfFilament)
                m_ranOut = recordOf(job, OrraPrintRecord::OutOfFilament, 0, now);
            job.outOfFilament = true;
        }
        return std::nullopt;
    }

    // Who or what ended it, most telling first: a printer that is gone says nothing more, a job held for
    // filament ended for want of it, the owner's cancel is the owner's, and a printer's own error names
    // the cause; a job that stops early for none of these was cancelled elsewhere (on the printer, or
    // through the store).
    if (state == OrraDevice::Disconnected) {
        job.away = true;
        return recordOf(job, OrraPrintRecord::ConnectionLost, 0, now);
    }
    if (job.outOfFilament)
        return finish(OrraPrintRecord::OutOfFilament, 0, now);
    if (job.cancelRequested)
        return finish(OrraPrintRecord::Cancelled, 0, now);
    if (OrraPrintRecord::failsJob(report.errorCode))
        return finish(OrraPrintRecord::Failed, report.errorCode, now);
    if (state != OrraDevice::Idle)
        return finish(OrraPrintRecord::Failed, 0, now); // the printer restarted under it
    if (job.progress >= kDoneProgress)
        return finish(OrraPrintRecord::Finished, 0, now);
    return finish(OrraPrintRecord::Cancelled, 0, now);
}

std::optional<OrraPrintRecord> OrraPrintEnding::takeRanOut() {
    std::optional<OrraPrintRecord> ranOut;
    ranOut.swap(m_ranOut);
    return ranOut;
}

OrraPrintRecord OrraPrintEnding::finish(OrraPrintRecord::Result result, int errorCode, const QDateTime& now) {
    const Job job = *m_job;
    m_job.reset();
    m_ranOut.reset();
    return recordOf(job, result, errorCode, now);
}

OrraPrintRecord OrraPrintEnding::recordOf(const Job& job, OrraPrintRecord::Result result, int errorCode,
                                          const QDateTime& now) {
    OrraPrintRecord record;
    record.file = job.file;
    record.printer = job.model;
    record.cpuId = job.cpuId;
    record.started = job.started.isValid() ? job.started : job.seenAt;
    record.seconds = qMax<qint64>(0, record.started.secsTo(now));
    record.result = result;
    record.errorCode = errorCode;
    return record;
}

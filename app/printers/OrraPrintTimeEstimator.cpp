// Remaining print time from libkorvo's build clock: the printer's elapsed time with holds left out, the plan's
// remainder at the printer's measured pace when the job came with a plan, otherwise a straight line.
#include "printers/OrraPrintTimeEstimator.h"

#include "printers/OrraPrintTimeEstimatorPrivate.h"

#include <korvo/KorvoPrintPlan.h>

#include <QElapsedTimer>

#include <cmath>
#include <utility>

namespace {

// Maps the device state to the build clock's activity. Building counts time, while pauses and
// running out of filament are holds. Loading, unloading and homing are reported as Aside. States
// before or without a job mean no job.
KorvoBuildClock::Activity_t activityOf(OrraDevice::State state) {
    switch (state) {
    case OrraDevice::Building:
        return KorvoBuildClock::Building;
    case OrraDevice::Pausing:
    case OrraDevice::Paused:
    case OrraDevice::Unpaused:
    case OrraDevice::OutOfFilament:
        return KorvoBuildClock::Holding;
    case OrraDevice::LoadHeating:
    case OrraDevice::LoadExtruding:
    case OrraDevice::UnloadHeating:
    case OrraDevice::UnloadRetracting:
    case OrraDevice::HomingInit:
    case OrraDevice::HomingHeating:
    case OrraDevice::HomingCooling:
    case OrraDevice::HomingXY:
    case OrraDevice::HomingZRough:
    case OrraDevice::HomingZFine:
    case OrraDevice::HomingComplete:
        return KorvoBuildClock::Aside;
    case OrraDevice::PreInit:
    case OrraDevice::Initializing:
    case OrraDevice::Idle:
    case OrraDevice::FileRx:
    case OrraDevice::JobQueued:
    case OrraDevice::PreparingBuild:
        return KorvoBuildClock::NoJob;
    case OrraDevice::Unknown:
    case OrraDevice::Disconnected:
        break;
    }
    // Unknown, Disconnected and any state without a case give UnknownActivity.
    return KorvoBuildClock::UnknownActivity;
}

} // namespace

OrraPrintTimeEstimatorPrivate::OrraPrintTimeEstimatorPrivate(OrraPrintTimeEstimator* owner) : owner(owner) {
    // The timer is held in a shared pointer, so every copy of the lambda reads the same started
    // timer.
    auto timer = std::make_shared<QElapsedTimer>();
    timer->start();
    now = [timer] { return timer->elapsed(); };
}

void OrraPrintTimeEstimatorPrivate::publish() {
    const double left = clock.SecondsLeft();
    // The clock's -1 means no estimate and passes through as -1 ms. Any other value is rounded
    // from seconds to milliseconds, so 83.2496 s becomes 83250 ms.
    const qint64 remaining = left == -1.0 ? -1 : std::llround(left * 1000.0);
    // Emits only on a change, so repeated equal estimates send no signal.
    if (remaining == timeRemaining)
        return;
    timeRemaining = remaining;
    emit owner->timeRemainingChanged(remaining);
}

OrraPrintTimeEstimator::OrraPrintTimeEstimator(QObject* parent)
    : QObject(parent), d(new OrraPrintTimeEstimatorPrivate(this)) {}

OrraPrintTimeEstimator::~OrraPrintTimeEstimator() {
    delete d;
}

void OrraPrintTimeEstimator::setDevice(QSharedPointer<OrraDevice> device) {
    // Drops every connection from the old device to this estimator before following the new one.
    if (d->device)
        disconnect(d->device.data(), nullptr, this, nullptr);
    d->device = std::move(device);
    // Another printer's build and plan say nothing about this one's.
    d->clock.Reset();
    // Cleared so that the new device's first report is never taken as a repeat of the old one's.
    d->fedAny = false;
    if (d->device) {
        OrraDevice* followed = d->device.data();
        connect(followed, &OrraDevice::stateChanged, this, &OrraPrintTimeEstimator::deviceReported);
        connect(followed, &OrraDevice::printProgressChanged, this, &OrraPrintTimeEstimator::deviceReported);
        connect(followed, &OrraDevice::reportChanged, this, &OrraPrintTimeEstimator::deviceReported);
        connect(followed, &OrraDevice::printPlanChanged, this, &OrraPrintTimeEstimator::devicePlanChanged);
    }
    // The plan is set after the reset and before the first report, so the clock starts with this
    // device's plan. A null device or plan gives an empty plan.
    setPrintPlan(d->device ? d->device->printPlan() : nullptr);
    // Feeds the device's current state at once instead of waiting for its next signal.
    deviceReported();
}

QSharedPointer<OrraDevice> OrraPrintTimeEstimator::device() const {
    return d->device;
}

qint64 OrraPrintTimeEstimator::timeRemaining() const {
    return d->timeRemaining;
}

void OrraPrintTimeEstimator::setClock(std::function<qint64()> monotonicMs) {
    // Replaces the internal timer with the caller's milliseconds, which deviceReported divides by
    // 1000.
    d->now = std::move(monotonicMs);
}

void OrraPrintTimeEstimator::setPrintPlan(std::shared_ptr<const KorvoPrintPlan> plan) {
    // An empty plan stands for none. The estimate is published again, because a changed plan can
    // change the remainder.
    d->clock.SetPlan(plan ? *plan : KorvoPrintPlan());
    d->publish();
}

bool OrraPrintTimeEstimator::usesPrintPlan() const {
    // A plan set before any build has started does not count as in use.
    return d->clock.Phase() != KorvoBuildClock::NoBuild && d->clock.UsesPlan();
}

void OrraPrintTimeEstimator::devicePlanChanged() {
    setPrintPlan(d->device ? d->device->printPlan() : nullptr);
}

void OrraPrintTimeEstimator::deviceReported() {
    if (!d->device)
        return;
    const OrraDevice::State state = d->device->state();
    // A printer that is gone resets the clock instead of feeding it.
    if (state == OrraDevice::Disconnected || state == OrraDevice::Unknown) {
        // Gone: when it is back, its print (if it went on) is joined where it stands.
        d->clock.Reset();
        d->fedAny = false;
        d->publish();
        return;
    }
    KorvoBuildClock::Report_t report;
    report.activity = activityOf(state);
    report.progress = d->device->printProgress();
    report.printerElapsed = d->device->timeElapsed();
    report.jobId = d->device->jobId().toStdString();
    // Three signals share this slot, so one change may arrive more than once. A report equal to
    // the last one fed is dropped, so the clock sees each change only once.
    if (d->fedAny && report.activity == d->fed.activity && report.progress == d->fed.progress &&
        report.printerElapsed == d->fed.printerElapsed && report.jobId == d->fed.jobId)
        return;
    d->fed = report;
    d->fedAny = true;
    // The report is stamped with the estimator's clock, converted to seconds.
    d->clock.Update(report, double(d->now()) / 1000.0);
    d->publish();
}

// Remaining print time over the build's unpaused wall-clock time: the plan's remainder at the
// printer's measured pace when the job came with a plan, otherwise by linear extrapolation.
#include "printers/OrraPrintTimeEstimator.h"

#include "printers/OrraPrintTimeEstimatorPrivate.h"

#include <cmath>
#include <utility>

namespace {
bool isPauseState(OrraDevice::State state) {
    return state == OrraDevice::Pausing || state == OrraDevice::Paused || state == OrraDevice::Unpaused;
}
} // namespace

void OrraPrintTimeEstimatorPrivate::startPlanned() {
    planned.emplace(*plan);
    publish(std::llround(planned->Update(device->printProgress(), elapsed() / 1000.0) * 1000.0));
}

void OrraPrintTimeEstimatorPrivate::publish(qint64 remaining) {
    timeRemaining = remaining;
    emit owner->timeRemainingChanged(remaining);
}

OrraPrintTimeEstimator::OrraPrintTimeEstimator(QObject* parent)
    : QObject(parent), d(new OrraPrintTimeEstimatorPrivate(this)) {}

OrraPrintTimeEstimator::~OrraPrintTimeEstimator() { delete d; }

void OrraPrintTimeEstimator::setDevice(QSharedPointer<OrraDevice> device) {
    if (d->device)
        disconnect(d->device.data(), nullptr, this, nullptr);
    d->device = std::move(device);
    if (!d->device)
        return;
    connect(d->device.data(), &OrraDevice::stateChanged, this, &OrraPrintTimeEstimator::stateChanged);
    connect(d->device.data(), &OrraDevice::printProgressChanged, this, &OrraPrintTimeEstimator::progressChanged);
    connect(d->device.data(), &OrraDevice::printPlanChanged, this, &OrraPrintTimeEstimator::devicePlanChanged);
    // Another printer's plan says nothing about this one's job.
    setPrintPlan(d->device->printPlan());
}

QSharedPointer<OrraDevice> OrraPrintTimeEstimator::device() const { return d->device; }

qint64 OrraPrintTimeEstimator::timeRemaining() const { return d->timeRemaining; }

void OrraPrintTimeEstimator::setClock(std::function<QDateTime()> now) { d->now = std::move(now); }

void OrraPrintTimeEstimator::setPrintPlan(std::shared_ptr<const KorvoPrintPlan> plan) {
    d->plan = std::move(plan);
    // A plan that was read more slowly than the upload and the start: taken over at once. A build that
    // follows a plan keeps it to the end, whatever comes for the next job.
    if (d->plan && d->building() && !d->planned && d->buildStart.isValid())
        d->startPlanned();
}

bool OrraPrintTimeEstimator::usesPrintPlan() const { return d->planned.has_value(); }

void OrraPrintTimeEstimator::devicePlanChanged() { setPrintPlan(d->device ? d->device->printPlan() : nullptr); }

void OrraPrintTimeEstimator::stateChanged(OrraDevice::State newState, OrraDevice::State oldState) {
    if (!d->device)
        return;
    if (isPauseState(newState)) {
        if (oldState == OrraDevice::Building)
            d->pauseStart = d->now();
    } else if (newState == OrraDevice::Building) {
        if (isPauseState(oldState)) {
            if (d->pauseStart.isValid())
                d->pausedTime += d->pauseStart.msecsTo(d->now());
        } else {
            d->pausedTime = 0;
            d->buildStart = d->now();
            d->startProgress = d->device->printProgress();
            d->planned.reset();
            if (d->plan) {
                // The plan's own time left from the first report on.
                d->startPlanned();
                return;
            }
            const bool changed = d->timeRemaining != -1;
            d->timeRemaining = -1;
            if (changed)
                emit timeRemainingChanged(-1);
        }
    } else {
        // Silent on purpose: the status line shows the estimate only while the printer is building.
        d->timeRemaining = -1;
    }
}

void OrraPrintTimeEstimator::progressChanged(int progress) {
    if (!d->building())
        return;
    if (d->planned) {
        d->publish(std::llround(d->planned->Update(progress, d->elapsed() / 1000.0) * 1000.0));
        return;
    }
    const qint64 done = progress - d->startProgress;
    if (done == 0)
        return;
    // Time per percent first, in whole milliseconds.
    d->timeRemaining = (d->elapsed() / done) * (100 - progress);
    emit timeRemainingChanged(d->timeRemaining);
}

// Remaining print time by linear extrapolation over the build's unpaused wall-clock time.
#include "printers/OrraPrintTimeEstimator.h"

#include "printers/OrraPrintTimeEstimatorPrivate.h"

#include <utility>

namespace {
bool isPauseState(OrraDevice::State state) {
    return state == OrraDevice::Pausing || state == OrraDevice::Paused || state == OrraDevice::Unpaused;
}
} // namespace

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
}

QSharedPointer<OrraDevice> OrraPrintTimeEstimator::device() const { return d->device; }

qint64 OrraPrintTimeEstimator::timeRemaining() const { return d->timeRemaining; }

void OrraPrintTimeEstimator::setClock(std::function<QDateTime()> now) { d->now = std::move(now); }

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
            const bool changed = d->timeRemaining != -1;
            d->timeRemaining = -1;
            if (changed)
                emit timeRemainingChanged(-1);
            d->pausedTime = 0;
            d->buildStart = d->now();
            d->startProgress = d->device->printProgress();
        }
    } else {
        // Silent on purpose: the status line shows the estimate only while the printer is building.
        d->timeRemaining = -1;
    }
}

void OrraPrintTimeEstimator::progressChanged(int progress) {
    if (!d->device || d->device->state() != OrraDevice::Building)
        return;
    const qint64 done = progress - d->startProgress;
    if (done == 0)
        return;
    const qint64 elapsed = d->buildStart.msecsTo(d->now()) - d->pausedTime;
    // Time per percent first, in whole milliseconds.
    d->timeRemaining = (elapsed / done) * (100 - progress);
    emit timeRemainingChanged(d->timeRemaining);
}

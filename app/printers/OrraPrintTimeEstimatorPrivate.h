// The print-time estimator's private record.
#pragma once

#include "printers/OrraDevice.h"

#include <korvo/KorvoBuildClock.h>

#include <QSharedPointer>

#include <functional>
#include <memory>

class OrraPrintTimeEstimator;

struct OrraPrintTimeEstimatorPrivate {
    explicit OrraPrintTimeEstimatorPrivate(OrraPrintTimeEstimator* owner);

    OrraPrintTimeEstimator* owner;
    QSharedPointer<OrraDevice> device;
    KorvoBuildClock clock;
    std::function<qint64()> now;
    qint64 timeRemaining = -1;
    // The facts last handed to the clock: a report raises several of the device's signals.
    KorvoBuildClock::Report_t fed;
    bool fedAny = false;

    void publish();
};

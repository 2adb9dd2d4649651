// The print-time estimator's private record.
#pragma once

#include "printers/OrraDevice.h"

#include <korvo/KorvoTimeEstimate.h>

#include <QDateTime>
#include <QSharedPointer>

#include <functional>
#include <memory>
#include <optional>

class OrraPrintTimeEstimator;

struct OrraPrintTimeEstimatorPrivate {
    explicit OrraPrintTimeEstimatorPrivate(OrraPrintTimeEstimator* owner) : owner(owner) {}

    OrraPrintTimeEstimator* owner;
    QSharedPointer<OrraDevice> device;
    int startProgress = 0;
    QDateTime buildStart;
    QDateTime pauseStart;
    qint64 pausedTime = 0;
    qint64 timeRemaining = -1;
    std::function<QDateTime()> now = [] { return QDateTime::currentDateTime(); };
    // The plan for the build to come or under way, and the estimate that follows it; without one, the
    // straight line above.
    std::shared_ptr<const KorvoPrintPlan> plan;
    std::optional<KorvoTimeEstimate> planned;

    bool building() const { return device && device->state() == OrraDevice::Building; }
    qint64 elapsed() const { return buildStart.msecsTo(now()) - pausedTime; }
    void startPlanned();
    void publish(qint64 remaining);
};

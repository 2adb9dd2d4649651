// The print-time estimator's private record.
#pragma once

#include "printers/OrraDevice.h"

#include <QDateTime>
#include <QSharedPointer>

#include <functional>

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
};

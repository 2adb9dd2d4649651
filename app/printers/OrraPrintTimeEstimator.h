// Estimates the time a print still needs (milliseconds, -1 for none) from its progress so far.
#pragma once

#include "printers/OrraDevice.h"

#include <QDateTime>
#include <QObject>
#include <QSharedPointer>

#include <functional>

struct OrraPrintTimeEstimatorPrivate;

class OrraPrintTimeEstimator : public QObject {
    Q_OBJECT
    Q_PROPERTY(int timeRemaining READ timeRemaining NOTIFY timeRemainingChanged)
public:
    explicit OrraPrintTimeEstimator(QObject* parent = nullptr);
    ~OrraPrintTimeEstimator() override;

    // Follows this device from now on; the current estimate and build timing are kept.
    void setDevice(QSharedPointer<OrraDevice> device);
    QSharedPointer<OrraDevice> device() const;

    // Milliseconds, or -1.
    qint64 timeRemaining() const;

    // Where "now" comes from; the local wall clock unless replaced (replays and tests).
    void setClock(std::function<QDateTime()> now);

signals:
    void timeRemainingChanged(qlonglong timeRemaining);

private slots:
    void stateChanged(OrraDevice::State newState, OrraDevice::State oldState);
    void progressChanged(int progress);

private:
    OrraPrintTimeEstimatorPrivate* d;
};

// Estimates the time a print still needs (milliseconds, -1 for none) from its progress so far: by the
// job file's planned timing at the printer's measured pace when there is a plan, otherwise linearly.
#pragma once

#include "printers/OrraDevice.h"

#include <QDateTime>
#include <QObject>
#include <QSharedPointer>

#include <functional>
#include <memory>

class KorvoPrintPlan;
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

    // The planned timing of the build to come, or of the one under way if it has none yet; null for the
    // linear estimate. Follows the device's plan (jobs this program sent) unless set here since.
    void setPrintPlan(std::shared_ptr<const KorvoPrintPlan> plan);
    // Whether the estimate of the build under way follows a plan.
    bool usesPrintPlan() const;

signals:
    void timeRemainingChanged(qlonglong timeRemaining);

private slots:
    void stateChanged(OrraDevice::State newState, OrraDevice::State oldState);
    void progressChanged(int progress);
    void devicePlanChanged();

private:
    OrraPrintTimeEstimatorPrivate* d;
};

// The time a printer's print still needs (milliseconds of the printer's clock, -1 for none), for the window:
// a Qt face on libkorvo's build clock, fed the device's status reports.
#pragma once

#include "printers/OrraDevice.h"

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

    // Follows this device from now on: its build is joined where it stands.
    void setDevice(QSharedPointer<OrraDevice> device);
    QSharedPointer<OrraDevice> device() const;

    // Milliseconds, or -1.
    qint64 timeRemaining() const;

    // The host's monotonic milliseconds, which stand in for the printer's clock only while it reports no
    // elapsed time; a steady clock unless replaced (tests).
    void setClock(std::function<qint64()> monotonicMs);

    // The planned timing of the build to come, or of the one under way if it has none yet; null for the
    // linear estimate. Follows the device's plan (jobs this program sent) unless set here since.
    void setPrintPlan(std::shared_ptr<const KorvoPrintPlan> plan);
    // Whether the estimate of the build under way follows a plan.
    bool usesPrintPlan() const;

signals:
    void timeRemainingChanged(qlonglong timeRemaining);

private slots:
    void deviceReported();
    void devicePlanChanged();

private:
    OrraPrintTimeEstimatorPrivate* d;
};

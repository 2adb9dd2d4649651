// What the filament load and unload assistants share: the attached printer, its polling and the temperature bar.
#pragma once

#include "printers/OrraFilamentSteps.h"

#include <QSharedPointer>
#include <QTimer>
#include <QWidget>

class FilamentTemperatureBar;
class QProgressBar;

class FilamentAssistant : public QWidget {
    Q_OBJECT
public:
    // How often the printer is asked for its state while the assistant is shown.
    static constexpr int kPollMsec = 2000;

    explicit FilamentAssistant(QWidget* parent = nullptr);
    ~FilamentAssistant() override;

    // Drops the previous printer and follows this one; the assistant keeps it alive meanwhile.
    void setDevice(QSharedPointer<OrraDevice> device);
    QSharedPointer<OrraDevice> device() const;
    // Begins with the printer's current state.
    virtual void start() = 0;
    FilamentTemperatureBar* temperatureBar() const { return m_bar; }

signals:
    void completed();
    void interrupted();

public slots:
    virtual void printerStateChanged(OrraDevice::State state, OrraDevice::State oldState) = 0;
    void printerTemperatureChanged(double celsius);
    virtual void printerError(OrraDevice::Error error) = 0;

protected:
    // The subclass's form has the bar; call once after building the form.
    void setTemperatureBar(QProgressBar* bar);
    // The ramp and the ending of a step, after its page is shown.
    void finishStep(const OrraFilamentSteps::Step& step);
    void showEvent(QShowEvent* event) override;
    void hideEvent(QHideEvent* event) override;

private:
    QSharedPointer<OrraDevice> m_device;
    QTimer m_pollTimer;
    FilamentTemperatureBar* m_bar = nullptr;
};

// Printer attachment, polling and temperature bar of the filament assistants.
#include "ui/FilamentAssistant.h"

#include "ui/CircularGauge.h"
#include "ui/FilamentTemperatureBar.h"

#include <QProgressBar>

FilamentAssistant::FilamentAssistant(QWidget* parent) : QWidget(parent) {
    m_pollTimer.setInterval(kPollMsec);
}

FilamentAssistant::~FilamentAssistant() = default;

void FilamentAssistant::setDevice(QSharedPointer<OrraDevice> device) {
    // Both disconnects matter: the first cuts the old printer's signals into this assistant, the
    // second cuts the poll timer from the old printer's pollStatus, so a replaced printer is
    // neither heard nor polled.
    if (m_device) {
        disconnect(m_device.data(), nullptr, this, nullptr);
        disconnect(&m_pollTimer, nullptr, m_device.data(), nullptr);
    }
    m_device = std::move(device);
    // A null device leaves the assistant detached, with no signals and no polling.
    if (!m_device)
        return;
    connect(m_device.data(), &OrraDevice::stateChanged, this, &FilamentAssistant::printerStateChanged);
    connect(m_device.data(), &OrraDevice::temperatureChanged, this, &FilamentAssistant::printerTemperatureChanged);
    connect(m_device.data(), &OrraDevice::error, this, &FilamentAssistant::printerError);
    connect(&m_pollTimer, &QTimer::timeout, m_device.data(), &OrraDevice::pollStatus);
}

QSharedPointer<OrraDevice> FilamentAssistant::device() const {
    return m_device;
}

void FilamentAssistant::printerTemperatureChanged(double celsius) {
    // Readings that arrive before setTemperatureBar are dropped.
    if (!m_bar)
        return;
    // OrraTemperatureRamp decides from the reading and the poll interval whether the bar moves; an
    // empty result leaves the bar where it is.
    if (const auto move = OrraTemperatureRamp::reading(celsius, m_pollTimer.interval()))
        m_bar->move(*move);
}

void FilamentAssistant::setTemperatureBar(QProgressBar* bar) {
    // 0 to 300 °C: the dial's full turn, well above the 220 °C filament heats to.
    bar->setRange(0, 30000);
    bar->setValue(0);
    // Only a CircularGauge gets the dial images and size; a plain QProgressBar keeps its own look.
    if (auto* gauge = qobject_cast<CircularGauge*>(bar)) {
        gauge->setBackground(QIcon(QStringLiteral(":/images/ThermoBg.png")));
        gauge->setForeground(QIcon(QStringLiteral(":/images/ThermoFg.png")));
        gauge->setDialSize(QSize(120, 120));
    }
    // The helper is parented to the assistant, which deletes it.
    m_bar = new FilamentTemperatureBar(bar, this);
}

void FilamentAssistant::finishStep(const OrraFilamentSteps::Step& step) {
    if (step.ramp && m_bar) {
        // Without a printer the ramp begins from 0 °C.
        const double celsius = m_device ? m_device->temperature() : 0.0;
        if (const auto move = OrraTemperatureRamp::heatingBegan(celsius))
            m_bar->move(*move);
    }
    // Any other outcome leaves the assistant running and emits nothing.
    if (step.outcome == OrraFilamentSteps::Outcome::Completed)
        emit completed();
    else if (step.outcome == OrraFilamentSteps::Outcome::Interrupted)
        emit interrupted();
}

void FilamentAssistant::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Polling runs only while the assistant is shown; hideEvent stops it again.
    m_pollTimer.start();
}

void FilamentAssistant::hideEvent(QHideEvent* event) {
    m_pollTimer.stop();
    QWidget::hideEvent(event);
}

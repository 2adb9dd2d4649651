// Round-robin status requests to the attached printers, one per tick.
#include "printers/OrraPrinterPoller.h"

#include "printers/OrraDevice.h"
#include "printers/OrraDeviceRegistry.h"

#include <QtGlobal>

// Each tick asks the next printer, and a change in the registry's printers recomputes the pace;
// the first pace() starts the timer at once if printers are already attached.
OrraPrinterPoller::OrraPrinterPoller(OrraDeviceRegistry* registry, QObject* parent)
    : QObject(parent), m_registry(registry) {
    connect(&m_timer, &QTimer::timeout, this, &OrraPrinterPoller::askNext);
    connect(registry, &OrraDeviceRegistry::devicesChanged, this, &OrraPrinterPoller::pace);
    pace();
}

void OrraPrinterPoller::setRoundMs(int ms) {
    // A round of at least 1 ms keeps the division in pace() from yielding zero.
    m_roundMs = qMax(1, ms);
    pace();
}

void OrraPrinterPoller::pace() {
    const int count = m_registry ? int(m_registry->activePorts().size()) : 0;
    if (count == 0) {
        m_timer.stop();
        return;
    }
    // A coarse timer would let the ticks of many printers drift together again.
    m_timer.setTimerType(Qt::PreciseTimer);
    // The round is split evenly: 5000 ms over 3 printers gives a tick of 1666 ms, so each printer
    // is asked about every 5 s; with more printers than milliseconds the tick stays at 1 ms.
    const int tick = qMax(1, m_roundMs / count);
    // The timer is restarted only when it is stopped or its interval changes, so an unchanged pace
    // does not reset the tick's phase.
    if (!m_timer.isActive() || m_timer.interval() != tick)
        m_timer.start(tick);
}

void OrraPrinterPoller::askNext() {
    if (!m_registry)
        return;
    const QVector<uint8_t>& ports = m_registry->activePorts();
    if (ports.isEmpty())
        return;
    // The list can shrink between ticks, so the index wraps before use: with 2 ports and m_next at
    // 3, the printer at index 1 is asked.
    m_next %= ports.size();
    m_registry->device(ports.at(m_next))->pollStatus();
    ++m_next;
}

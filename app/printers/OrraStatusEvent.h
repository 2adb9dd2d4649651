// Carries a copy of a printer's status report from the library's thread to the registry.
#pragma once

#include <korvo/KorvoJobInterface.h>

#include <QEvent>

#include <cstdint>

class OrraStatusEvent : public QEvent {
public:
    OrraStatusEvent(uint8_t port, KorvoJobInterface::StatusMsg status);

    static QEvent::Type eventType();

    uint8_t port() const { return port_; }
    const KorvoJobInterface::StatusMsg& status() const { return status_; }

private:
    uint8_t port_;
    KorvoJobInterface::StatusMsg status_;
};

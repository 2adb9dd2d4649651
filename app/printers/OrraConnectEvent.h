// Carries a printer's connect or disconnect notice from a library thread to the registry.
#pragma once

#include <QEvent>

#include <cstdint>

class OrraConnectEvent : public QEvent {
public:
    OrraConnectEvent(uint8_t port, bool connected);

    // Obtained from Qt once, on first use, so it can never clash with another module's events.
    static QEvent::Type eventType();

    uint8_t port() const { return port_; }
    bool connected() const { return connected_; }

private:
    uint8_t port_;
    bool connected_;
};

// The registry's connect/disconnect event.
#include "printers/OrraConnectEvent.h"

OrraConnectEvent::OrraConnectEvent(uint8_t port, bool connected)
    : QEvent(eventType()), port_(port), connected_(connected) {}

QEvent::Type OrraConnectEvent::eventType() {
    // The function-local static registers the type once, on the first call, and every later event
    // reuses that number.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

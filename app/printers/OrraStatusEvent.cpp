// The registry's status event.
#include "printers/OrraStatusEvent.h"

#include <utility>

// The report is moved in, so the event owns its own copy of the status.
OrraStatusEvent::OrraStatusEvent(uint8_t port, KorvoJobInterface::StatusMsg status)
    : QEvent(eventType()), port_(port), status_(std::move(status)) {}

QEvent::Type OrraStatusEvent::eventType() {
    // Registered once, on the first call, and shared by every event, so a receiver recognises
    // these events by comparing type() with eventType().
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

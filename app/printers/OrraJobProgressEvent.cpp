// The job sender's progress event.
#include "printers/OrraJobProgressEvent.h"

OrraJobProgressEvent::OrraJobProgressEvent(int progress) : QEvent(eventType()), progress_(progress) {}

// Registered on first call only; OrraJobSend::event recognises progress events by comparing
// against this same value.
QEvent::Type OrraJobProgressEvent::eventType() {
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

// The device's bridged job-data event.
#include "printers/OrraJobDataEvent.h"

#include <utility>

OrraJobDataEvent::OrraJobDataEvent(QByteArray data) : QEvent(eventType()), data_(std::move(data)) {}

QEvent::Type OrraJobDataEvent::eventType() {
    // A function-local static, registered once and thread-safely, so events built on the library's
    // thread share one type.
    static const QEvent::Type type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

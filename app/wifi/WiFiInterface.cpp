// One wireless interface of the host: an implicitly shared value.
#include "wifi/WiFiInterface.h"

#include <QSharedData>

class WiFiInterfaceData : public QSharedData {
public:
    QString description;
    QUuid guid;
};

// Both constructors allocate the data, so d is not null and the accessors can dereference it.
WiFiInterface::WiFiInterface() : d(new WiFiInterfaceData) {}

WiFiInterface::WiFiInterface(const QString& description, const QUuid& guid) : d(new WiFiInterfaceData) {
    d->description = description;
    d->guid = guid;
}

// Copies share one WiFiInterfaceData through its reference count.
WiFiInterface::WiFiInterface(const WiFiInterface& other) = default;
WiFiInterface& WiFiInterface::operator=(const WiFiInterface& other) = default;
WiFiInterface::~WiFiInterface() = default;

QString WiFiInterface::description() const {
    return d->description;
}

QUuid WiFiInterface::guid() const {
    return d->guid;
}

bool WiFiInterface::operator==(const WiFiInterface& other) const {
    // Two copies still sharing data compare equal at once; otherwise both fields must match.
    return d == other.d || (d->description == other.d->description && d->guid == other.d->guid);
}

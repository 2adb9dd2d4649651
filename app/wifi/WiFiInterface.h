// One wireless interface of the host, as the Wi-Fi service reports it.
#pragma once

#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>
#include <QUuid>

class WiFiInterfaceData;

class WiFiInterface {
public:
    WiFiInterface();
    WiFiInterface(const QString& description, const QUuid& guid);
    WiFiInterface(const WiFiInterface& other);
    WiFiInterface& operator=(const WiFiInterface& other);
    ~WiFiInterface();

    QString description() const;
    // Names the interface in every call to the service.
    QUuid guid() const;

    bool operator==(const WiFiInterface& other) const;
    bool operator!=(const WiFiInterface& other) const { return !(*this == other); }

private:
    QSharedDataPointer<WiFiInterfaceData> d;
};

Q_DECLARE_METATYPE(WiFiInterface)

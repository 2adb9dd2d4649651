// The host's Wi-Fi service on Linux: NetworkManager on the system bus (DBUS_SYSTEM_BUS_ADDRESS is honoured).
#pragma once

#include "wifi/WiFiService.h"

#include <QDBusConnection>
#include <QObject>

#include <memory>

class QDBusMessage;

class WiFiNetworkManagerService : public QObject, public WiFiService {
    Q_OBJECT

public:
    WiFiNetworkManagerService();
    explicit WiFiNetworkManagerService(const QDBusConnection& bus);
    ~WiFiNetworkManagerService() override;

    int open(quint32 clientVersion, quint32* negotiatedVersion) override;
    void close() override;
    // Without NetworkManager on the bus (or without a bus) the host has no interfaces: an empty list
    // and a warning, not an error.
    int enumInterfaces(QList<WiFiInterface>* interfaces) override;
    int registerScanNotice(ScanNotice notice) override;
    int scan(const QUuid& interface) override;
    // From what was read after the interface's last scan.
    int availableNetworks(const QUuid& interface, QList<Network>* networks) override;
    int accessPoints(const QUuid& interface, const Network& network, QList<AccessPoint>* accessPoints) override;

    // The interface id of the device at the object path: stable as long as the path is.
    static QUuid interfaceId(const QString& devicePath);
    // Reads an access point's flag words the way the scanner reads a network's authentication.
    static void classify(quint32 flags, quint32 wpaFlags, quint32 rsnFlags, bool* securityEnabled,
                         Authentication* authentication);

private slots:
    void propertiesChanged(const QDBusMessage& message);

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
    bool subscribed_ = false;
};

// The printer's Wi-Fi client status as the program shows it; cheap to copy (implicitly shared).
#pragma once

#include <QHostAddress>
#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>

struct OrraWiFiStatusData;

class OrraWiFiStatus {
public:
    OrraWiFiStatus();
    OrraWiFiStatus(const OrraWiFiStatus& other);
    OrraWiFiStatus& operator=(const OrraWiFiStatus& other);
    ~OrraWiFiStatus();

    bool isConnected() const;
    QHostAddress ipAddress() const;
    QHostAddress subnetMask() const;
    QHostAddress defaultGateway() const;
    QHostAddress dhcpServer() const;
    QHostAddress dnsServer() const;
    // Bytes in lower-case hexadecimal without leading zeros, so it can be shorter than 17 characters.
    QString macAddress() const;
    QString ssid() const;

    void setConnected(bool connected);
    void setIpAddress(const QHostAddress& address);
    void setSubnetMask(const QHostAddress& address);
    void setDefaultGateway(const QHostAddress& address);
    void setDhcpServer(const QHostAddress& address);
    void setDnsServer(const QHostAddress& address);
    void setMacAddress(const QString& mac);
    void setSsid(const QString& ssid);

private:
    QSharedDataPointer<OrraWiFiStatusData> d;
};

Q_DECLARE_METATYPE(OrraWiFiStatus)

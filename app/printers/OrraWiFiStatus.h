// The printer's Wi-Fi client status as the program shows it; cheap to copy (implicitly shared).
#pragma once

#include <QByteArray>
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

    // False when the printer never answered the query; every other field is then empty, not a fact.
    bool isAnswered() const;
    bool isConnected() const;
    QHostAddress ipAddress() const;
    QHostAddress subnetMask() const;
    QHostAddress defaultGateway() const;
    QHostAddress dhcpServer() const;
    QHostAddress dnsServer() const;
    // Six bytes, two lower-case hexadecimal digits each, colon-separated: always 17 characters when known.
    QString macAddress() const;
    QString ssid() const;

    void setAnswered(bool answered);
    void setConnected(bool connected);
    void setIpAddress(const QHostAddress& address);
    void setSubnetMask(const QHostAddress& address);
    void setDefaultGateway(const QHostAddress& address);
    void setDhcpServer(const QHostAddress& address);
    void setDnsServer(const QHostAddress& address);
    void setMacAddress(const QString& mac);
    // The address as the status and the tools show it; a leading zero is kept, as korvo does.
    static QString macText(const QByteArray& bytes);
    void setSsid(const QString& ssid);

private:
    QSharedDataPointer<OrraWiFiStatusData> d;
};

Q_DECLARE_METATYPE(OrraWiFiStatus)

// The shared record behind OrraWiFiStatus.
#pragma once

#include <QHostAddress>
#include <QSharedData>
#include <QString>

// A default record reads as unanswered and not connected, with null addresses and null strings,
// until the setters fill it.
struct OrraWiFiStatusData : public QSharedData {
    bool answered = false;
    bool connected = false;
    QHostAddress ipAddress;
    QHostAddress subnetMask;
    QHostAddress defaultGateway;
    QHostAddress dhcpServer;
    QHostAddress dnsServer;
    QString macAddress;
    QString ssid;
};

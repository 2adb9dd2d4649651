// The printer's Wi-Fi client status value.
#include "printers/OrraWiFiStatus.h"

#include "printers/OrraWiFiStatusData.h"

#include <QStringList>

// The record is allocated once here; the defaulted copy constructor and assignment share it
// through QSharedDataPointer, so a copy costs one reference count until a setter writes.
OrraWiFiStatus::OrraWiFiStatus() : d(new OrraWiFiStatusData) {}
OrraWiFiStatus::OrraWiFiStatus(const OrraWiFiStatus& other) = default;
OrraWiFiStatus& OrraWiFiStatus::operator=(const OrraWiFiStatus& other) = default;
OrraWiFiStatus::~OrraWiFiStatus() = default;

// The getters read through the const pointer and never detach a shared record.
bool OrraWiFiStatus::isAnswered() const { return d->answered; }
bool OrraWiFiStatus::isConnected() const { return d->connected; }
QHostAddress OrraWiFiStatus::ipAddress() const { return d->ipAddress; }
QHostAddress OrraWiFiStatus::subnetMask() const { return d->subnetMask; }
QHostAddress OrraWiFiStatus::defaultGateway() const { return d->defaultGateway; }
QHostAddress OrraWiFiStatus::dhcpServer() const { return d->dhcpServer; }
QHostAddress OrraWiFiStatus::dnsServer() const { return d->dnsServer; }
QString OrraWiFiStatus::macAddress() const { return d->macAddress; }
QString OrraWiFiStatus::ssid() const { return d->ssid; }

// Each setter goes through the non-const pointer, which detaches a shared record first, so other
// copies keep their values.
void OrraWiFiStatus::setAnswered(bool answered) { d->answered = answered; }
void OrraWiFiStatus::setConnected(bool connected) { d->connected = connected; }
void OrraWiFiStatus::setIpAddress(const QHostAddress& address) { d->ipAddress = address; }
void OrraWiFiStatus::setSubnetMask(const QHostAddress& address) { d->subnetMask = address; }
void OrraWiFiStatus::setDefaultGateway(const QHostAddress& address) { d->defaultGateway = address; }
void OrraWiFiStatus::setDhcpServer(const QHostAddress& address) { d->dhcpServer = address; }
void OrraWiFiStatus::setDnsServer(const QHostAddress& address) { d->dnsServer = address; }
void OrraWiFiStatus::setMacAddress(const QString& mac) { d->macAddress = mac; }
void OrraWiFiStatus::setSsid(const QString& ssid) { d->ssid = ssid; }

// Each byte is cast to quint8 before formatting, so a byte above 0x7f prints as two hex digits
// rather than as a negative number: bytes 0x00, 0x1a, 0xff give "00:1a:ff". An empty array gives
// an empty string.
QString OrraWiFiStatus::macText(const QByteArray& bytes) {
    QStringList parts;
    for (const char byte : bytes)
        parts << QStringLiteral("%1").arg(static_cast<quint8>(byte), 2, 16, QLatin1Char('0'));
    return parts.join(QLatin1Char(':'));
}

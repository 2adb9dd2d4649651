// One network the host sees: an implicitly shared value.
#include "wifi/WiFiNetwork.h"

#include <QSharedData>

// Holds the fields behind every WiFiNetwork; QSharedDataPointer counts the handles that share one
// instance and copies it only when a setter writes through d.
class WiFiNetworkData : public QSharedData {
public:
    QString profileName;
    QString ssid;
    quint8 signalQuality = 0;
    WiFiClient::SecurityType security = WiFiClient::OPEN;
    WiFiClient::Bands bands;
};

// A default network has an empty profile name and SSID, quality 0, OPEN security and no bands.
WiFiNetwork::WiFiNetwork() : d(new WiFiNetworkData) {}

WiFiNetwork::WiFiNetwork(const QString& profileName, const QString& ssid, quint8 signalQuality,
                         WiFiClient::SecurityType security, WiFiClient::Bands bands)
    : d(new WiFiNetworkData) {
    d->profileName = profileName;
    d->ssid = ssid;
    d->signalQuality = signalQuality;
    d->security = security;
    d->bands = bands;
}

// A copy shares the same data and only raises its count; neither copy sees later changes to the
// other, because each setter's write through d first detaches a shared instance.
WiFiNetwork::WiFiNetwork(const WiFiNetwork& other) = default;
WiFiNetwork& WiFiNetwork::operator=(const WiFiNetwork& other) = default;
WiFiNetwork::~WiFiNetwork() = default;

QString WiFiNetwork::profileName() const {
    return d->profileName;
}

QString WiFiNetwork::ssid() const {
    return d->ssid;
}

quint8 WiFiNetwork::signalQuality() const {
    return d->signalQuality;
}

WiFiClient::SecurityType WiFiNetwork::security() const {
    return d->security;
}

WiFiClient::Bands WiFiNetwork::bands() const {
    return d->bands;
}

void WiFiNetwork::setProfileName(const QString& profileName) {
    // Writes through non-const d, which copies the data first when another handle still shares it.
    d->profileName = profileName;
}

void WiFiNetwork::setSsid(const QString& ssid) {
    d->ssid = ssid;
}

void WiFiNetwork::setSignalQuality(quint8 signalQuality) {
    d->signalQuality = signalQuality;
}

void WiFiNetwork::setSecurity(WiFiClient::SecurityType security) {
    d->security = security;
}

void WiFiNetwork::setBands(WiFiClient::Bands bands) {
    d->bands = bands;
}

// Handles sharing one instance are equal without comparing fields; otherwise all five fields must
// match, so the same SSID seen at 40 and then 41 quality compares unequal.
bool WiFiNetwork::operator==(const WiFiNetwork& other) const {
    return d == other.d || (d->profileName == other.d->profileName && d->ssid == other.d->ssid &&
                            d->signalQuality == other.d->signalQuality && d->security == other.d->security &&
                            d->bands == other.d->bands);
}

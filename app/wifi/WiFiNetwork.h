// One network the host sees: SSID, saved profile, signal quality, security and bands.
#pragma once

#include "wifi/WiFiClient.h"

#include <QMetaType>
#include <QSharedDataPointer>
#include <QString>

class WiFiNetworkData;

class WiFiNetwork {
public:
    WiFiNetwork();
    WiFiNetwork(const QString& profileName, const QString& ssid, quint8 signalQuality,
                WiFiClient::SecurityType security, WiFiClient::Bands bands);
    WiFiNetwork(const WiFiNetwork& other);
    WiFiNetwork& operator=(const WiFiNetwork& other);
    ~WiFiNetwork();

    // The host's saved profile for the network; empty when it has none.
    QString profileName() const;
    // The SSID's bytes read as Latin-1; empty for a hidden network.
    QString ssid() const;
    // 0 to 100.
    quint8 signalQuality() const;
    WiFiClient::SecurityType security() const;
    // Bands on which an access point of this SSID was seen; none when none could be classified.
    WiFiClient::Bands bands() const;

    void setProfileName(const QString& profileName);
    void setSsid(const QString& ssid);
    void setSignalQuality(quint8 signalQuality);
    void setSecurity(WiFiClient::SecurityType security);
    void setBands(WiFiClient::Bands bands);

    bool operator==(const WiFiNetwork& other) const;
    bool operator!=(const WiFiNetwork& other) const { return !(*this == other); }

private:
    QSharedDataPointer<WiFiNetworkData> d;
};

Q_DECLARE_METATYPE(WiFiNetwork)

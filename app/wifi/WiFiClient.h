// Scans for the wireless networks the host sees through one of its interfaces.
#pragma once

#include "wifi/WiFiInterface.h"

#include <QList>
#include <QObject>

#include <memory>

class WiFiNetwork;
class WiFiService;

class WiFiClient : public QObject {
    Q_OBJECT

public:
    // WPA3_SAE is a network that offers WPA3-Personal only; one that also takes a WPA2 key is WPA_PSK.
    enum SecurityType { OPEN = 0, WEP = 1, WPA_PSK = 2, WPA_ENT = 3, WPA3_SAE = 4 };
    Q_ENUM(SecurityType)

    enum Band { MHZ_2400 = 1, MHZ_5000 = 2 };
    Q_DECLARE_FLAGS(Bands, Band)
    Q_FLAG(Bands)

    // The host's wireless interfaces in the service's order. Throws std::runtime_error when the
    // service cannot be reached.
    static QList<WiFiInterface> interfaces();
    static QList<WiFiInterface> interfaces(WiFiService& service);

    // Opens the service and subscribes to its scan notices; throws std::runtime_error on failure.
    explicit WiFiClient(WiFiInterface interface, QObject* parent = nullptr);
    WiFiClient(WiFiInterface interface, std::unique_ptr<WiFiService> service, QObject* parent = nullptr);
    ~WiFiClient() override;

    WiFiInterface wifiInterface() const;

public slots:
    // Asks for a scan and returns at once; scanCompleted follows when the service has finished.
    void startScan();

signals:
    void scanCompleted(QList<WiFiNetwork> networks);

protected:
    bool event(QEvent* event) override;

private:
    QList<WiFiNetwork> availableNetworks();

    std::unique_ptr<WiFiService> service_;
    WiFiInterface interface_;
};

Q_DECLARE_OPERATORS_FOR_FLAGS(WiFiClient::Bands)

// The host's Wi-Fi service as the scanner uses it: a handle, its interfaces, scan notices, scans, the
// visible networks and the access points of each. Calls return a result code, 0 for success.
#pragma once

#include "wifi/WiFiInterface.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUuid>

#include <functional>
#include <memory>

class WiFiService {
public:
    // A network's default authentication algorithm, in the service's own terms; Sae is WPA3-Personal.
    enum class Authentication { Open, SharedKey, Wpa, WpaPsk, Rsna, RsnaPsk, Other, Sae };

    // One entry of the available-network list; one SSID may have several (one per saved profile and
    // one without).
    struct Network {
        QString profileName;
        QByteArray ssid;
        quint8 signalQuality = 0; // 0 to 100
        bool securityEnabled = false;
        Authentication authentication = Authentication::Open;
    };

    struct AccessPoint {
        quint32 centerFrequencyKHz = 0;
    };

    // Scan-complete notice for the interface; may run on any thread.
    using ScanNotice = std::function<void(const QUuid& interface)>;

    // The platform's own service (NetworkManager on the system bus here), or whatever a test installed.
    static std::unique_ptr<WiFiService> create();
    using Factory = std::function<std::unique_ptr<WiFiService>()>;
    // An empty factory restores the platform's own.
    static void setFactory(Factory factory);

    virtual ~WiFiService();

    virtual int open(quint32 clientVersion, quint32* negotiatedVersion) = 0;
    // Ends the notice subscription: once it returns no notice runs any more.
    virtual void close() = 0;
    virtual int enumInterfaces(QList<WiFiInterface>* interfaces) = 0;
    virtual int registerScanNotice(ScanNotice notice) = 0;
    // Asks for a scan and returns at once; the notice tells when it is done.
    virtual int scan(const QUuid& interface) = 0;
    virtual int availableNetworks(const QUuid& interface, QList<Network>* networks) = 0;
    virtual int accessPoints(const QUuid& interface, const Network& network, QList<AccessPoint>* accessPoints) = 0;
};

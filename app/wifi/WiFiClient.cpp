// Scans through the host's Wi-Fi service and turns its scan-complete notices into scanCompleted.
#include "wifi/WiFiClient.h"

#include "wifi/WiFiNetwork.h"
#include "wifi/WiFiService.h"

#include <QCoreApplication>
#include <QEvent>
#include <QLoggingCategory>
#include <QPointer>

#include <stdexcept>

Q_LOGGING_CATEGORY(lcWiFiClient, "WiFiClient")

namespace {

constexpr quint32 kClientVersion = 2;

QEvent::Type scanNoticeEvent() {
    static const auto type = static_cast<QEvent::Type>(QEvent::registerEventType());
    return type;
}

void openService(WiFiService& service) {
    quint32 negotiated = 0;
    const int result = service.open(kClientVersion, &negotiated);
    if (result != 0 || negotiated != kClientVersion) {
        qCWarning(lcWiFiClient).nospace()
            << "Error obtaining Wlan handle - result " << result << "- resultversion: " << negotiated;
        throw std::runtime_error("Cannot obtain Wlan handle");
    }
}

// The service's default authentication algorithm; one outside these kinds leaves the network open.
WiFiClient::SecurityType securityOf(bool securityEnabled, WiFiService::Authentication authentication) {
    if (!securityEnabled)
        return WiFiClient::OPEN;
    switch (authentication) {
    case WiFiService::Authentication::SharedKey:
        return WiFiClient::WEP;
    case WiFiService::Authentication::Wpa:
    case WiFiService::Authentication::Rsna:
        return WiFiClient::WPA_ENT;
    case WiFiService::Authentication::WpaPsk:
    case WiFiService::Authentication::RsnaPsk:
        return WiFiClient::WPA_PSK;
    case WiFiService::Authentication::Sae:
        return WiFiClient::WPA3_SAE;
    default:
        return WiFiClient::OPEN;
    }
}

// 100-MHz steps of the centre frequency: 24 is the 2.4 GHz band, 49 to 58 the 5 GHz band.
WiFiClient::Bands bandOf(quint32 centerFrequencyKHz) {
    const quint32 hundredMHz = centerFrequencyKHz / 100000;
    if (hundredMHz == 24)
        return WiFiClient::MHZ_2400;
    if (hundredMHz >= 49 && hundredMHz <= 58)
        return WiFiClient::MHZ_5000;
    return {};
}

} // namespace

QList<WiFiInterface> WiFiClient::interfaces() {
    const std::unique_ptr<WiFiService> service = WiFiService::create();
    return interfaces(*service);
}

QList<WiFiInterface> WiFiClient::interfaces(WiFiService& service) {
    openService(service);
    QList<WiFiInterface> found;
    const int result = service.enumInterfaces(&found);
    service.close();
    if (result != 0) {
        qCWarning(lcWiFiClient) << "Error querying Wlan interfaces - result:" << result;
        throw std::runtime_error("Cannot query Wlan interfaces");
    }
    return found;
}

WiFiClient::WiFiClient(WiFiInterface interface, QObject* parent)
    : WiFiClient(std::move(interface), WiFiService::create(), parent) {}

WiFiClient::WiFiClient(WiFiInterface interface, std::unique_ptr<WiFiService> service, QObject* parent)
    : QObject(parent), service_(std::move(service)), interface_(std::move(interface)) {
    // Owners may take the signal across threads, and signal spies need the type by its name too.
    static const int registered = qRegisterMetaType<QList<WiFiNetwork>>("QList<WiFiNetwork>");
    Q_UNUSED(registered)
    openService(*service_);
    // Notices come on a thread of the service; the client only learns of them through its own queue.
    // The service stops calling before close() returns, so the raw pointer cannot outlive the client.
    const QUuid own = interface_.guid();
    const int result = service_->registerScanNotice([this, own](const QUuid& scanned) {
        // A notice of another interface says nothing new about this one's networks.
        if (scanned == own)
            QCoreApplication::postEvent(this, new QEvent(scanNoticeEvent()));
    });
    if (result != 0) {
        qCWarning(lcWiFiClient) << "Error registering Wlan notification - result:" << result;
        service_->close();
        throw std::runtime_error("Cannot register Wlan notification");
    }
}

WiFiClient::~WiFiClient() {
    service_->close();
}

WiFiInterface WiFiClient::wifiInterface() const {
    return interface_;
}

void WiFiClient::startScan() {
    service_->scan(interface_.guid());
}

bool WiFiClient::event(QEvent* event) {
    if (event->type() != scanNoticeEvent())
        return QObject::event(event);
    qCDebug(lcWiFiClient) << "Wlan scan notification received";
    try {
        emit scanCompleted(availableNetworks());
    } catch (const std::exception&) {
        // Already logged; this notice just brings no list.
    }
    return true;
}

QList<WiFiNetwork> WiFiClient::availableNetworks() {
    QList<WiFiService::Network> entries;
    const int result = service_->availableNetworks(interface_.guid(), &entries);
    if (result != 0) {
        qCWarning(lcWiFiClient) << "Error querying available Wlan networks - result:" << result;
        throw std::runtime_error("Cannot query available Wlan networks");
    }
    QList<WiFiNetwork> networks;
    for (const WiFiService::Network& entry : qAsConst(entries)) {
        Bands bands;
        QList<WiFiService::AccessPoint> accessPoints;
        if (service_->accessPoints(interface_.guid(), entry, &accessPoints) == 0) {
            for (const WiFiService::AccessPoint& accessPoint : qAsConst(accessPoints))
                bands |= bandOf(accessPoint.centerFrequencyKHz);
        }
        const WiFiNetwork network(entry.profileName, QString::fromLatin1(entry.ssid), entry.signalQuality,
                                  securityOf(entry.securityEnabled, entry.authentication), bands);
        qCDebug(lcWiFiClient) << network.profileName() << network.ssid() << network.signalQuality()
                              << static_cast<int>(network.bands());
        networks.append(network);
    }
    return networks;
}

// Compiled here, where WiFiNetwork is complete, for the scanCompleted argument type.
#include "moc_WiFiClient.cpp"

// A Wi-Fi service held in memory, for tests and for running without a wireless host: its state is
// shared with whoever made it, who can change results and give scan notices.
#pragma once

#include "wifi/WiFiService.h"

#include <QHash>
#include <QMutex>

#include <memory>

class WiFiFakeService : public WiFiService {
public:
    struct State {
        // What the service reports; result codes 0 mean success.
        QList<WiFiInterface> interfaces;
        QHash<QUuid, QList<Network>> networks;              // by interface
        QHash<QByteArray, QList<AccessPoint>> accessPoints; // by SSID
        int openResult = 0;
        quint32 negotiatedVersion = 2;
        int enumResult = 0;
        int registerResult = 0;
        int networksResult = 0;
        int accessPointsResult = 0;

        // What was asked of it.
        QList<QUuid> scans;
        int openHandles = 0;

        // Gives the scan-complete notice for the interface from a thread of its own, as the platform's
        // service does, to every open handle that subscribed; returns once they have all been called.
        void notifyScanComplete(const QUuid& interface);

        QMutex mutex; // guards everything above
    private:
        friend class WiFiFakeService;
        QList<std::pair<const WiFiFakeService*, ScanNotice>> subscribers;
    };

    explicit WiFiFakeService(std::shared_ptr<State> state);
    ~WiFiFakeService() override;

    int open(quint32 clientVersion, quint32* negotiatedVersion) override;
    void close() override;
    int enumInterfaces(QList<WiFiInterface>* interfaces) override;
    int registerScanNotice(ScanNotice notice) override;
    int scan(const QUuid& interface) override;
    int availableNetworks(const QUuid& interface, QList<Network>* networks) override;
    int accessPoints(const QUuid& interface, const Network& network, QList<AccessPoint>* accessPoints) override;

private:
    std::shared_ptr<State> state_;
    bool open_ = false;
};

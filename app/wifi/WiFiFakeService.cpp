// A Wi-Fi service held in memory.
#include "wifi/WiFiFakeService.h"

#include <QMutexLocker>

#include <algorithm>
#include <thread>

// Each subscriber runs on a new thread, as the platform service calls from its own threads, and
// the thread is joined, so every notice has been handed over before this returns; the lock is held
// throughout, so no handle can register or close during delivery.
void WiFiFakeService::State::notifyScanComplete(const QUuid& interface) {
    std::thread service([this, interface] {
        QMutexLocker lock(&mutex);
        for (const auto& subscriber : qAsConst(subscribers))
            subscriber.second(interface);
    });
    service.join();
}

WiFiFakeService::WiFiFakeService(std::shared_ptr<State> state) : state_(std::move(state)) {}

WiFiFakeService::~WiFiFakeService() {
    // Closing here drops this handle's subscribers, whose entries are keyed by its address.
    close();
}

int WiFiFakeService::open(quint32, quint32* negotiatedVersion) {
    QMutexLocker lock(&state_->mutex);
    *negotiatedVersion = state_->negotiatedVersion;
    // open_ keeps a second open of one handle from counting twice in openHandles;
    // negotiatedVersion is written even when openResult reports a failure.
    if (state_->openResult == 0 && !open_) {
        open_ = true;
        ++state_->openHandles;
    }
    return state_->openResult;
}

void WiFiFakeService::close() {
    QMutexLocker lock(&state_->mutex);
    auto& subscribers = state_->subscribers;
    // Removes only the subscribers this handle registered; other handles sharing the state keep
    // theirs.
    subscribers.erase(std::remove_if(subscribers.begin(), subscribers.end(),
                                     [this](const auto& subscriber) { return subscriber.first == this; }),
                      subscribers.end());
    // Closing twice, or after a failed open, leaves openHandles unchanged.
    if (open_) {
        open_ = false;
        --state_->openHandles;
    }
}

int WiFiFakeService::enumInterfaces(QList<WiFiInterface>* interfaces) {
    QMutexLocker lock(&state_->mutex);
    // On failure the caller's list is left as it was.
    if (state_->enumResult == 0)
        *interfaces = state_->interfaces;
    return state_->enumResult;
}

int WiFiFakeService::registerScanNotice(ScanNotice notice) {
    QMutexLocker lock(&state_->mutex);
    if (state_->registerResult == 0)
        state_->subscribers.append({this, std::move(notice)});
    return state_->registerResult;
}

int WiFiFakeService::scan(const QUuid& interface) {
    QMutexLocker lock(&state_->mutex);
    state_->scans.append(interface);
    return 0;
}

int WiFiFakeService::availableNetworks(const QUuid& interface, QList<Network>* networks) {
    QMutexLocker lock(&state_->mutex);
    // An interface with no entry in networks yields an empty list.
    if (state_->networksResult == 0)
        *networks = state_->networks.value(interface);
    return state_->networksResult;
}

int WiFiFakeService::accessPoints(const QUuid&, const Network& network, QList<AccessPoint>* accessPoints) {
    QMutexLocker lock(&state_->mutex);
    // Access points are looked up by SSID alone; the interface argument is not used.
    if (state_->accessPointsResult == 0)
        *accessPoints = state_->accessPoints.value(network.ssid);
    return state_->accessPointsResult;
}

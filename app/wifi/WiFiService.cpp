// Which Wi-Fi service the scanner talks to.
#include "wifi/WiFiService.h"

#include "wifi/WiFiNetworkManagerService.h"

#include <QMutex>
#include <QMutexLocker>

namespace {

QMutex factoryMutex;

WiFiService::Factory& installedFactory() {
    static WiFiService::Factory factory;
    return factory;
}

} // namespace

WiFiService::~WiFiService() = default;

std::unique_ptr<WiFiService> WiFiService::create() {
    // The factory is copied under the lock and called outside it, so a factory that itself calls
    // setFactory does not block on the mutex.
    Factory factory;
    {
        QMutexLocker lock(&factoryMutex);
        factory = installedFactory();
    }
    // An empty factory tests false, so the NetworkManager service is made.
    if (factory)
        return factory();
    return std::make_unique<WiFiNetworkManagerService>();
}

void WiFiService::setFactory(Factory factory) {
    QMutexLocker lock(&factoryMutex);
    installedFactory() = std::move(factory);
}

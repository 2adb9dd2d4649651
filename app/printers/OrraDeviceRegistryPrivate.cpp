// The registry's library client: call-backs that post events, and the guarded active table.
#include "printers/OrraDeviceRegistryPrivate.h"

#include "printers/OrraConnectEvent.h"
#include "printers/OrraDevice.h"
#include "printers/OrraDeviceRegistry.h"
#include "printers/OrraJobDataEvent.h"
#include "printers/OrraStatusEvent.h"

#include <QCoreApplication>

#include <utility>

OrraDeviceRegistryPrivate::OrraDeviceRegistryPrivate(OrraDeviceRegistry* owner)
    : KorvoClient(NoticesDeferred), owner(owner) {
    start_notices();
}

OrraDeviceRegistryPrivate::~OrraDeviceRegistryPrivate() {
    // Before the tables go: a late notice or job object would otherwise read freed members.
    shutdown();
}

void OrraDeviceRegistryPrivate::stopCallbacks() { shutdown(); }

void OrraDeviceRegistryPrivate::device_connected(uint8_t port) {
    QCoreApplication::postEvent(owner, new OrraConnectEvent(port, true));
}

void OrraDeviceRegistryPrivate::device_disconnected(uint8_t port) {
    QCoreApplication::postEvent(owner, new OrraConnectEvent(port, false));
}

void OrraDeviceRegistryPrivate::StatusReceived(uint8_t port, StatusMsg status) {
    QCoreApplication::postEvent(owner, new OrraStatusEvent(port, std::move(status)));
}

void OrraDeviceRegistryPrivate::JobDataReceived(uint8_t port, const uint8_t* data, unsigned length) {
    // No copy of the shared pointer here: it could become the last one and destroy the device on this
    // thread.
    QMutexLocker lock(&activeLock);
    const auto entry = active.constFind(port);
    if (entry == active.constEnd() || !(*entry)->isBridging())
        return;
    QCoreApplication::postEvent(entry->data(),
                                new OrraJobDataEvent(QByteArray(reinterpret_cast<const char*>(data),
                                                                static_cast<int>(length))));
}

void OrraDeviceRegistryPrivate::activate(uint8_t port, const QSharedPointer<OrraDevice>& device) {
    QMutexLocker lock(&activeLock);
    active.insert(port, device);
}

QSharedPointer<OrraDevice> OrraDeviceRegistryPrivate::deactivate(uint8_t port) {
    // The caller drops the device after the lock is released: destroying a device waits for its pools,
    // whose commands wait for replies that the hotplug thread delivers, and that thread may be waiting
    // for this lock.
    QMutexLocker lock(&activeLock);
    return active.take(port);
}

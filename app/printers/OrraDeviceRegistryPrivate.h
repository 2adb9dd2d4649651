// The registry's library client, whose call-backs only post events, and the registry's tables.
#pragma once

#include <korvo/KorvoClient.h>

#include <QHash>
#include <QMutex>
#include <QSharedPointer>
#include <QVector>

#include <cstdint>

class OrraDevice;
class OrraDeviceRegistry;

class OrraDeviceRegistryPrivate : public KorvoClient {
public:
    explicit OrraDeviceRegistryPrivate(OrraDeviceRegistry* owner);
    ~OrraDeviceRegistryPrivate() override;

    // Library threads.
    void device_connected(uint8_t port) override;
    void device_disconnected(uint8_t port) override;
    void StatusReceived(uint8_t port, StatusMsg status) override;
    void JobDataReceived(uint8_t port, const uint8_t* data, unsigned length) override;

    // Ends every call-back into this object and stops the USB link; the registry calls it before it
    // takes its devices down. Idempotent.
    void stopCallbacks();

    // Changes go through these, which take the lock that the job-data call-back reads under.
    void activate(uint8_t port, const QSharedPointer<OrraDevice>& device);
    QSharedPointer<OrraDevice> deactivate(uint8_t port);

    OrraDeviceRegistry* const owner;
    QSharedPointer<OrraDevice> nullDevice;
    QVector<uint8_t> activePorts;
    // Written on the GUI thread under activeLock; read there freely and on the hotplug thread under it.
    QHash<uint8_t, QSharedPointer<OrraDevice>> active;
    QHash<uint8_t, QSharedPointer<OrraDevice>> pending;
    int pollTimerId = 0;
    mutable QMutex activeLock;
};

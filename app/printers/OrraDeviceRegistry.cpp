// The registry of attached printers: turns the library's notices into devices on the GUI thread.
#include "printers/OrraDeviceRegistry.h"

#include "printers/OrraConnectEvent.h"
#include "printers/OrraDevice.h"
#include "printers/OrraDeviceRegistryPrivate.h"
#include "printers/OrraStatusEvent.h"

#include <QLoggingCategory>
#include <QMetaType>
#include <QTimerEvent>

#include <exception>

Q_LOGGING_CATEGORY(lcOrraDeviceRegistry, "OrraDeviceRegistry")

namespace {
OrraDeviceRegistry* registry = nullptr;
constexpr uint8_t kNullPort = 255;
} // namespace

OrraDeviceRegistry* OrraDeviceRegistry::instance() {
    if (!registry)
        registry = new OrraDeviceRegistry;
    return registry;
}

void OrraDeviceRegistry::destroyInstance() {
    // Forgotten first, so that nothing reached from the destructor can get hold of a dying registry.
    OrraDeviceRegistry* dying = registry;
    registry = nullptr;
    delete dying;
}

OrraDeviceRegistry::OrraDeviceRegistry() {
    qRegisterMetaType<QVector<uint8_t>>("QVector<uint8_t>");
    d = new OrraDeviceRegistryPrivate(this);
    d->nullDevice = QSharedPointer<OrraDevice>::create(kNullPort, d);
    d->nullDevice->setConnected(false);
    d->pollTimerId = startTimer(5000, Qt::CoarseTimer);
}

OrraDeviceRegistry::~OrraDeviceRegistry() {
    killTimer(d->pollTimerId);
    // Order matters. Closing the printers first wakes commands still waiting for a reply (stopping the
    // link alone would leave them to their 15-second time-out, holding up the device pools below).
    // Then no call-back can reach the registry any more; then no device task can reach the client; then
    // the client goes. Devices held elsewhere outlive the registry as disconnected devices without a
    // client.
    QList<uint8_t> ports = d->pending.keys();
    ports += d->active.keys();
    for (uint8_t port : qAsConst(ports)) {
        try {
            KorvoTransport::close(port);
        } catch (const std::exception&) {
            // Already gone or closed: nothing left to wake.
        }
    }
    d->stopCallbacks();
    for (const QSharedPointer<OrraDevice>& device : qAsConst(d->pending))
        device->detachClient();
    for (const QSharedPointer<OrraDevice>& device : qAsConst(d->active))
        device->detachClient();
    d->nullDevice->detachClient();
    delete d;
}

QSharedPointer<OrraDevice> OrraDeviceRegistry::device(uint8_t port) const {
    return d->active.value(port, d->nullDevice);
}

const QVector<uint8_t>& OrraDeviceRegistry::activePorts() const { return d->activePorts; }

bool OrraDeviceRegistry::event(QEvent* event) {
    if (event->type() == OrraConnectEvent::eventType()) {
        handleConnect(*static_cast<OrraConnectEvent*>(event));
        return true;
    }
    if (event->type() == OrraStatusEvent::eventType()) {
        handleStatus(*static_cast<OrraStatusEvent*>(event));
        return true;
    }
    return QObject::event(event);
}

void OrraDeviceRegistry::handleConnect(const OrraConnectEvent& event) {
    const uint8_t port = event.port();
    if (event.connected()) {
        qCDebug(lcOrraDeviceRegistry) << "Port" << int(port) << "connected";
        if (d->active.contains(port))
            return;
        const auto device = QSharedPointer<OrraDevice>::create(port, d);
        d->pending.insert(port, device);
        device->pollStatus();
        return;
    }

    qCDebug(lcOrraDeviceRegistry) << "Port" << int(port) << "disconnected";
    d->pending.remove(port);
    if (!d->active.contains(port))
        return;
    const QSharedPointer<OrraDevice> device = d->active.value(port);
    device->setConnected(false);
    d->deactivate(port);
    d->activePorts.removeAll(port);
    emit devicesChanged(d->activePorts);
}

void OrraDeviceRegistry::handleStatus(const OrraStatusEvent& event) {
    const uint8_t port = event.port();
    if (d->pending.contains(port)) {
        const QSharedPointer<OrraDevice> device = d->pending.take(port);
        d->activate(port, device);
        d->activePorts.append(port);
        device->updateStatus(event.status());
        emit devicesChanged(d->activePorts);
    } else if (d->active.contains(port)) {
        d->active.value(port)->updateStatus(event.status());
    }
}

void OrraDeviceRegistry::timerEvent(QTimerEvent* event) {
    if (event->timerId() != d->pollTimerId) {
        QObject::timerEvent(event);
        return;
    }
    const QList<uint8_t> ports = d->pending.keys();
    for (uint8_t port : ports) {
        qCDebug(lcOrraDeviceRegistry) << "Polling again pending device on port" << int(port);
        // A disconnect cannot arrive between the snapshot and here: events wait for this handler.
        d->pending.value(port)->pollStatus();
    }
}

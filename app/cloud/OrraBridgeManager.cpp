// Keeps one store bridge per attached printer while bridging is switched on, and none while it is off.
#include "cloud/OrraBridgeManager.h"

#include "printers/OrraDevice.h"
#include "printers/OrraDeviceRegistry.h"
#include "printers/OrraVersions.h"

#include <QFutureWatcher>
#include <QPointer>
#include <QTimer>

const char* const OrraBridgeManager::MinimumFirmware = "0.10.0";

OrraBridgeManager::OrraBridgeManager(OrraDeviceRegistry* registry, const QUrl& endpoint, QObject* parent)
    : QObject(parent), m_registry(registry), m_endpoint(endpoint) {}

OrraBridgeManager::~OrraBridgeManager() {
    // The bridges hold shared devices and sockets; they go before anything they report to.
    qDeleteAll(m_bridges);
    m_bridges.clear();
}

int OrraBridgeManager::connectedCount() const {
    int connected = 0;
    // A bool adds as 0 or 1, so this counts the bridges whose status is Connected.
    for (const OrraNetBridge* bridge : m_bridges)
        connected += bridge->status() == OrraNetBridge::Connected;
    return connected;
}

void OrraBridgeManager::apply(bool enabled) {
    m_enabled = enabled;
    const QVector<uint8_t> active = m_registry->activePorts();
    // The first pass drops the bridges of printers no longer among the active ports, whether
    // bridging is being switched on or off.
    for (auto it = m_bridges.begin(); it != m_bridges.end();) {
        if (active.contains(it.key())) {
            ++it;
            continue;
        }
        delete it.value();
        it = m_bridges.erase(it);
    }

    for (uint8_t port : active) {
        const QSharedPointer<OrraDevice> device = m_registry->device(port);
        // This compares MinimumFirmware with the printer's own version; the flag decides below
        // whether the printer is told to switch bridging at all.
        const bool oldFirmware = compareVersions(QString::fromLatin1(MinimumFirmware), device->fwVersion()) < 0;
        if (!enabled) {
            // take() returns null for a port that has no bridge, and deleting null does nothing.
            delete m_bridges.take(port);
            if (!oldFirmware)
                device->setBridging(false);
            continue;
        }
        OrraNetBridge* bridge = m_bridges.value(port);
        if (!bridge) {
            bridge = new OrraNetBridge(m_endpoint, device, this);
            connect(bridge, &OrraNetBridge::statusChanged, this, &OrraBridgeManager::bridgeStatusChanged);
            m_bridges.insert(port, bridge);
        }
        // A bridge in any status other than Disconnected is left alone; only a Disconnected one is
        // started, which is also how the retry in bridgeStatusChanged takes effect.
        if (bridge->status() != OrraNetBridge::Disconnected)
            continue;
        if (oldFirmware) {
            emit firmwareTooOld(port);
            continue;
        }
        // busyChanged(true) fires only when the first of several pending switches begins.
        if (m_pending++ == 0)
            emit busyChanged(true);
        // This is a guarded pointer: if a later apply() deletes the bridge during the switch or
        // the settle delay, start() is skipped but the pending count still drops.
        const QPointer<OrraNetBridge> started(bridge);
        auto* watcher = new QFutureWatcher<bool>(this);
        connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher, started] {
            watcher->deleteLater();
            // The printer needs a moment to drop its own connection to the store before ours comes up.
            QTimer::singleShot(SettleMs, this, [this, started] {
                // The count is clamped at zero, and busyChanged(false) fires once the last pending
                // switch has settled.
                if (--m_pending <= 0) {
                    m_pending = 0;
                    emit busyChanged(false);
                }
                if (started)
                    started->start();
            });
        });
        // The watcher is connected before its future is set, so even a future that has already
        // finished still reaches the handler above.
        watcher->setFuture(device->setBridging(true));
    }
    emit bridgesChanged();
}

void OrraBridgeManager::bridgeStatusChanged(OrraNetBridge::Status status) {
    // The retry happens only while switched on: after RetryMs a full apply() restarts every bridge
    // that is then Disconnected.
    if (status == OrraNetBridge::Disconnected && m_enabled)
        QTimer::singleShot(RetryMs, this, [this] { apply(m_enabled); });
    emit statusChanged(status);
}

// Keeps one store bridge per attached printer while bridging is switched on, and none while it is off.
#pragma once

#include "cloud/OrraNetBridge.h"

#include <QHash>
#include <QObject>
#include <QUrl>

#include <cstdint>

class OrraDeviceRegistry;

// The owner switches bridging on or off (apply) and hears about the bridges; the manager decides which
// printers get a bridge, when a bridge may start and when a dropped one is tried again. Lives on the GUI
// thread.
class OrraBridgeManager : public QObject {
    Q_OBJECT
public:
    // The printer needs a moment after switching its own store connection off before ours comes up.
    static constexpr int SettleMs = 1000;
    // How long after a dropped connection the bridges are brought up again.
    static constexpr int RetryMs = 5000;
    // Printers with older firmware cannot hand their store connection to a bridge.
    static const char* const MinimumFirmware;

    OrraBridgeManager(OrraDeviceRegistry* registry, const QUrl& endpoint, QObject* parent = nullptr);
    // The bridges go without a last status report.
    ~OrraBridgeManager() override;

    bool enabled() const { return m_enabled; }
    // A printer is switching its store connection over to a bridge.
    bool busy() const { return m_pending > 0; }
    int connectedCount() const;
    // The bridge of the printer on port, or null.
    OrraNetBridge* bridge(uint8_t port) const { return m_bridges.value(port); }

public slots:
    // Brings the bridges in line with the active printers: switched on, every printer gets a bridge, started
    // once the printer has given up its own store connection; switched off, none, and the printers go back
    // to their own connection.
    void apply(bool enabled);

signals:
    // A bridge's status changed; a bridge removed by apply() says nothing, bridgesChanged() follows it.
    void statusChanged(OrraNetBridge::Status status);
    void bridgesChanged();
    void busyChanged(bool busy);
    // The printer on port needs newer firmware for a bridge; its bridge stays unstarted.
    void firmwareTooOld(int port);

private:
    void bridgeStatusChanged(OrraNetBridge::Status status);

    OrraDeviceRegistry* m_registry;
    QUrl m_endpoint;
    QHash<uint8_t, OrraNetBridge*> m_bridges;
    bool m_enabled = false;
    int m_pending = 0;
};

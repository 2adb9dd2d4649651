// The process-wide registry of attached printers, owner of the library client.
#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QVector>

#include <cstdint>

class OrraConnectEvent;
class OrraDevice;
class OrraDeviceRegistryPrivate;
class OrraStatusEvent;

// Keeps one OrraDevice per USB port; a printer counts as active once its first status has arrived.
class OrraDeviceRegistry : public QObject {
    Q_OBJECT
public:
    // Creates the registry, and with it the library client and the USB link, on the first call. Call on
    // the GUI thread.
    static OrraDeviceRegistry* instance();
    // Stops the USB link and drops the registry's devices; copies held elsewhere stay valid but are
    // disconnected. The program calls it once at shutdown.
    static void destroyInstance();

    // The active device on the port; the null device (port 255, Disconnected) for any other port.
    QSharedPointer<OrraDevice> device(uint8_t port) const;
    // In the order the printers became active.
    const QVector<uint8_t>& activePorts() const;

signals:
    void devicesChanged(QVector<uint8_t> activePorts);

protected:
    bool event(QEvent* event) override;
    void timerEvent(QTimerEvent* event) override;

private:
    OrraDeviceRegistry();
    ~OrraDeviceRegistry() override;

    void handleConnect(const OrraConnectEvent& event);
    void handleStatus(const OrraStatusEvent& event);

    OrraDeviceRegistryPrivate* d;
};

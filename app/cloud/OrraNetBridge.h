// Relays one USB-attached printer's job-channel traffic to the store's bridge endpoint over TLS, both ways.
#pragma once

#include <QObject>
#include <QSharedPointer>
#include <QString>

class OrraDevice;
class OrraNetBridgePrivate;
class QUrl;

// The bridge neither looks at nor buffers the bytes: each chunk from the printer goes out as it comes,
// each chunk from the store goes to the printer as it arrives. It never restarts itself; the owner
// does that after a Disconnected report. Lives on the GUI thread.
class OrraNetBridge : public QObject {
    Q_OBJECT
public:
    enum Status {
        Disconnected = 0,
        Connecting = 1,
        Connected = 2,
    };
    Q_ENUM(Status)

    // A store that accepts the connection but never finishes the TLS handshake would otherwise keep
    // the bridge in Connecting for ever, and the owner's retry would never run.
    static constexpr int DefaultConnectTimeout = 30000;
    // How long a closing connection may wait for the store to acknowledge before it is cut.
    static constexpr int CloseGracePeriod = 5000;

    OrraNetBridge(const QString& host, quint16 port, QSharedPointer<OrraDevice> device, QObject* parent = nullptr);
    // Host and port of the bridge endpoint URL; port 443 when the URL names none.
    OrraNetBridge(const QUrl& endpoint, QSharedPointer<OrraDevice> device, QObject* parent = nullptr);
    // Closes the connection without a last statusChanged and lets go of the device.
    ~OrraNetBridge() override;

    Status status() const;
    QString host() const;
    quint16 port() const;
    QSharedPointer<OrraDevice> device() const;

    // Milliseconds from start() to a finished handshake before the attempt is given up (Disconnected);
    // 0 waits for ever. Applies to later starts.
    int connectTimeout() const;
    void setConnectTimeout(int msec);

public slots:
    // Does nothing while a connection is open or being opened.
    void start();
    // Closes the connection; the status becomes Disconnected once it is down.
    void stop();

signals:
    // Never emitted twice in a row with the same value.
    void statusChanged(OrraNetBridge::Status status);

private:
    friend class OrraNetBridgePrivate;
    OrraNetBridgePrivate* d;
};

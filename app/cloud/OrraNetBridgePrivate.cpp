// The bridge's connection handling: opening, relaying, and every way a connection ends.
#include "cloud/OrraNetBridgePrivate.h"

#include "printers/OrraDevice.h"

#include <QLoggingCategory>
#include <QSslError>

Q_DECLARE_LOGGING_CATEGORY(lcNetBridge)

OrraNetBridgePrivate::OrraNetBridgePrivate(OrraNetBridge* owner, const QString& host, quint16 port,
                                           QSharedPointer<OrraDevice> device)
    : owner(owner), host(host), port(port), device(std::move(device)), socket(new QSslSocket(owner)) {
    deadline.setSingleShot(true);
}

void OrraNetBridgePrivate::setStatus(OrraNetBridge::Status next) {
    if (status == next)
        return;
    status = next;
    emit owner->statusChanged(next);
}

void OrraNetBridgePrivate::start() {
    if (socket->isOpen())
        return;
    // A connection still saying goodbye would make the new attempt a silent no-op.
    if (socket->state() != QAbstractSocket::UnconnectedState)
        socket->abort();
    qCDebug(lcNetBridge) << "Opening secure socket";
    setStatus(OrraNetBridge::Connecting);
    if (!QSslSocket::supportsSsl()) {
        // Qt only warns in this case and emits nothing, so the attempt would never end.
        qCWarning(lcNetBridge) << "No TLS support in this process; cannot reach the store";
        setStatus(OrraNetBridge::Disconnected);
        return;
    }
    if (connectTimeout > 0)
        deadline.start(connectTimeout);
    socket->connectToHostEncrypted(host, port, QIODevice::ReadWrite, QAbstractSocket::AnyIPProtocol);
}

void OrraNetBridgePrivate::stop() {
    if (!socket->isOpen())
        return;
    if (status == OrraNetBridge::Connected) {
        // A graceful close lets bytes already handed to the socket reach the store.
        socket->close();
        if (socket->state() != QAbstractSocket::UnconnectedState) {
            deadline.start(OrraNetBridge::CloseGracePeriod);
            return;
        }
    } else {
        // Half-open attempts are dropped: closing one would only mark it to close after connecting.
        socket->abort();
    }
    // An attempt that never reached the store ends without a disconnected signal.
    if (status != OrraNetBridge::Disconnected)
        onDisconnected();
}

void OrraNetBridgePrivate::onEncrypted() {
    deadline.stop();
    qCDebug(lcNetBridge) << "Socket opened, polling status";
    setStatus(OrraNetBridge::Connected);
    removeRelays();
    if (!device)
        return;
    printerToStore = QObject::connect(device.data(), &OrraDevice::jobDataReceived, owner, [this](QByteArray data) {
        if (socket->isOpen())
            socket->write(data);
    });
    storeToPrinter = QObject::connect(socket, &QIODevice::readyRead, owner, [this] {
        const QByteArray data = socket->readAll();
        if (!data.isEmpty())
            device->sendJobData(data);
    });
    // The store learns which printer this is from its first status report.
    device->pollStatus();
}

void OrraNetBridgePrivate::onError(QAbstractSocket::SocketError error) {
    qCDebug(lcNetBridge).nospace() << "Socket error " << error << " (" << socket->errorString() << ")";
    if (socket->isOpen())
        socket->close();
    if (socket->state() != QAbstractSocket::UnconnectedState)
        deadline.start(OrraNetBridge::CloseGracePeriod);
    else
        deadline.stop();
    removeRelays();
    setStatus(OrraNetBridge::Disconnected);
}

void OrraNetBridgePrivate::onDisconnected() {
    deadline.stop();
    qCDebug(lcNetBridge) << "Socket disconected";
    if (socket->isOpen())
        socket->close();
    removeRelays();
    setStatus(OrraNetBridge::Disconnected);
}

void OrraNetBridgePrivate::onDeadline() {
    if (status == OrraNetBridge::Connecting)
        qCDebug(lcNetBridge) << "No secure connection to" << host << port << "within" << connectTimeout
                             << "ms; giving up";
    else
        qCDebug(lcNetBridge) << "The store did not acknowledge the close; dropping the connection";
    cut();
}

void OrraNetBridgePrivate::removeRelays() {
    QObject::disconnect(printerToStore);
    QObject::disconnect(storeToPrinter);
}

void OrraNetBridgePrivate::cut() {
    socket->abort();
    if (status != OrraNetBridge::Disconnected)
        onDisconnected();
}

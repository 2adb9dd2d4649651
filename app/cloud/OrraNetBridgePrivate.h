// Private record of OrraNetBridge: the endpoint, the device, the TLS socket and the socket's handlers.
#pragma once

#include "cloud/OrraNetBridge.h"

#include <QAbstractSocket>
#include <QMetaObject>
#include <QSharedPointer>
#include <QSslSocket>
#include <QString>
#include <QTimer>

class OrraDevice;

class OrraNetBridgePrivate {
public:
    OrraNetBridgePrivate(OrraNetBridge* owner, const QString& host, quint16 port, QSharedPointer<OrraDevice> device);

    OrraNetBridge* owner;
    QString host;
    quint16 port;
    QSharedPointer<OrraDevice> device;
    QSslSocket* socket;
    OrraNetBridge::Status status = OrraNetBridge::Disconnected;

    int connectTimeout = OrraNetBridge::DefaultConnectTimeout;
    // Bounds the handshake, and later the wait for the store to acknowledge a close.
    QTimer deadline;
    QMetaObject::Connection printerToStore;
    QMetaObject::Connection storeToPrinter;

    void setStatus(OrraNetBridge::Status next);
    void start();
    void stop();
    void onEncrypted();
    void onError(QAbstractSocket::SocketError error);
    void onDisconnected();
    void onDeadline();
    void removeRelays();
    // Drops whatever is left of the connection at once, without waiting for the store.
    void cut();
};

// Public face of the store bridge: construction, wiring of the socket's signals, and the two slots.
#include "cloud/OrraNetBridge.h"

#include "cloud/OrraNetBridgePrivate.h"
#include "printers/OrraDevice.h"

#include <QLoggingCategory>
#include <QMetaType>
#include <QUrl>

Q_LOGGING_CATEGORY(lcNetBridge, "OrraNetBridge")

OrraNetBridge::OrraNetBridge(const QString& host, quint16 port, QSharedPointer<OrraDevice> device, QObject* parent)
    : QObject(parent), d(new OrraNetBridgePrivate(this, host, port, std::move(device))) {
    static const int statusType = qRegisterMetaType<OrraNetBridge::Status>("OrraNetBridge::Status");
    Q_UNUSED(statusType)

    connect(d->socket, &QSslSocket::encrypted, this, [this] { d->onEncrypted(); });
    connect(d->socket, &QAbstractSocket::errorOccurred, this,
            [this](QAbstractSocket::SocketError error) { d->onError(error); });
    connect(d->socket, &QAbstractSocket::disconnected, this, [this] { d->onDisconnected(); });
    // Certificate problems are never ignored; logging them tells a support case why the store was refused.
    connect(d->socket, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors), this,
            [](const QList<QSslError>& errors) {
                for (const QSslError& error : errors)
                    qCDebug(lcNetBridge) << "TLS error:" << error.errorString();
            });
    connect(&d->deadline, &QTimer::timeout, this, [this] { d->onDeadline(); });
}

OrraNetBridge::OrraNetBridge(const QUrl& endpoint, QSharedPointer<OrraDevice> device, QObject* parent)
    : OrraNetBridge(endpoint.host(QUrl::FullyDecoded), quint16(endpoint.port(443)), std::move(device), parent) {}

OrraNetBridge::~OrraNetBridge() {
    // Nobody is left to hear about the end of the connection, and the handlers would reach a dead record.
    d->socket->disconnect(this);
    d->removeRelays();
    d->deadline.stop();
    d->socket->abort();
    delete d;
}

OrraNetBridge::Status OrraNetBridge::status() const {
    return d->status;
}

QString OrraNetBridge::host() const {
    return d->host;
}

quint16 OrraNetBridge::port() const {
    return d->port;
}

QSharedPointer<OrraDevice> OrraNetBridge::device() const {
    return d->device;
}

int OrraNetBridge::connectTimeout() const {
    return d->connectTimeout;
}

void OrraNetBridge::setConnectTimeout(int msec) {
    d->connectTimeout = qMax(msec, 0);
}

void OrraNetBridge::start() {
    d->start();
}

void OrraNetBridge::stop() {
    d->stop();
}

// The single-instance channel: role decision under a lock file, listening as master, connecting as client.
#include "shell/IPCChannel.h"

#include "shell/IPCChannelPrivate.h"
#include "shell/IPCPeer.h"
#include "shell/IPCRuntimeDir.h"

#include <QCryptographicHash>
#include <QFile>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLoggingCategory>

namespace {
Q_LOGGING_CATEGORY(lcChannel, "IPCChannel")

constexpr int kConnectTimeoutMs = 30000;

// The socket and its lock live in a folder of the user's own (see IPCRuntimeDir): in a folder that
// another user can write to, that user's socket could hold the name, and this user's program could
// neither reach a master nor become one.
QString inDir(const QString& dir, const QString& fileName) {
    return dir.isEmpty() ? QString() : dir + QLatin1Char('/') + fileName;
}

// The longest entry the channel puts in the folder: the socket (the lock file's length does not matter).
int socketNameLength() {
    return IPCChannel::serverNameFor(QString()).size();
}
} // namespace

IPCChannelPrivate::IPCChannelPrivate(IPCChannel* owner, const QString& name, const QString& runtimeDir)
    : owner(owner), name(name), serverName(IPCChannel::serverNameFor(name)), socketPath(inDir(runtimeDir, serverName)),
      lockFile(inDir(runtimeDir, serverName + QStringLiteral(".lock"))) {}

void IPCChannelPrivate::deliver(IPCPeer* from, const QString& message) {
    const QPointer<IPCPeer> previous = currentPeer;
    const QPointer<IPCChannel> alive(owner);
    currentPeer = from;
    emit owner->messageReceived(message);
    // A receiver may have replaced the channel (becomeMaster); then this record is gone.
    if (alive)
        currentPeer = previous;
}

void IPCChannelPrivate::peerGone(IPCPeer* peer) {
    if (currentPeer == peer)
        currentPeer = nullptr;
}

IPCChannel::IPCChannel(const QString& name, QObject* parent) : QObject(parent), d(nullptr) {
    const IPCRuntimeDir runtime(socketNameLength());
    d = new IPCChannelPrivate(this, name, runtime.path());
    for (const QString& reason : runtime.passedOver())
        qCWarning(lcChannel).noquote() << reason;
    if (!runtime.isValid()) {
        qCWarning(lcChannel) << "No private folder for the single-instance channel; this process can neither"
                                " reach a running instance nor become one";
        return;
    }
    if (!runtime.passedOver().isEmpty())
        qCWarning(lcChannel) << "Single-instance channel in" << runtime.path();

    // The lock keeps two processes that start together from both finding no master and both listening.
    if (!d->lockFile.lock())
        qCWarning(lcChannel) << "Cannot take the single-instance lock; error" << d->lockFile.error();

    auto* socket = new QLocalSocket(this);
    socket->connectToServer(d->socketPath, QIODevice::ReadWrite);
    if (socket->waitForConnected(kConnectTimeoutMs)) {
        d->currentPeer = new IPCPeer(d, socket, this);
    } else {
        socket->deleteLater();
        d->server = new QLocalServer(this);
        bool listening = d->server->listen(d->socketPath);
        if (!listening && d->server->serverError() == QAbstractSocket::AddressInUseError) {
            // A master that died without closing its server leaves the name behind; nobody answered on it.
            QLocalServer::removeServer(d->socketPath);
            listening = d->server->listen(d->socketPath);
        }
        if (listening) {
            // Only this user may wake the master, whatever the umask made of the socket file.
            QFile::setPermissions(d->server->fullServerName(), QFile::ReadOwner | QFile::WriteOwner);
            connect(d->server, &QLocalServer::newConnection, this, &IPCChannel::acceptConnections);
        } else {
            qCWarning(lcChannel) << "Cannot listen on" << d->socketPath << d->server->errorString();
        }
    }

    d->lockFile.unlock();
}

IPCChannel::~IPCChannel() {
    // Peers and the server are children, but they reach the record while they close; they go first.
    qDeleteAll(findChildren<IPCPeer*>(QString(), Qt::FindDirectChildrenOnly));
    delete d->server;
    d->server = nullptr;
    delete d;
}

QString IPCChannel::name() const {
    return d->name;
}

QString IPCChannel::serverName() const {
    return d->serverName;
}

QString IPCChannel::socketPathFor(const QString& name) {
    return inDir(IPCRuntimeDir(socketNameLength()).path(), serverNameFor(name));
}

QString IPCChannel::serverNameFor(const QString& name) {
    return QString::fromLatin1(QCryptographicHash::hash(name.toUtf8(), QCryptographicHash::Sha1).toHex());
}

bool IPCChannel::isListening() const {
    return d->server && d->server->isListening();
}

bool IPCChannel::hasPeer() const {
    return !d->currentPeer.isNull();
}

bool IPCChannel::sendMessage(const QString& message) {
    if (!d->currentPeer)
        return false;
    d->currentPeer->sendMessage(message);
    return true;
}

void IPCChannel::acceptConnections() {
    while (d->server->hasPendingConnections()) {
        QLocalSocket* socket = d->server->nextPendingConnection();
        if (socket)
            new IPCPeer(d, socket, this);
    }
}

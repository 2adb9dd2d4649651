// The single-instance channel's private record, shared by the channel and the peers it owns.
#pragma once

#include <QLockFile>
#include <QPointer>
#include <QString>

class IPCChannel;
class IPCPeer;
class QLocalServer;

struct IPCChannelPrivate {
    // runtimeDir: where the socket and the lock file go; empty when there is no safe place for them.
    IPCChannelPrivate(IPCChannel* owner, const QString& name, const QString& runtimeDir);

    // Makes the sender the current peer while the message is handed out, so that a reply sent from a
    // receiver goes back to it; the previous current peer is restored afterwards.
    void deliver(IPCPeer* from, const QString& message);
    void peerGone(IPCPeer* peer);

    IPCChannel* owner;
    QString name;
    QString serverName;
    QString socketPath; // the server name inside the user's runtime directory; empty without one
    QLockFile lockFile;
    QLocalServer* server = nullptr;
    // Guarded, because a peer can be deleted while a receiver runs a nested event loop.
    QPointer<IPCPeer> currentPeer;
};

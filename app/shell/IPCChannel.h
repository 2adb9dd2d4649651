// The single-instance channel: decides master or client and carries framed text messages between them.
#pragma once

#include <QObject>
#include <QString>

struct IPCChannelPrivate;

class IPCChannel : public QObject {
    Q_OBJECT
public:
    // Decides the role before returning; blocks while another process holds the decision lock and for at
    // most 30 seconds while connecting to a master.
    explicit IPCChannel(const QString& name, QObject* parent = nullptr);
    ~IPCChannel() override;

    QString name() const;
    // The local server name: lowercase hexadecimal SHA-1 of the UTF-8 name.
    QString serverName() const;
    static QString serverNameFor(const QString& name);
    // Where the master listens: the server name in the folder IPCRuntimeDir finds; empty without one.
    static QString socketPathFor(const QString& name);

    // Master: the server is listening.
    bool isListening() const;
    // Client: connected to a master, so there is a peer to send to.
    bool hasPeer() const;

    // Queues one framed message for the current peer; false when there is none. The bytes leave when the
    // event loop runs.
    bool sendMessage(const QString& message);

signals:
    void messageReceived(const QString& message);

private:
    void acceptConnections();

    friend class IPCPeer;
    IPCChannelPrivate* d;
};

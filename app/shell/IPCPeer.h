// One connection of the single-instance channel: frames outgoing text and reassembles incoming frames.
#pragma once

#include "shell/IPCFrameReader.h"

#include <QObject>
#include <QString>

struct IPCChannelPrivate;
class QLocalSocket;

class IPCPeer : public QObject {
    Q_OBJECT
public:
    static constexpr quint32 MaxMessageLength = IPCFrameReader::MaxMessageLength;

    static QByteArray frame(const QString& message) { return IPCFrameReader::frame(message); }

    // Takes over the socket (it becomes a child of the peer).
    IPCPeer(IPCChannelPrivate* channel, QLocalSocket* socket, QObject* parent);

    QLocalSocket* socket() const { return m_socket; }
    void sendMessage(const QString& message);

private slots:
    void readFrames();
    void dropConnection();

private:
    IPCChannelPrivate* m_channel;
    QLocalSocket* m_socket;
    IPCFrameReader m_reader;
};

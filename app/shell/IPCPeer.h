// One connection of the single-instance channel: frames outgoing text and reassembles incoming frames.
#pragma once

#include <QObject>
#include <QString>

struct IPCChannelPrivate;
class QLocalSocket;

class IPCPeer : public QObject {
    Q_OBJECT
public:
    // Frames are a 4-byte little-endian length followed by UTF-8 text. The channel carries "raise" and
    // "raised"; a length beyond this can only come from a confused or hostile writer.
    static constexpr quint32 MaxMessageLength = 64 * 1024;

    static QByteArray frame(const QString& message);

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
    bool m_lengthPending = false;
    quint32 m_pendingLength = 0;
};

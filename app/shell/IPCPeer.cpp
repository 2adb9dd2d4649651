// One connection of the single-instance channel: length-prefixed UTF-8 frames in both directions.
#include "shell/IPCPeer.h"

#include "shell/IPCChannelPrivate.h"

#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPointer>
#include <QtEndian>

namespace {
Q_LOGGING_CATEGORY(lcPeer, "IPCChannel")
constexpr qint64 kPrefixSize = 4;
} // namespace

QByteArray IPCPeer::frame(const QString& message) {
    const QByteArray body = message.toUtf8();
    QByteArray bytes(kPrefixSize, Qt::Uninitialized);
    qToLittleEndian<quint32>(quint32(body.size()), bytes.data());
    return bytes + body;
}

IPCPeer::IPCPeer(IPCChannelPrivate* channel, QLocalSocket* socket, QObject* parent)
    : QObject(parent), m_channel(channel), m_socket(socket) {
    m_socket->setParent(this);
    connect(m_socket, &QLocalSocket::readyRead, this, &IPCPeer::readFrames);
    connect(m_socket, &QLocalSocket::disconnected, this, &IPCPeer::dropConnection);
    // Bytes can arrive between the accept and this connection.
    if (m_socket->bytesAvailable() > 0)
        QMetaObject::invokeMethod(this, &IPCPeer::readFrames, Qt::QueuedConnection);
}

void IPCPeer::sendMessage(const QString& message) {
    m_socket->write(frame(message));
}

void IPCPeer::readFrames() {
    const QPointer<IPCPeer> self(this);
    while (self) {
        if (!m_lengthPending) {
            if (m_socket->bytesAvailable() < kPrefixSize)
                return;
            char prefix[kPrefixSize];
            m_socket->read(prefix, kPrefixSize);
            m_pendingLength = qFromLittleEndian<quint32>(prefix);
            if (m_pendingLength > MaxMessageLength) {
                qCWarning(lcPeer) << "Dropping a connection that announced a message of" << m_pendingLength
                                  << "bytes; the limit is" << MaxMessageLength;
                m_socket->abort();
                return;
            }
            m_lengthPending = true;
            m_socket->setReadBufferSize(m_pendingLength);
        }
        if (m_socket->bytesAvailable() < qint64(m_pendingLength))
            return;
        const QByteArray body = m_socket->read(m_pendingLength);
        m_lengthPending = false;
        m_pendingLength = 0;
        // A buffer limit left at a short body would starve the next 4-byte prefix.
        m_socket->setReadBufferSize(0);
        m_channel->deliver(this, QString::fromUtf8(body));
    }
}

void IPCPeer::dropConnection() {
    m_channel->peerGone(this);
    deleteLater();
}

// One connection of the single-instance channel: length-prefixed UTF-8 frames in both directions.
#include "shell/IPCPeer.h"

#include "shell/IPCChannelPrivate.h"

#include <QLocalSocket>
#include <QLoggingCategory>
#include <QPointer>

namespace {
Q_LOGGING_CATEGORY(lcPeer, "IPCChannel")
} // namespace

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
        QString message;
        if (m_reader.takeMessage(&message)) {
            m_channel->deliver(this, message);
            continue;
        }
        if (m_reader.overlong()) {
            qCWarning(lcPeer) << "Dropping a connection that announced a message of" << m_reader.announcedLength()
                              << "bytes; the limit is" << MaxMessageLength;
            m_socket->abort();
            return;
        }
        // The socket buffers no more than the frame in progress needs; a limit left at a short body
        // would starve the next prefix, so it is lifted between frames.
        m_socket->setReadBufferSize(m_reader.inBody() ? m_reader.wanted() : 0);
        const QByteArray bytes = m_socket->read(m_reader.wanted());
        if (bytes.isEmpty())
            return;
        m_reader.append(bytes.constData(), bytes.size());
    }
}

void IPCPeer::dropConnection() {
    m_channel->peerGone(this);
    deleteLater();
}

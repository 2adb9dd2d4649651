// Length-prefixed UTF-8 frames of the single-instance channel: writing one, reading them back.
#include "shell/IPCFrameReader.h"

#include <QtEndian>

// The body's byte count goes into a 4-byte little-endian prefix ahead of the UTF-8 body. For
// example, "raise" becomes 05 00 00 00 followed by its five bytes.
QByteArray IPCFrameReader::frame(const QString& message) {
    const QByteArray body = message.toUtf8();
    QByteArray bytes(PrefixSize, Qt::Uninitialized);
    qToLittleEndian<quint32>(quint32(body.size()), bytes.data());
    return bytes + body;
}

qint64 IPCFrameReader::wanted() const {
    // Returning 0 once a length is over the limit makes a caller that reads wanted() bytes read
    // nothing further.
    if (m_overlong)
        return 0;
    // For example, after 3 prefix bytes this is 1, and append takes just that one byte before it
    // switches to the body.
    if (!inBody())
        return PrefixSize - m_prefix.size();
    return qint64(m_length) - m_body.size();
}

bool IPCFrameReader::append(const char* data, qint64 size) {
    while (size > 0 && !m_overlong) {
        const qint64 take = qMin(size, wanted());
        if (!inBody()) {
            m_prefix.append(data, int(take));
            if (inBody()) {
                // The length is decoded only once all four prefix bytes are present. It is checked
                // against the limit before any memory is reserved for the body.
                m_length = qFromLittleEndian<quint32>(m_prefix.constData());
                m_overlong = m_length > MaxMessageLength;
                if (!m_overlong)
                    m_body.reserve(int(m_length));
            }
        } else {
            m_body.append(data, int(take));
        }
        data += take;
        size -= take;
        // A frame announcing length 0 completes right here, in the same pass that finished its
        // prefix, as an empty message.
        if (inBody() && !m_overlong && m_body.size() == qint64(m_length)) {
            m_complete.append(m_body);
            m_prefix.clear();
            m_body.clear();
            m_length = 0;
        }
    }
    return !m_overlong;
}

bool IPCFrameReader::takeMessage(QString* message) {
    if (m_complete.isEmpty())
        return false;
    *message = QString::fromUtf8(m_complete.takeFirst());
    return true;
}

// Reassembly of the single-instance channel's frames from bytes arriving in pieces of any size.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>

// Frames are a 4-byte little-endian length followed by that many bytes of UTF-8 text.
class IPCFrameReader {
public:
    // The channel carries "raise" and "raised"; a length beyond this can only come from a confused or
    // hostile writer.
    static constexpr quint32 MaxMessageLength = 64 * 1024;
    static constexpr int PrefixSize = 4;

    static QByteArray frame(const QString& message);

    // How many bytes complete the prefix or the body in progress; a caller that reads no more than
    // this at a time buffers at most one frame here.
    qint64 wanted() const;
    // Whether the prefix has been read and the body is still coming.
    bool inBody() const { return m_prefix.size() == PrefixSize; }
    // Takes bytes of any number of frames; false once a prefix announced more than MaxMessageLength,
    // after which the reader takes nothing more (messages completed before it can still be taken).
    bool append(const char* data, qint64 size);
    // The oldest complete message not yet taken, if there is one.
    bool takeMessage(QString* message);

    bool overlong() const { return m_overlong; }
    quint32 announcedLength() const { return m_length; }

private:
    QByteArray m_prefix;
    QByteArray m_body;
    quint32 m_length = 0;
    bool m_overlong = false;
    QList<QByteArray> m_complete;
};

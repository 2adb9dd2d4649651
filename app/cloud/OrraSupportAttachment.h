// One file as the support desk takes it: its dated name, its content type and the bytes sent.
#pragma once

#include <QByteArray>
#include <QString>

// Built off the GUI thread (reading and compressing a large dump takes a moment), so it holds only values.
class OrraSupportAttachment {
public:
    // From this size on a file travels as a gzip member.
    static constexpr qint64 CompressionThreshold = 1048576;

    OrraSupportAttachment() = default;

    // Reads the whole file. One that cannot be read is still sent, with empty content, so that the
    // desk at least sees that it existed; readable() tells the two apart.
    static OrraSupportAttachment fromFile(const QString& path);

    QString path() const { return m_path; }
    bool readable() const { return m_readable; }
    // <base name up to the first dot>_<last modified, yyyy-MM-ddTHH:mm:ss>.<extension>; logs become
    // "txt", other files keep their complete suffix, and compressed files add ".gz".
    QString fileName() const { return m_fileName; }
    // "text/plain", "application/octet_stream" (the desk's spelling) or "application/x-gzip".
    QString contentType() const { return m_contentType; }
    // The bytes as sent: the file unchanged, or compressed.
    QByteArray content() const { return m_content; }
    // The attachment request's body: "file_name", "content_type" and "content" (Base64).
    QByteArray toJson() const;

private:
    QString m_path;
    bool m_readable = false;
    QString m_fileName;
    QString m_contentType;
    QByteArray m_content;
};

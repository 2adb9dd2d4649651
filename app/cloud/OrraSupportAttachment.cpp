// Turns a log or dump file into the attachment the support desk expects.
#include "cloud/OrraSupportAttachment.h"

#include "cloud/OrraGzipMember.h"

#include <QDateTime>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>

Q_DECLARE_LOGGING_CATEGORY(lcBugReporter)

OrraSupportAttachment OrraSupportAttachment::fromFile(const QString& path) {
    OrraSupportAttachment attachment;
    attachment.m_path = path;
    const QFileInfo info(path);
    QFile file(path);
    if (file.open(QIODevice::ReadOnly)) {
        attachment.m_content = file.readAll();
        attachment.m_readable = file.error() == QFileDevice::NoError;
    }
    if (!attachment.m_readable) {
        qCDebug(lcBugReporter) << "Cannot read" << path << "-" << file.errorString() << "; sending it empty";
        attachment.m_content.clear();
    }

    const bool log = info.suffix() == QLatin1String("log");
    QString extension = log ? QStringLiteral("txt") : info.completeSuffix();
    attachment.m_contentType = log ? QStringLiteral("text/plain") : QStringLiteral("application/octet_stream");
    if (attachment.m_content.size() >= CompressionThreshold) {
        QByteArray member;
        if (OrraGzipMember::compress(attachment.m_content, &member)) {
            attachment.m_content = member;
            attachment.m_contentType = QStringLiteral("application/x-gzip");
            extension += QStringLiteral(".gz");
        } else {
            qCDebug(lcBugReporter) << "Cannot compress" << path << "; sending it unchanged";
        }
    }
    attachment.m_fileName =
        QStringLiteral("%1_%2.%3")
            .arg(info.baseName(), info.lastModified().toString(QStringLiteral("yyyy-MM-dd'T'HH:mm:ss")), extension);
    return attachment;
}

QByteArray OrraSupportAttachment::toJson() const {
    // Dumps run to many megabytes: the Base64 text is spliced in as bytes rather than going through a
    // QString, which would hold it twice over in UTF-16. Base64 needs no JSON escaping.
    const QJsonObject names{{QStringLiteral("file_name"), m_fileName}, {QStringLiteral("content_type"), m_contentType}};
    QByteArray body = QJsonDocument(names).toJson(QJsonDocument::Compact);
    body.chop(1); // the closing brace
    body += ",\"content\":\"";
    body += m_content.toBase64();
    body += "\"}";
    return body;
}

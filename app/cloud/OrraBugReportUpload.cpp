// Sending a support report: case creation, the attachments in order, and the end of the operation.
#include "cloud/OrraBugReportUpload.h"

#include "cloud/OrraTransferTimer.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtConcurrent>

Q_DECLARE_LOGGING_CATEGORY(lcBugReporter)

namespace {

// The desk's paths are appended to its base URL as text, as the desk documents them.
QUrl join(const QUrl& base, const QString& path) {
    // Trailing slashes of the base are chopped so that base and path meet at exactly one slash: a
    // base ending in "/desk/" and the path "/api/v2/cases" give "/desk/api/v2/cases".
    QString text = base.toString(QUrl::FullyEncoded);
    while (text.endsWith(QLatin1Char('/')))
        text.chop(1);
    return QUrl(text + path, QUrl::StrictMode);
}

bool sameOrigin(const QUrl& a, const QUrl& b) {
    // Scheme and host compare case-insensitively, and a missing port counts as 443, so an explicit
    // :443 and no port match.
    return a.scheme().compare(b.scheme(), Qt::CaseInsensitive) == 0 &&
           a.host().compare(b.host(), Qt::CaseInsensitive) == 0 && a.port(443) == b.port(443);
}

} // namespace

OrraBugReportUpload::OrraBugReportUpload(const QUrl& baseUrl, const QByteArray& authorization, int transferTimeout,
                                         QObject* parent)
    : QObject(parent), m_baseUrl(baseUrl), m_authorization(authorization), m_transferTimeout(transferTimeout),
      m_manager(new QNetworkAccessManager(this)) {
    // onPrepared runs on this object's thread each time an attachment read in the thread pool is
    // ready.
    connect(&m_prepared, &QFutureWatcher<OrraSupportAttachment>::finished, this, &OrraBugReportUpload::onPrepared);
}

OrraBugReportUpload::~OrraBugReportUpload() {
    // Disconnecting first keeps the abort from running onCaseAnswer or onAttachmentAnswer on an
    // object being destroyed.
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
    }
    m_prepared.disconnect(this);
    // The false result is reported directly rather than through finish(), which would also
    // schedule deleteLater on an object already going.
    if (!m_finished) {
        qCDebug(lcBugReporter) << "Bug report abandoned before it was sent";
        m_finished = true;
        m_result.reportResult(false);
        m_result.reportFinished();
    }
}

QFuture<bool> OrraBugReportUpload::start(const QByteArray& caseBody, const QStringList& files) {
    // The interface is started before its future is handed out, so the caller sees a running
    // future.
    m_result.reportStarted();
    const QFuture<bool> future = m_result.future();
    m_files = files;
    m_reply = post(join(m_baseUrl, QStringLiteral("/api/v2/cases")), caseBody);
    // The raw pointer is captured because the handler clears m_reply before it uses the reply.
    connect(m_reply.data(), &QNetworkReply::finished, this, [this, reply = m_reply.data()] { onCaseAnswer(reply); });
    return future;
}

QNetworkReply* OrraBugReportUpload::post(const QUrl& url, const QByteArray& body) {
    QNetworkRequest request(url);
    request.setRawHeader("Authorization", m_authorization);
    request.setRawHeader("Accept", "application/json");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // Redirects are not followed: the credentials and the user's files go to this desk only.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    // With redirects left manual, a redirect answer arrives here as a non-2xx status and fails in
    // accepted().
    QNetworkReply* reply = m_manager->post(request, body);
    // The reply gets the transfer time-out here, and accepted() later tells an expired reply apart
    // with hasExpired().
    OrraTransferTimer::watch(reply, m_transferTimeout);
    return reply;
}

bool OrraBugReportUpload::accepted(QNetworkReply* reply, const QString& what) {
    // A reply without an HTTP answer has no status, reads as 0 and fails the range check.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    if (reply->error() == QNetworkReply::NoError && status >= 200 && status < 300)
        return true;
    QNetworkReply::NetworkError error = reply->error();
    // A reply cut by the transfer timer is logged as a time-out rather than as the error its abort
    // left.
    if (OrraTransferTimer::hasExpired(reply))
        error = QNetworkReply::TimeoutError;
    qCDebug(lcBugReporter).nospace() << "Error sending bug report: " << error << " " << status << " "
                                     << reply->readAll().constData() << " (" << what << ")";
    return false;
}

void OrraBugReportUpload::onCaseAnswer(QNetworkReply* reply) {
    reply->deleteLater();
    m_reply.clear();
    if (!accepted(reply, QStringLiteral("case"))) {
        finish(false);
        return;
    }
    // accepted() reads the body only on failure, so on success the whole answer is still here.
    const QByteArray answer = reply->readAll();
    // With no files, the case alone is the report, and its answer need not name an attachments
    // path.
    if (m_files.isEmpty()) {
        finish(true);
        return;
    }
    m_attachments = attachmentsUrl(answer);
    if (!m_attachments.isValid()) {
        qCDebug(lcBugReporter) << "Error sending bug report: the case answer names no usable attachments path:"
                               << answer.constData();
        finish(false);
        return;
    }
    prepareNext();
}

QUrl OrraBugReportUpload::attachmentsUrl(const QByteArray& answer) const {
    const QJsonObject object = QJsonDocument::fromJson(answer).object();
    // This looks up _links.attachments.href; any missing level yields an empty text, which neither
    // branch below accepts.
    const QString href = object.value(QStringLiteral("_links"))
                             .toObject()
                             .value(QStringLiteral("attachments"))
                             .toObject()
                             .value(QStringLiteral("href"))
                             .toString();
    // A single leading slash is a path on the desk, while "//" would name another host, so that
    // form falls through to the origin check.
    if (href.startsWith(QLatin1Char('/')) && !href.startsWith(QLatin1String("//")))
        return join(m_baseUrl, href);
    const QUrl absolute(href, QUrl::StrictMode);
    // Any other text must parse strictly as an absolute URL with the base URL's scheme, host and
    // port.
    if (absolute.isValid() && !absolute.isRelative() && sameOrigin(absolute, m_baseUrl))
        return absolute;
    return QUrl();
}

void OrraBugReportUpload::prepareNext() {
    // m_next walks m_files in list order, and running past the end means every file was accepted.
    if (m_next >= m_files.size()) {
        finish(true);
        return;
    }
    m_current = m_files.at(m_next++);
    // The file is read and encoded in the thread pool, and the watcher hands the result to
    // onPrepared.
    m_prepared.setFuture(QtConcurrent::run(&OrraSupportAttachment::fromFile, m_current));
}

void OrraBugReportUpload::onPrepared() {
    const OrraSupportAttachment attachment = m_prepared.result();
    qCDebug(lcBugReporter) << "Sending" << m_current << "as" << attachment.fileName() << attachment.contentType()
                           << attachment.content().size() << "bytes";
    // m_current names the file in accepted()'s log if this upload fails.
    m_reply = post(m_attachments, attachment.toJson());
    connect(m_reply.data(), &QNetworkReply::finished, this,
            [this, reply = m_reply.data()] { onAttachmentAnswer(reply); });
}

void OrraBugReportUpload::onAttachmentAnswer(QNetworkReply* reply) {
    reply->deleteLater();
    m_reply.clear();
    if (!accepted(reply, m_current)) {
        finish(false);
        return;
    }
    prepareNext();
}

void OrraBugReportUpload::finish(bool ok) {
    // The guard makes the result reported only once; deleteLater then ends the upload, and the
    // destructor finds m_finished already set.
    if (m_finished)
        return;
    m_finished = true;
    m_result.reportResult(ok);
    m_result.reportFinished();
    deleteLater();
}

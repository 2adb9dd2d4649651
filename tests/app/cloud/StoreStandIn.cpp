// Child-process harness of the stand-in store for the cloud tests.
#include "StoreStandIn.h"

#include "cloud/OrraDeployment.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSslConfiguration>
#include <QTimer>

StoreStandIn::StoreStandIn() = default;

// The child process is stopped before the network manager is deleted. That manager is created
// lazily in start() and owned through a raw pointer.
StoreStandIn::~StoreStandIn() {
    stop();
    delete m_manager;
}

bool StoreStandIn::start(const QStringList& extraArguments) {
    // The store script is run by the configured interpreter. It gets the development deployment's
    // compiled-in credentials, a data directory in this object's temporary directory, and
    // --watch-stdin, which matches stop() closing the child's stdin first.
    const OrraDeployment development(OrraDeployment::Development);
    QStringList arguments{QStringLiteral(VANTIX_TEST_STORE_STANDIN),
                          QStringLiteral("--dir"),
                          m_dir.path(),
                          QStringLiteral("--client-id"),
                          development.clientId(),
                          QStringLiteral("--client-secret"),
                          development.clientSecret(),
                          QStringLiteral("--identifier-key"),
                          QString::fromUtf8(development.identifierKey()),
                          QStringLiteral("--support-user"),
                          development.supportUser(),
                          QStringLiteral("--support-password"),
                          development.supportPassword(),
                          QStringLiteral("--watch-stdin")};
    arguments += extraArguments;
    m_process.setProgram(QStringLiteral(VANTIX_TEST_PYTHON));
    m_process.setArguments(arguments);
    // The child's stderr goes straight to the test's stderr, and stdout stays readable for the
    // ready line.
    m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    m_process.start();
    if (!m_process.waitForStarted(10000)) {
        m_error = QStringLiteral("cannot start %1: %2").arg(m_process.program(), m_process.errorString());
        return false;
    }
    // Polls in 200 ms steps for up to 30 s for a complete stdout line. It fails early if the
    // process leaves the Running state.
    const QDeadlineTimer deadline(30000);
    while (!m_process.canReadLine()) {
        if (deadline.hasExpired() || m_process.state() != QProcess::Running) {
            m_error = QStringLiteral("the stand-in store printed no ready line (state %1)").arg(m_process.state());
            return false;
        }
        m_process.waitForReadyRead(200);
    }
    // The first line must be a JSON object with "ready" true. Invalid JSON gives an empty object,
    // whose "ready" is false. Its fields feed the URL, port and CA accessors below.
    const QByteArray line = m_process.readLine();
    m_ready = QJsonDocument::fromJson(line).object();
    if (!m_ready.value(QStringLiteral("ready")).toBool()) {
        m_error = QStringLiteral("unexpected ready line: %1").arg(QString::fromUtf8(line));
        return false;
    }
    // The network manager is created once and reused when start() is called again.
    if (!m_manager)
        m_manager = new QNetworkAccessManager;
    return true;
}

void StoreStandIn::stop() {
    // Returns at once when the child is not running, so a second call does nothing.
    if (m_process.state() == QProcess::NotRunning)
        return;
    // Escalates step by step: close stdin and wait 5 s, then terminate and wait 3 s, then kill and
    // wait another 3 s.
    m_process.closeWriteChannel();
    if (!m_process.waitForFinished(5000)) {
        m_process.terminate();
        if (!m_process.waitForFinished(3000))
            m_process.kill();
        m_process.waitForFinished(3000);
    }
}

QString StoreStandIn::errorText() const {
    return m_error;
}
QUrl StoreStandIn::webUrl() const {
    return QUrl(m_ready.value(QStringLiteral("web_url")).toString());
}
QUrl StoreStandIn::supportUrl() const {
    return QUrl(m_ready.value(QStringLiteral("support_url")).toString());
}
QUrl StoreStandIn::controlUrl() const {
    return QUrl(m_ready.value(QStringLiteral("control_url")).toString());
}
// A missing bridge_port gives port 0.
quint16 StoreStandIn::bridgePort() const {
    return quint16(m_ready.value(QStringLiteral("bridge_port")).toInt());
}
QString StoreStandIn::caFile() const {
    return m_ready.value(QStringLiteral("ca_file")).toString();
}

void StoreStandIn::trustInThisProcess() const {
    // Changes the process-wide default configuration, so every TLS connection created afterwards
    // in this process, product code included, also trusts this authority.
    QSslConfiguration configuration = QSslConfiguration::defaultConfiguration();
    configuration.addCaCertificates(caFile(), QSsl::Pem);
    QSslConfiguration::setDefaultConfiguration(configuration);
}

// Blocks in a local event loop until the reply finishes or 15 s pass, and status is 0 on timeout.
// A body that is empty or not JSON yields an empty object.
static QJsonValue waitForJson(QNetworkReply* reply, int* status) {
    QEventLoop loop;
    QObject::connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(15000, &loop, &QEventLoop::quit);
    // exec() is skipped when the reply has already finished, since finished would not be emitted
    // again.
    if (!reply->isFinished())
        loop.exec();
    if (status)
        *status = reply->isFinished() ? reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt() : 0;
    const QJsonDocument document = QJsonDocument::fromJson(reply->readAll());
    reply->deleteLater();
    // Top-level arrays, as from requests() and file(), are returned as arrays. Everything else
    // becomes an object.
    if (document.isArray())
        return document.array();
    return document.object();
}

QJsonValue StoreStandIn::get(const QString& path, const QUrlQuery& query, int* status) {
    QUrl url = controlUrl();
    // Replaces the control URL's path and query with the given ones.
    url.setPath(path);
    url.setQuery(query);
    return waitForJson(m_manager->get(QNetworkRequest(url)), status);
}

QJsonValue StoreStandIn::post(const QString& path, const QJsonObject& body, int* status) {
    QUrl url = controlUrl();
    url.setPath(path);
    QNetworkRequest request(url);
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    // The body is sent as compact JSON. The default empty body is sent as {}.
    return waitForJson(m_manager->post(request, QJsonDocument(body).toJson(QJsonDocument::Compact)), status);
}

void StoreStandIn::reset() {
    // The reply and its status are ignored.
    post(QStringLiteral("/control/reset"));
}

void StoreStandIn::scriptNext(const QString& path, const QJsonObject& rule) {
    // The rule is copied and "path" is inserted into it, replacing any "path" the rule already
    // had.
    QJsonObject body = rule;
    body.insert(QStringLiteral("path"), path);
    post(QStringLiteral("/control/next"), body);
}

QJsonArray StoreStandIn::requests(const QString& path) {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("path"), path);
    return get(QStringLiteral("/control/requests"), query).toArray();
}

QJsonObject StoreStandIn::lastRequest(const QString& path) {
    const QJsonArray all = requests(path);
    // Returns the most recent request for path, or an empty object when none was recorded.
    return all.isEmpty() ? QJsonObject() : all.last().toObject();
}

QJsonObject StoreStandIn::file(const QString& pathPrefix) {
    // Returns the first entry in the store's listing whose path starts with pathPrefix, or an
    // empty object when none does.
    for (const QJsonValue& entry : get(QStringLiteral("/control/files")).toArray()) {
        if (entry.toObject().value(QStringLiteral("path")).toString().startsWith(pathPrefix))
            return entry.toObject();
    }
    return QJsonObject();
}

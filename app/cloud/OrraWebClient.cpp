// Requests to the store's web service, their answers, and the mapping of failures to OrraWebError.
#include "cloud/OrraWebClient.h"

#include "cloud/OrraDownloadReply.h"
#include "cloud/OrraIdentifierScrambler.h"
#include "cloud/OrraTransferTimer.h"
#include "cloud/OrraWebAnswer.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLoggingCategory>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrlQuery>

#include <functional>

// Every request and answer below is traced under this category at debug level, bodies included.
Q_LOGGING_CATEGORY(lcWebClient, "OrraWebClient")

namespace {

QString defaultUserAgent() {
    // Built once, when the first client is constructed, from the application name and version;
    // those must be set before that, since later changes are never picked up, and setUserAgent is
    // the only way to change it afterwards.
    static const QString agent = QStringLiteral("Mozilla 5.0 (%1 %2)")
                                     .arg(QCoreApplication::applicationName(), QCoreApplication::applicationVersion());
    return agent;
}

// Indented on purpose: the log file masks "password": "..." and needs the blank after the colon.
QByteArray jsonBody(const QJsonObject& object) {
    return QJsonDocument(object).toJson(QJsonDocument::Indented);
}

// No HTTP answer came back: the user can only check the connection, not the account.
bool isUnreachable(QNetworkReply::NetworkError error) {
    // Any error not listed here, such as a content or authentication error, is never taken as
    // unreachable and goes on to the error body in mapError.
    switch (error) {
    case QNetworkReply::ConnectionRefusedError:
    case QNetworkReply::RemoteHostClosedError:
    case QNetworkReply::HostNotFoundError:
    case QNetworkReply::TimeoutError:
    case QNetworkReply::SslHandshakeFailedError:
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
    case QNetworkReply::UnknownNetworkError:
    case QNetworkReply::ProxyConnectionRefusedError:
    case QNetworkReply::ProxyConnectionClosedError:
    case QNetworkReply::ProxyNotFoundError:
    case QNetworkReply::ProxyTimeoutError:
        return true;
    default:
        return false;
    }
}

} // namespace

// Holds one client's settings and tokens and does the plumbing for its public requests: request()
// builds an authenticated request, send() issues it and hands the finished reply to a handler, and
// mapError and readAnswer turn that reply into an OrraWebError and a JSON object.
class OrraWebClientPrivate {
public:
    using Handler = std::function<void(QNetworkReply*)>;

    OrraWebClientPrivate(OrraWebClient* owner, const QUrl& baseUrl, const QString& clientId,
                         const QString& clientSecret, const QByteArray& identifierKey,
                         QNetworkAccessManager* networkAccessManager)
        : owner(owner), baseUrl(baseUrl), clientId(clientId), clientSecret(clientSecret), identifierKey(identifierKey),
          networkAccessManager(networkAccessManager) {}

    // Emits every result signal and is the context object of each finished connection.
    OrraWebClient* owner;
    QUrl baseUrl;
    QString clientId;
    QString clientSecret;
    // Only read to scramble the CPU id in firmware queries.
    QByteArray identifierKey;
    // Not owned: the destructor aborts this client's replies but leaves the manager alone.
    QNetworkAccessManager* networkAccessManager;
    // Sent as the access_token query item by requests made on the user's behalf; empty until logIn
    // succeeds or setTokens is called.
    QString accessToken;
    QString refreshToken;
    QString userAgent = defaultUserAgent();
    // Milliseconds a transfer may go without progress; 0 makes OrraTransferTimer::watch return
    // nullptr, so no time-out applies.
    int transferTimeout = OrraWebClient::DefaultTransferTimeout;
    // QPointer so that a reply deleted elsewhere reads as null in the destructor instead of
    // dangling.
    QList<QPointer<QNetworkReply>> inFlight;

    QNetworkRequest request(const QString& path, const QUrlQuery& query = QUrlQuery()) const;
    QUrlQuery tokenQuery() const;
    void send(const QByteArray& verb, const QNetworkRequest& request, const QByteArray& body, Handler handler);
    OrraWebError mapError(QNetworkReply* reply, bool consumeBody) const;
    // Reads and logs the body of a successful answer; false (and the error becomes 4) when it is not
    // a JSON object, so a garbled answer never passes for an empty one.
    bool readAnswer(QNetworkReply* reply, QJsonObject* object) const;
    void updateAnswer(QNetworkReply* reply, const QString& curVersion, bool application,
                      const QString& cpuId = QString());
};

QNetworkRequest OrraWebClientPrivate::request(const QString& path, const QUrlQuery& query) const {
    QUrl url = baseUrl;
    // setPath replaces the whole path, so a path carried by baseUrl is dropped, not extended.
    url.setPath(path, QUrl::TolerantMode);
    // addQueryItem has already percent-encoded the values, so the text goes in as fully encoded;
    // an empty query also clears any query baseUrl carried.
    url.setQuery(query.isEmpty() ? QString() : query.query(QUrl::FullyEncoded), QUrl::TolerantMode);
    QNetworkRequest request(url);
    // Client id and secret go as HTTP Basic credentials on every request, user requests included;
    // toLatin1 turns characters outside Latin-1 into question marks.
    const QByteArray credentials = QStringLiteral("%1:%2").arg(clientId, clientSecret).toLatin1();
    request.setRawHeader("Authorization", "Basic " + credentials.toBase64());
    request.setHeader(QNetworkRequest::UserAgentHeader, userAgent);
    // The JSON content type is set on GET and on the empty PUT too.
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    return request;
}

// Values are percent-encoded here because QUrlQuery leaves "+" alone, which servers read as a blank;
// Base64 identifiers and opaque tokens both contain it.
static void addQueryItem(QUrlQuery* query, const QString& key, const QString& value) {
    query->addQueryItem(key, QString::fromLatin1(QUrl::toPercentEncoding(value)));
}

QUrlQuery OrraWebClientPrivate::tokenQuery() const {
    QUrlQuery query;
    // An empty token still yields the item, with an empty value.
    addQueryItem(&query, QStringLiteral("access_token"), accessToken);
    return query;
}

void OrraWebClientPrivate::send(const QByteArray& verb, const QNetworkRequest& request, const QByteArray& body,
                                Handler handler) {
    QNetworkReply* reply = nullptr;
    // Any verb other than GET or POST goes out as PUT.
    if (verb == "GET")
        reply = networkAccessManager->get(request);
    else if (verb == "POST")
        reply = networkAccessManager->post(request, body);
    else
        reply = networkAccessManager->put(request, body);
    // The timer is parented to the reply and goes with it, so the returned pointer is not kept.
    OrraTransferTimer::watch(reply, transferTimeout);
    // Tracked so the destructor can end replies whose finished handler has not run yet.
    inFlight.append(reply);
    // With owner as context the connection is dropped when the client is destroyed, so a late
    // finished never reaches a handler.
    QObject::connect(reply, &QNetworkReply::finished, owner, [this, reply, handler] {
        // Removed before the handler runs, so inFlight never holds a reply that is about to be
        // deleted.
        inFlight.removeAll(reply);
        handler(reply);
        // deleteLater because the reply is still inside its own finished emission.
        reply->deleteLater();
    });
}

OrraWebError OrraWebClientPrivate::mapError(QNetworkReply* reply, bool consumeBody) const {
    const QNetworkReply::NetworkError error = reply->error();
    const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
    qCDebug(lcWebClient) << "Error: " << error << "Status:" << status.toInt();
    // Must come before the next test: the timer's abort leaves OperationCanceledError, which would
    // otherwise read as no error.
    if (OrraTransferTimer::hasExpired(reply)) {
        qCDebug(lcWebClient) << "No progress within" << transferTimeout << "ms; request given up";
        return OrraWebUnreachable;
    }
    // A cancel by the destructor or by the caller is no error; handlers then see empty results.
    if (error == QNetworkReply::NoError || error == QNetworkReply::OperationCanceledError)
        return OrraWebNoError;
    // Only without an HTTP status: an answer that did arrive goes on to its body even when its
    // error code is in the unreachable list.
    if (!status.isValid() && isUnreachable(error))
        return OrraWebUnreachable;

    // A download's caller still wants its bytes, so the download hook only looks.
    const QByteArray body = consumeBody ? reply->readAll() : reply->peek(reply->bytesAvailable());
    qCDebug(lcWebClient) << "Error Body: " << body.constData();
    return OrraWebAnswer::errorOf(body);
}

bool OrraWebClientPrivate::readAnswer(QNetworkReply* reply, QJsonObject* object) const {
    // mapError returns before touching the body on success, so the whole answer is still available
    // here.
    const QByteArray body = reply->readAll();
    qCDebug(lcWebClient) << "Body: " << body.constData();
    // A cancelled request counts as no error with empty results, not as a garbled answer.
    if (OrraWebAnswer::parseObject(body, object) || reply->error() == QNetworkReply::OperationCanceledError)
        return true;
    qCDebug(lcWebClient) << "Unreadable answer from" << reply->url().path();
    return false;
}

// Emits exactly one info per answer: its error says why nothing is offered, and cpuId tags even a
// failed firmware answer with the printer it was asked for.
void OrraWebClientPrivate::updateAnswer(QNetworkReply* reply, const QString& curVersion, bool application,
                                        const QString& cpuId) {
    OrraUpdateInfo info(mapError(reply, true));
    QJsonObject answer;
    if (info.error() == OrraWebNoError && !readAnswer(reply, &answer))
        info.setError(OrraWebFailure);
    if (info.error() == OrraWebNoError)
        info = OrraWebAnswer::updateOffered(answer, curVersion, application);
    info.setCpuId(cpuId);
    if (application)
        emit owner->applicationUpdateInfo(info);
    else
        emit owner->firmwareUpdateInfo(info);
}

OrraWebClient::OrraWebClient(const QUrl& baseUrl, const QString& clientId, const QString& clientSecret,
                             const QByteArray& identifierKey, QNetworkAccessManager* networkAccessManager,
                             QObject* parent)
    : QObject(parent),
      d(new OrraWebClientPrivate(this, baseUrl, clientId, clientSecret, identifierKey, networkAccessManager)) {}

OrraWebClient::~OrraWebClient() {
    // Answers that arrive after we are gone have nobody to tell; end them instead of letting them
    // linger in the shared manager.
    for (const QPointer<QNetworkReply>& reply : qAsConst(d->inFlight)) {
        if (!reply)
            continue;
        // Disconnected before abort so that a finished emitted by abort cannot reach a handler
        // that uses d, which is deleted below.
        reply->disconnect(this);
        reply->abort();
        reply->deleteLater();
    }
    delete d;
}

QString OrraWebClient::accessToken() const {
    return d->accessToken;
}
QString OrraWebClient::refreshToken() const {
    return d->refreshToken;
}
QNetworkAccessManager* OrraWebClient::networkAccessManager() const {
    return d->networkAccessManager;
}
int OrraWebClient::transferTimeout() const {
    return d->transferTimeout;
}
void OrraWebClient::setTransferTimeout(int msec) {
    // Negative values become 0, which switches the inactivity watch off.
    d->transferTimeout = qMax(msec, 0);
}

QNetworkReply* OrraWebClient::download(const OrraUpdateInfo& info) {
    const QUrl url = info.url();
    OrraDownloadReply* reply = nullptr;
    // Only an https url is fetched; an invalid or plain http one yields a reply built with
    // ProtocolUnknownError and a message, so callers handle a refusal like any other failed
    // download.
    if (!url.isValid() || url.scheme().compare(QLatin1String("https"), Qt::CaseInsensitive) != 0) {
        qCWarning(lcWebClient) << "Refusing to download" << url.toString() << "- only https downloads are allowed";
        reply =
            new OrraDownloadReply(QNetworkRequest(url), QNetworkReply::ProtocolUnknownError,
                                  tr("Refused to download %1: only https downloads are allowed").arg(url.toString()),
                                  d->networkAccessManager);
    } else {
        QNetworkRequest request(url);
        // Stores hand out links that redirect to mirrors; never to a plain http one.
        request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::NoLessSafeRedirectPolicy);
        reply =
            new OrraDownloadReply(d->networkAccessManager->get(request), d->transferTimeout, d->networkAccessManager);
    }
    // Kept for its logging: the mapped value is not used, and with consumeBody false the body
    // stays readable for the caller.
    connect(reply, &QNetworkReply::errorOccurred, this, [this, reply] { d->mapError(reply, false); });
    return reply;
}

void OrraWebClient::registerUser(QString username, QString eMail, QString password) {
    const QByteArray body = jsonBody({{QStringLiteral("display_name"), username},
                                      {QStringLiteral("email"), eMail},
                                      {QStringLiteral("password"), password}});
    qCDebug(lcWebClient) << "Register request:" << body.constData();
    // Success rests on mapError alone; the body of a successful answer is only logged.
    d->send("POST", d->request(QStringLiteral("/api/user/register")), body, [this](QNetworkReply* reply) {
        qCDebug(lcWebClient) << "Register response";
        const OrraWebError error = d->mapError(reply, true);
        if (error == OrraWebNoError)
            qCDebug(lcWebClient) << "Body: " << reply->readAll().constData();
        emit registered(error);
    });
}

void OrraWebClient::logIn(QString eMail, QString password) {
    const QByteArray body = jsonBody({{QStringLiteral("grant_type"), QStringLiteral("password")},
                                      {QStringLiteral("email"), eMail},
                                      {QStringLiteral("password"), password}});
    qCDebug(lcWebClient) << "Login request:" << body.constData();
    d->send("POST", d->request(QStringLiteral("/api/auth/access_token")), body, [this](QNetworkReply* reply) {
        qCDebug(lcWebClient) << "Login response";
        OrraWebError error = d->mapError(reply, true);
        QJsonObject answer;
        if (error == OrraWebNoError) {
            // Its result is not checked: an unreadable body leaves answer empty, so the token test
            // below turns it into OrraWebFailure.
            d->readAnswer(reply, &answer);
            const QString access = answer.value(QStringLiteral("access_token")).toString();
            const QString refresh = answer.value(QStringLiteral("refresh_token")).toString();
            // Both tokens are stored only as a pair; otherwise the previous ones stay and no
            // tokensChanged is emitted.
            if (!access.isEmpty() && !refresh.isEmpty()) {
                d->accessToken = access;
                d->refreshToken = refresh;
                emit tokensChanged(access, refresh);
            } else {
                qCDebug(lcWebClient) << "Sign-in answer without both tokens";
                error = OrraWebFailure;
            }
        }
        emit logInCompleted(error);
    });
}

void OrraWebClient::setTokens(QString accessToken, QString refreshToken) {
    d->accessToken = accessToken;
    d->refreshToken = refreshToken;
    // Emitted even when the values are empty or unchanged.
    emit tokensChanged(accessToken, refreshToken);
}

void OrraWebClient::requestProfile() {
    qCDebug(lcWebClient) << "Profile request";
    d->send("GET", d->request(QStringLiteral("/api/user/profile"), d->tokenQuery()), {}, [this](QNetworkReply* reply) {
        qCDebug(lcWebClient) << "Profile response";
        OrraWebError error = d->mapError(reply, true);
        QJsonObject answer;
        if (error == OrraWebNoError && !d->readAnswer(reply, &answer))
            error = OrraWebFailure;
        // The name is read only on success; an answer without display_name still gives
        // OrraWebNoError with an empty name.
        emit profileReceived(error, error == OrraWebNoError ? answer.value(QStringLiteral("display_name")).toString()
                                                            : QString());
    });
}

void OrraWebClient::setUserAgent(QString agent) {
    d->userAgent = agent;
}

void OrraWebClient::queryFirmwareUpdates(QString curVersion, QString cpuId) {
    QUrlQuery query;
    // Without a cpu id the query carries no items; with one, v=2 and the scrambled id are added,
    // and the answer is tagged with that id.
    if (!cpuId.isEmpty()) {
        addQueryItem(&query, QStringLiteral("v"), QStringLiteral("2"));
        addQueryItem(&query, QStringLiteral("sid"), OrraIdentifierScrambler::scramble(cpuId, d->identifierKey));
    }
    qCDebug(lcWebClient) << "Querying fw update";
    d->send("GET", d->request(QStringLiteral("/api/fw/orra/version"), query), {},
            [this, curVersion, cpuId](QNetworkReply* reply) {
                qCDebug(lcWebClient) << "fw update response";
                d->updateAnswer(reply, curVersion, false, cpuId);
            });
}

void OrraWebClient::queryApplicationUpdates(QString curVersion) {
    qCDebug(lcWebClient) << "Querying application update";
    d->send("GET", d->request(QStringLiteral("/api/desktop/windows/version")), {},
            [this, curVersion](QNetworkReply* reply) {
                qCDebug(lcWebClient) << "application update response";
                d->updateAnswer(reply, curVersion, true);
            });
}

void OrraWebClient::registerPrinter(QString name, QString model, QString cpuId, QString fwName, QString fwVersion,
                                    uint protoVersion) {
    // protoVersion goes in as qint64 because QJsonValue has no constructor taking uint.
    const QByteArray body =
        jsonBody({{QStringLiteral("cpu_id"), cpuId},
                  {QStringLiteral("model"), model},
                  {QStringLiteral("accept_version"), qint64(protoVersion)},
                  {QStringLiteral("name"), name},
                  {QStringLiteral("firmware"),
                   QJsonObject{{QStringLiteral("name"), fwName}, {QStringLiteral("version"), fwVersion}}}});
    qCDebug(lcWebClient) << "Printer registration request: " << body.constData();
    d->send("POST", d->request(QStringLiteral("/api/user/printer/register"), d->tokenQuery()), body,
            [this, cpuId](QNetworkReply* reply) {
                qCDebug(lcWebClient) << "Printer registration response";
                emit printerRegistered(d->mapError(reply, true), cpuId);
            });
}

void OrraWebClient::unlinkPrinter(QString cpuId) {
    qCDebug(lcWebClient) << "Printer unlink request";
    // The cpu id is percent-encoded as one path segment, so a slash or space in it cannot change
    // the path.
    const QString path =
        QStringLiteral("/api/user/printer/%1/unlink").arg(QString::fromLatin1(QUrl::toPercentEncoding(cpuId)));
    // No body: the token in the query names the user and the path names the printer.
    d->send("PUT", d->request(path, d->tokenQuery()), QByteArray(), [this, cpuId](QNetworkReply* reply) {
        qCDebug(lcWebClient) << "Unlink response";
        emit printerUnlinked(d->mapError(reply, true), cpuId);
    });
}

void OrraWebClient::queryUserPrinters() {
    qCDebug(lcWebClient) << "Printers request";
    d->send("GET", d->request(QStringLiteral("/api/user/printers"), d->tokenQuery()), {}, [this](QNetworkReply* reply) {
        qCDebug(lcWebClient) << "Printers response";
        OrraWebError error = d->mapError(reply, true);
        QJsonObject answer;
        QStringList ids;
        if (error == OrraWebNoError && !d->readAnswer(reply, &answer))
            error = OrraWebFailure;
        // printerIds fails only when printers exists but is not a list; the ids are cleared so a
        // failed result never carries any.
        if (error == OrraWebNoError && !OrraWebAnswer::printerIds(answer, &ids)) {
            qCDebug(lcWebClient) << "\"printers\" is not a list";
            ids.clear();
            error = OrraWebFailure;
        }
        emit userPrinters(error, ids);
    });
}

void OrraWebClient::askPasswordReset(QString mail) {
    // The outcome is mapError alone; nothing in a successful body is read.
    const QByteArray body = jsonBody({{QStringLiteral("email"), mail}});
    qCDebug(lcWebClient) << "Password reset request:" << body.constData();
    d->send("POST", d->request(QStringLiteral("/api/forgot_password")), body, [this](QNetworkReply* reply) {
        qCDebug(lcWebClient) << "Password reset response";
        emit passwordResetAsked(d->mapError(reply, true));
    });
}

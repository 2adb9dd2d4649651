// OrraWebClient against the stand-in store over real HTTPS: requests on the wire, answers, errors, downloads.
#include "StoreStandIn.h"

#include "cloud/OrraDeployment.h"
#include "cloud/OrraIdentifierScrambler.h"
#include "cloud/OrraWebClient.h"

#include <QCryptographicHash>
#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QtTest>

#include <memory>

namespace {

// One account used across the tests; seedUser creates it at the store directly.
const QString kMail = QStringLiteral("ann@example.org");
const QString kPassword = QStringLiteral("s3cret-pw");
const QString kName = QStringLiteral("Ann Example");

// Messages of the client's logging category, for the checks on what the log file will see.
QStringList g_clientLog;
// The handler that was active before captureClientLog, so other categories still reach it and it
// can be put back.
QtMessageHandler g_previousHandler = nullptr;

// Keeps messages of the OrraWebClient category in g_clientLog and passes every other message on;
// with no previous handler the others are dropped.
void captureClientLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (context.category && QByteArray(context.category) == "OrraWebClient")
        g_clientLog.append(message);
    else if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Parses a body as a JSON object; text that is not a JSON object gives an empty object, which then
// fails any comparison with a filled one.
QJsonObject json(const QByteArray& text) {
    return QJsonDocument::fromJson(text).object();
}

} // namespace

namespace QTest {
// Lets QCOMPARE print an OrraWebError as its number when a comparison fails; QTest frees the
// returned string with delete[], hence qstrdup.
template <> char* toString(const OrraWebError& error) {
    return qstrdup(QByteArray::number(int(error)).constData());
}
} // namespace QTest

// For signals of the form (error, result): compared part by part so that a failure shows both values.
#define COMPARE_RESULT(arguments, error, result)                                                                       \
    do {                                                                                                               \
        const QList<QVariant> actual_ = (arguments);                                                                   \
        QCOMPARE(actual_.at(0).value<OrraWebError>(), error);                                                          \
        QCOMPARE(actual_.at(1).value<std::decay_t<decltype(result)>>(), result);                                       \
    } while (false)

// Exercises OrraWebClient against StoreStandIn. The store records each request, the tests read
// those back through its control endpoints, and the next answer for a path can be scripted.
class TestOrraWebClient : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void wireFormat();
    void registerUser_data();
    void registerUser();
    void signIn();
    void signInFailure_data();
    void signInFailure();
    void setTokensAlwaysAnnounces();
    void profile();
    void printersLinkListUnlink();
    void printerListAnswers_data();
    void printerListAnswers();
    void passwordReset_data();
    void passwordReset();
    void errorMapping_data();
    void errorMapping();
    void unreachable_data();
    void unreachable();
    void wrongClientCredentials();
    void updateComparison_data();
    void updateComparison();
    void firmwareQueryScramblesIdentifier_data();
    void firmwareQueryScramblesIdentifier();
    void firmwareQueryWithoutIdentifierSendsNoQuery();
    void applicationAnswerWithoutUpdateFileUsesUrl();
    void downloadArrivesIntact();
    void downloadFailure_data();
    void downloadFailure();
    void concurrentRequestsRunIndependently();
    void logLinesKeepPasswordsMaskable();

private:
    // An empty secret stands for the development deployment's own; another is passed only to check
    // rejected client credentials.
    std::unique_ptr<OrraWebClient> makeClient(const QUrl& baseUrl, const QString& secret = QString());
    void seedUser(const QString& mail = kMail);
    void signInClient();

    StoreStandIn m_store;
    QNetworkAccessManager* m_manager = nullptr;
    std::unique_ptr<OrraWebClient> m_client;
    const OrraDeployment m_development{OrraDeployment::Development};
};

std::unique_ptr<OrraWebClient> TestOrraWebClient::makeClient(const QUrl& baseUrl, const QString& secret) {
    return std::make_unique<OrraWebClient>(baseUrl, m_development.clientId(),
                                           secret.isEmpty() ? m_development.clientSecret() : secret,
                                           m_development.identifierKey(), m_manager);
}

// Creates an account through the store's control side, not through the client; the store answers
// 201 for a new user.
void TestOrraWebClient::seedUser(const QString& mail) {
    int status = 0;
    m_store.post(QStringLiteral("/control/users"), {{"display_name", kName}, {"email", mail}, {"password", kPassword}},
                 &status);
    QCOMPARE(status, 201);
}

// Signs the client in as the seeded user, so later requests carry its access token.
void TestOrraWebClient::signInClient() {
    seedUser();
    QSignalSpy done(m_client.get(), &OrraWebClient::logInCompleted);
    m_client->logIn(kMail, kPassword);
    QVERIFY(done.wait());
    QCOMPARE(done.first().first().value<OrraWebError>(), OrraWebNoError);
}

void TestOrraWebClient::initTestCase() {
    // The version set here shows up in the default User-Agent checked in wireFormat.
    QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
    QVERIFY2(m_store.start(), qPrintable(m_store.errorText()));
    m_store.trustInThisProcess();
    m_manager = new QNetworkAccessManager(this);
}

void TestOrraWebClient::init() {
    // Each test starts with an empty store and a new client holding no tokens.
    m_store.reset();
    m_client = makeClient(m_store.webUrl());
}

void TestOrraWebClient::cleanup() {
    m_client.reset();
}

void TestOrraWebClient::wireFormat() {
    // The registered signal is emitted only from the event loop after the answer arrives, so a spy
    // created after the call still sees it.
    m_client->registerUser(kName, kMail, kPassword);
    QSignalSpy registered(m_client.get(), &OrraWebClient::registered);
    QVERIFY(registered.wait());

    const QJsonObject post = m_store.lastRequest(QStringLiteral("/api/user/register"));
    const QJsonObject headers = post.value("headers").toObject();
    // API calls carry Basic authorisation: clientId and secret joined by a colon, in base64.
    const QByteArray credentials = (m_development.clientId() + ':' + m_development.clientSecret()).toLatin1();
    QCOMPARE(post.value("method").toString(), QStringLiteral("POST"));
    QCOMPARE(headers.value("Authorization").toString(), QString("Basic " + credentials.toBase64()));
    // The default User-Agent names the application and its version; the name here is the test
    // program's own.
    QCOMPARE(headers.value("User-Agent").toString(), QStringLiteral("Mozilla 5.0 (tst_OrraWebClient 9.8.7)"));
    QCOMPARE(headers.value("Content-Type").toString(), QStringLiteral("application/json"));
    const QByteArray body = post.value("body").toString().toUtf8();
    QCOMPARE(json(body), QJsonObject({{"display_name", kName}, {"email", kMail}, {"password", kPassword}}));
    // Indented, one blank after each colon: the log's password masking depends on exactly this.
    QVERIFY2(body.contains("\n    \"password\": \"s3cret-pw\""), body.constData());

    m_client->setUserAgent(QStringLiteral("VantixTest/2"));
    // A token holding +, / and = checks the query encoding: the store must read it back unchanged.
    m_client->setTokens(QStringLiteral("tok+en/="), QStringLiteral("r"));
    QSignalSpy profile(m_client.get(), &OrraWebClient::profileReceived);
    m_client->requestProfile();
    QVERIFY(profile.wait());
    const QJsonObject get = m_store.lastRequest(QStringLiteral("/api/user/profile"));
    QCOMPARE(get.value("method").toString(), QStringLiteral("GET"));
    QCOMPARE(get.value("headers").toObject().value("User-Agent").toString(), QStringLiteral("VantixTest/2"));
    QCOMPARE(get.value("headers").toObject().value("Content-Type").toString(), QStringLiteral("application/json"));
    QCOMPARE(get.value("query").toObject().value("access_token").toString(), QStringLiteral("tok+en/="));
    // A GET sends no body, even with Content-Type set.
    QCOMPARE(get.value("body_size").toInt(), 0);
}

void TestOrraWebClient::registerUser_data() {
    QTest::addColumn<QString>("existing");
    QTest::addColumn<QString>("mail");
    QTest::addColumn<QString>("password");
    QTest::addColumn<OrraWebError>("expected");
    // Rows: an account created beforehand (empty for none), the mail and password used to
    // register, and the expected error.
    QTest::newRow("new account") << QString() << kMail << kPassword << OrraWebNoError;
    QTest::newRow("e-mail taken") << kMail << kMail << kPassword << OrraWebAlreadyRegistered;
    // The store compares e-mails without regard to case.
    QTest::newRow("e-mail taken, other case") << kMail << kMail.toUpper() << kPassword << OrraWebAlreadyRegistered;
    // A missing password fails with no specific error, and no account is created.
    QTest::newRow("no password") << QString() << kMail << QString() << OrraWebFailure;
}

void TestOrraWebClient::registerUser() {
    QFETCH(QString, existing);
    QFETCH(QString, mail);
    QFETCH(QString, password);
    QFETCH(OrraWebError, expected);
    if (!existing.isEmpty())
        seedUser(existing);

    QSignalSpy registered(m_client.get(), &OrraWebClient::registered);
    m_client->registerUser(kName, mail, password);
    QVERIFY(registered.wait());
    QCOMPARE(registered.count(), 1);
    QCOMPARE(registered.first().first().value<OrraWebError>(), expected);

    const QJsonArray users = m_store.get(QStringLiteral("/control/users")).toArray();
    // On success the one user is the new one; when the mail is taken, it is the seeded one.
    QCOMPARE(users.size(), expected == OrraWebFailure ? 0 : 1);
    if (expected == OrraWebNoError) {
        QCOMPARE(users.first().toObject().value("email").toString(), mail);
        QCOMPARE(users.first().toObject().value("display_name").toString(), kName);
    }
}

void TestOrraWebClient::signIn() {
    seedUser();
    QStringList order;
    // These connections record the order in which the two signals are emitted.
    connect(m_client.get(), &OrraWebClient::tokensChanged, this, [&order] { order << "tokensChanged"; });
    connect(m_client.get(), &OrraWebClient::logInCompleted, this, [&order] { order << "logInCompleted"; });
    QSignalSpy tokens(m_client.get(), &OrraWebClient::tokensChanged);
    QSignalSpy done(m_client.get(), &OrraWebClient::logInCompleted);

    m_client->logIn(kMail, kPassword);
    QVERIFY(done.wait());
    // Tokens are announced before sign-in is reported done, so a listener of logInCompleted can
    // already read them.
    QCOMPARE(order, QStringList({"tokensChanged", "logInCompleted"}));
    QCOMPARE(done.first().first().value<OrraWebError>(), OrraWebNoError);

    // The store issued exactly one token pair, and the client both holds and announced that access
    // token.
    const QJsonArray issued = m_store.get(QStringLiteral("/control/state")).toObject().value("tokens").toArray();
    QCOMPARE(issued.size(), 1);
    const QString access = issued.first().toObject().value("access_token").toString();
    QCOMPARE(tokens.first().at(0).toString(), access);
    QCOMPARE(m_client->accessToken(), access);
    QVERIFY(!m_client->refreshToken().isEmpty());
    QCOMPARE(tokens.first().at(1).toString(), m_client->refreshToken());

    const QJsonObject body = json(m_store.lastRequest("/api/auth/access_token").value("body").toString().toUtf8());
    // Sign-in uses the password grant, with e-mail and password in the JSON body.
    QCOMPARE(body, QJsonObject({{"grant_type", "password"}, {"email", kMail}, {"password", kPassword}}));
}

void TestOrraWebClient::signInFailure_data() {
    QTest::addColumn<QString>("password");
    QTest::addColumn<QJsonObject>("scripted"); // empty: the stand-in answers for real
    QTest::addColumn<OrraWebError>("expected");
    // A wrong password is refused by the store itself; the other rows script a 200 whose body has
    // no usable tokens, and each gives Failure.
    QTest::newRow("wrong password") << "nope" << QJsonObject() << OrraWebNotAuthorised;
    QTest::newRow("answer without refresh token")
        << kPassword << QJsonObject{{"status", 200}, {"json", QJsonObject{{"access_token", "a1"}}}} << OrraWebFailure;
    QTest::newRow("empty tokens") << kPassword
                                  << QJsonObject{{"status", 200},
                                                 {"json", QJsonObject{{"access_token", ""}, {"refresh_token", ""}}}}
                                  << OrraWebFailure;
    QTest::newRow("tokens that are not texts")
        << kPassword << QJsonObject{{"status", 200}, {"json", QJsonObject{{"access_token", 1}, {"refresh_token", 2}}}}
        << OrraWebFailure;
    QTest::newRow("answer that is not JSON")
        << kPassword << QJsonObject{{"status", 200}, {"body", "<html>maintenance</html>"}} << OrraWebFailure;
}

void TestOrraWebClient::signInFailure() {
    QFETCH(QString, password);
    QFETCH(QJsonObject, scripted);
    QFETCH(OrraWebError, expected);
    seedUser();
    if (!scripted.isEmpty())
        m_store.scriptNext(QStringLiteral("/api/auth/access_token"), scripted);
    // Tokens set beforehand must survive a failed sign-in untouched, with no tokensChanged
    // emitted.
    m_client->setTokens(QStringLiteral("old-access"), QStringLiteral("old-refresh"));

    QSignalSpy tokens(m_client.get(), &OrraWebClient::tokensChanged);
    QSignalSpy done(m_client.get(), &OrraWebClient::logInCompleted);
    m_client->logIn(kMail, password);
    QVERIFY(done.wait());
    QCOMPARE(done.first().first().value<OrraWebError>(), expected);
    QCOMPARE(tokens.count(), 0);
    QCOMPARE(m_client->accessToken(), QStringLiteral("old-access"));
    QCOMPARE(m_client->refreshToken(), QStringLiteral("old-refresh"));
}

// setTokens emits on every call, even for values equal to the current ones and when clearing both.
void TestOrraWebClient::setTokensAlwaysAnnounces() {
    QSignalSpy tokens(m_client.get(), &OrraWebClient::tokensChanged);
    m_client->setTokens(QStringLiteral("a"), QStringLiteral("r"));
    m_client->setTokens(QStringLiteral("a"), QStringLiteral("r"));
    m_client->setTokens(QString(), QString());
    QCOMPARE(tokens.count(), 3);
    QCOMPARE(tokens.at(1), QVariantList({"a", "r"}));
    QCOMPARE(tokens.at(2), QVariantList({QString(), QString()}));
    QVERIFY(m_client->accessToken().isEmpty());
}

void TestOrraWebClient::profile() {
    signInClient();
    QSignalSpy profile(m_client.get(), &OrraWebClient::profileReceived);
    m_client->requestProfile();
    QVERIFY(profile.wait());
    COMPARE_RESULT(profile.takeFirst(), OrraWebNoError, kName);

    // Tokens run out at the store; the client never renews them, the windows sign in again.
    m_store.post(QStringLiteral("/control/tokens/expire"));
    // After expiry the answer is NotAuthorised with an empty name, and the request still carried
    // the same token, so no renewal was tried.
    m_client->requestProfile();
    QVERIFY(profile.wait());
    COMPARE_RESULT(profile.takeFirst(), OrraWebNotAuthorised, QString());
    QCOMPARE(m_store.lastRequest("/api/user/profile").value("query").toObject().value("access_token").toString(),
             m_client->accessToken());
}

void TestOrraWebClient::printersLinkListUnlink() {
    signInClient();
    QSignalSpy registered(m_client.get(), &OrraWebClient::printerRegistered);
    QSignalSpy unlinked(m_client.get(), &OrraWebClient::printerUnlinked);
    QSignalSpy listed(m_client.get(), &OrraWebClient::userPrinters);
    const QString first = QStringLiteral("3359345A3034");
    const QString odd = QStringLiteral("A1 B2/C3?x"); // must survive the trip through the URL path

    // The last argument is the accept version; it is sent as a JSON number.
    m_client->registerPrinter(QStringLiteral("Desk"), QStringLiteral("M1"), first, QStringLiteral("vantix-fw"),
                              QStringLiteral("1.2.3"), 3);
    QVERIFY(registered.wait());
    m_client->registerPrinter(QStringLiteral("Shed"), QStringLiteral("M1"), odd, QStringLiteral("vantix-fw"),
                              QStringLiteral("1.2.4"), 2);
    QVERIFY(registered.wait());
    QCOMPARE(registered.at(0).first().value<OrraWebError>(), OrraWebNoError);
    QCOMPARE(registered.at(1).first().value<OrraWebError>(), OrraWebNoError);
    // Each answer names the printer it was asked for, whichever the window shows when it comes.
    QCOMPARE(registered.at(0).at(1).toString(), first);
    QCOMPARE(registered.at(1).at(1).toString(), odd);

    const QJsonObject body =
        json(m_store.requests("/api/user/printer/register").first().toObject().value("body").toString().toUtf8());
    // The register body as the store received it for the first printer.
    QCOMPARE(body, QJsonObject({{"cpu_id", first},
                                {"model", "M1"},
                                {"accept_version", 3},
                                {"name", "Desk"},
                                {"firmware", QJsonObject{{"name", "vantix-fw"}, {"version", "1.2.3"}}}}));
    QVERIFY(body.value("accept_version").isDouble());

    m_client->queryUserPrinters();
    QVERIFY(listed.wait());
    // The list comes in registration order.
    COMPARE_RESULT(listed.takeFirst(), OrraWebNoError, QStringList({first, odd}));

    m_client->unlinkPrinter(odd);
    QVERIFY(unlinked.wait());
    QCOMPARE(unlinked.first().at(1).toString(), odd);
    QCOMPARE(unlinked.takeFirst().first().value<OrraWebError>(), OrraWebNoError);
    // The store records the path decoded, so the odd identifier is looked up as written; unlinking
    // is a PUT.
    QCOMPARE(m_store.lastRequest("/api/user/printer/" + odd + "/unlink").value("method").toString(),
             QStringLiteral("PUT"));
    // Unlinking a printer that is no longer linked fails.
    m_client->unlinkPrinter(odd);
    QVERIFY(unlinked.wait());
    QCOMPARE(unlinked.takeFirst().first().value<OrraWebError>(), OrraWebFailure);

    m_client->queryUserPrinters();
    QVERIFY(listed.wait());
    QCOMPARE(listed.takeFirst().at(1).toStringList(), QStringList({first}));

    // A printer that belongs to someone else stays theirs.
    m_store.post(QStringLiteral("/control/users"),
                 {{"display_name", "Bob"}, {"email", "bob@example.org"}, {"password", "x"}});
    // A printer owned by another account at the store; registering it gives
    // PrinterLinkedElsewhere.
    m_store.post(QStringLiteral("/control/printers"), {{"cpu_id", "C0FFEE-01"}, {"owner", "bob@example.org"}});
    m_client->registerPrinter(QStringLiteral("Mine?"), QStringLiteral("M1"), QStringLiteral("C0FFEE-01"),
                              QStringLiteral("vantix-fw"), QStringLiteral("1.0.0"), 1);
    QVERIFY(registered.wait());
    QCOMPARE(registered.last().first().value<OrraWebError>(), OrraWebPrinterLinkedElsewhere);
}

// The printer list answer is scripted, so these rows check only how the client reads it; no
// sign-in happens first, and the scripted answer comes back all the same.
void TestOrraWebClient::printerListAnswers_data() {
    QTest::addColumn<QJsonObject>("answer");
    QTest::addColumn<OrraWebError>("expected");
    QTest::addColumn<QStringList>("ids");
    QTest::newRow("no printers member") << QJsonObject{{"user", "x"}} << OrraWebNoError << QStringList();
    // Only object entries with a text _id count, kept in their order: B, then A.
    QTest::newRow("entries without a text id are skipped")
        << QJsonObject{{"printers", QJsonArray{QJsonObject{{"_id", "B"}}, QJsonObject{{"name", "x"}},
                                               QJsonObject{{"_id", 5}}, "junk", QJsonObject{{"_id", "A"}}}}}
        << OrraWebNoError << QStringList({"B", "A"});
    // A printers member that is not a list fails the whole answer.
    QTest::newRow("printers is not a list") << QJsonObject{{"printers", "A,B"}} << OrraWebFailure << QStringList();
}

void TestOrraWebClient::printerListAnswers() {
    QFETCH(QJsonObject, answer);
    QFETCH(OrraWebError, expected);
    QFETCH(QStringList, ids);
    m_store.scriptNext(QStringLiteral("/api/user/printers"), {{"status", 200}, {"json", answer}});
    QSignalSpy listed(m_client.get(), &OrraWebClient::userPrinters);
    m_client->queryUserPrinters();
    QVERIFY(listed.wait());
    COMPARE_RESULT(listed.first(), expected, ids);
}

void TestOrraWebClient::passwordReset_data() {
    QTest::addColumn<QString>("mail");
    QTest::addColumn<OrraWebError>("expected");
    QTest::newRow("known account") << kMail << OrraWebNoError;
    // An unknown e-mail fails, and the store records no reset.
    QTest::newRow("unknown account") << QStringLiteral("nobody@example.org") << OrraWebFailure;
}

void TestOrraWebClient::passwordReset() {
    QFETCH(QString, mail);
    QFETCH(OrraWebError, expected);
    seedUser();
    QSignalSpy asked(m_client.get(), &OrraWebClient::passwordResetAsked);
    m_client->askPasswordReset(mail);
    QVERIFY(asked.wait());
    QCOMPARE(asked.first().first().value<OrraWebError>(), expected);
    const QJsonArray resets = m_store.get(QStringLiteral("/control/password_resets")).toArray();
    QCOMPARE(resets.size(), expected == OrraWebNoError ? 1 : 0);
    // The body carries only the e-mail, whatever the outcome.
    QCOMPARE(json(m_store.lastRequest("/api/forgot_password").value("body").toString().toUtf8()),
             QJsonObject({{"email", mail}}));
}

// Rows: HTTP status, body, expected error. A known error_code decides first; otherwise a numeric
// status of 401 or 403 in the body gives NotAuthorised, and anything else gives Failure.
void TestOrraWebClient::errorMapping_data() {
    QTest::addColumn<int>("status");
    QTest::addColumn<QString>("body");
    QTest::addColumn<OrraWebError>("expected");
    QTest::newRow("9002 in a 401") << 401 << R"({"error_code": 9002, "status": 401})" << OrraWebNotAuthorised;
    QTest::newRow("status 403 only") << 403 << R"({"status": 403})" << OrraWebNotAuthorised;
    QTest::newRow("status 401 only") << 401 << R"({"status": 401})" << OrraWebNotAuthorised;
    QTest::newRow("1003") << 409 << R"({"error_code": 1003})" << OrraWebAlreadyRegistered;
    QTest::newRow("2003") << 409 << R"({"error_code": 2003, "status": 409})" << OrraWebPrinterLinkedElsewhere;
    QTest::newRow("error_code wins over status")
        << 401 << R"({"error_code": 1003, "status": 401})" << OrraWebAlreadyRegistered;
    // Without a JSON body, a 500 alone gives Failure.
    QTest::newRow("500 with an empty body") << 500 << QString() << OrraWebFailure;
    QTest::newRow("500 with a page") << 500 << "<html>Bad gateway</html>" << OrraWebFailure;
    QTest::newRow("unknown code") << 404 << R"({"error_code": 4242, "status": 404})" << OrraWebFailure;
    // The HTTP status is 403, yet the body's status is text, so the result is Failure: the HTTP
    // status alone does not give NotAuthorised.
    QTest::newRow("status in the body only counts as a number") << 403 << R"({"status": "403"})" << OrraWebFailure;
}

void TestOrraWebClient::errorMapping() {
    QFETCH(int, status);
    QFETCH(QString, body);
    QFETCH(OrraWebError, expected);
    // The profile request only carries the scripted answer; its name comes back empty on every
    // error.
    m_store.scriptNext(QStringLiteral("/api/user/profile"), {{"status", status}, {"body", body}});
    QSignalSpy profile(m_client.get(), &OrraWebClient::profileReceived);
    m_client->requestProfile();
    QVERIFY(profile.wait());
    QCOMPARE(profile.count(), 1);
    COMPARE_RESULT(profile.first(), expected, QString());
}

void TestOrraWebClient::unreachable_data() {
    // Four ways a request gets no usable answer, all expected to map to Unreachable.
    QTest::addColumn<QString>("how");
    QTest::newRow("connection refused") << "refused";
    QTest::newRow("store never answers") << "hang";
    QTest::newRow("connection closed without an answer") << "drop";
    QTest::newRow("certificate not trusted") << "untrusted";
}

void TestOrraWebClient::unreachable() {
    QFETCH(QString, how);
    StoreStandIn stranger; // its own authority, which this process does not trust
    QUrl url = m_store.webUrl();
    if (how == "refused") {
        // Takes a free port and closes it, so nothing listens there and the connection is refused.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        url.setPort(probe.serverPort());
        probe.close();
    } else if (how == "hang" || how == "drop") {
        // Qt sends a request again a few times when a connection closes before the answer; drop those too.
        m_store.scriptNext(QStringLiteral("/api/user/profile"), {{"action", how}, {"count", 10}});
    } else {
        QVERIFY2(stranger.start(), qPrintable(stranger.errorText()));
        url = stranger.webUrl();
    }
    // A client for the chosen URL; the 400 ms transfer timeout ends the hang case.
    m_client = makeClient(url);
    m_client->setTransferTimeout(400);

    QSignalSpy profile(m_client.get(), &OrraWebClient::profileReceived);
    m_client->requestProfile();
    // Up to 15 seconds for the one answer; each case gives Unreachable with an empty name.
    QVERIFY(profile.wait(15000));
    COMPARE_RESULT(profile.first(), OrraWebUnreachable, QString());

    // A timed-out request is not sent again.
    if (how == "hang")
        QCOMPARE(m_store.requests("/api/user/profile").size(), 1);
    if (how == "untrusted") {
        // The stranger records the failed handshake on its side, polled here, and it received no
        // request.
        QTRY_COMPARE(stranger.get("/control/tls_failures").toArray().size(), 1);
        QVERIFY(stranger.requests("/api/user/profile").isEmpty());
    }
}

// With a wrong client secret, both sign-in and registration are refused as NotAuthorised, and only
// the seeded user exists.
void TestOrraWebClient::wrongClientCredentials() {
    seedUser();
    m_client = makeClient(m_store.webUrl(), QStringLiteral("not-the-secret"));
    QSignalSpy done(m_client.get(), &OrraWebClient::logInCompleted);
    QSignalSpy registered(m_client.get(), &OrraWebClient::registered);
    m_client->logIn(kMail, kPassword);
    m_client->registerUser(QStringLiteral("Eve"), QStringLiteral("eve@example.org"), kPassword);
    QVERIFY(done.wait());
    // Both requests were in flight at once, and the second answer may come after the first spy
    // wakes, hence the polling.
    QTRY_COMPARE(registered.count(), 1);
    QCOMPARE(done.first().first().value<OrraWebError>(), OrraWebNotAuthorised);
    QCOMPARE(registered.first().first().value<OrraWebError>(), OrraWebNotAuthorised);
    QCOMPARE(m_store.get(QStringLiteral("/control/users")).toArray().size(), 1);
}

// The same rows for firmware and application: installed version, offered version, and whether the
// offer counts as newer.
void TestOrraWebClient::updateComparison_data() {
    QTest::addColumn<bool>("application");
    QTest::addColumn<QString>("current");
    QTest::addColumn<QString>("offered");
    QTest::addColumn<bool>("newer");
    for (const bool application : {false, true}) {
        const char* kind = application ? "application" : "firmware";
        // Adds a row named after the kind and fills the application column; the caller streams the
        // other three.
        auto row = [&](const char* name) -> QTestData& { return QTest::addRow("%s: %s", kind, name) << application; };
        row("1.5.0 -> 1.10.0 is numeric, not textual") << "1.5.0"
                                                       << "1.10.0" << true;
        row("same version") << "1.5.0"
                            << "1.5.0" << false;
        row("offer is older") << "1.10.0"
                              << "1.9.9" << false;
        // An empty installed version is older than any offer.
        row("empty current version") << ""
                                     << "0.0.1" << true;
        // An installed version that is not all numbers, such as v1.5.0, also takes the offer, even
        // one that looks older.
        row("current version not whole") << "v1.5.0"
                                         << "1.0.0" << true;
    }
}

void TestOrraWebClient::updateComparison() {
    QFETCH(bool, application);
    QFETCH(QString, current);
    QFETCH(QString, offered);
    QFETCH(bool, newer);
    const QString kind = application ? QStringLiteral("desktop") : QStringLiteral("firmware");
    // Sets the release the store offers for this kind; its answer gives the URL the store will
    // serve.
    const QJsonObject releases =
        m_store.post(QStringLiteral("/control/releases"), {{kind, QJsonObject{{"version", offered}}}}).toObject();
    // Application releases are served through update_file, firmware through url.
    const QString served = releases.value(kind).toObject().value(application ? "update_file" : "url").toString();
    QVERIFY(served.startsWith(QStringLiteral("https://")));

    QSignalSpy infos(m_client.get(),
                     application ? &OrraWebClient::applicationUpdateInfo : &OrraWebClient::firmwareUpdateInfo);
    if (application)
        m_client->queryApplicationUpdates(current);
    else
        m_client->queryFirmwareUpdates(current, QStringLiteral("3359345A3034"));
    QVERIFY(infos.wait());
    const auto info = infos.first().first().value<OrraUpdateInfo>();
    QCOMPARE(info.error(), OrraWebNoError);
    // When not newer: no error, but no URL and no version, so the info is invalid.
    QCOMPARE(info.isValid(), newer);
    QCOMPARE(info.url(), newer ? QUrl(served) : QUrl());
    QCOMPARE(info.version(), newer ? offered : QString());
}

void TestOrraWebClient::firmwareQueryScramblesIdentifier_data() {
    QTest::addColumn<QString>("cpuId");
    // known says whether the store can match the descrambled identifier to a printer.
    QTest::addColumn<bool>("known");
    QTest::newRow("shorter than the key") << "3359345A3034" << true;
    QTest::newRow("longer than the key") << "0123456789ABCDEF0123456789" << true;
    QTest::newRow("scrambled form holds + and /") << "aF5XZ3Xby50y" << true;
    QTest::newRow("not a printer identifier") << "no such printer!" << false;
}

void TestOrraWebClient::firmwareQueryScramblesIdentifier() {
    QFETCH(QString, cpuId);
    QFETCH(bool, known);
    QSignalSpy infos(m_client.get(), &OrraWebClient::firmwareUpdateInfo);
    m_client->queryFirmwareUpdates(QStringLiteral("0.1.0"), cpuId);
    QVERIFY(infos.wait());

    const QJsonArray queries = m_store.get(QStringLiteral("/control/firmware_queries")).toArray();
    QCOMPARE(queries.size(), 1);
    const QJsonObject query = queries.first().toObject();
    // A query carries v=2, and sid equals the client's scramble of cpuId with the deployment's
    // identifier key.
    QCOMPARE(query.value("v").toString(), QStringLiteral("2"));
    QCOMPARE(query.value("sid").toString(), OrraIdentifierScrambler::scramble(cpuId, m_development.identifierKey()));
    QVERIFY2(!query.value("raw_query").toString().contains('+'), "a raw + reaches servers as a blank");
    const auto info = infos.first().first().value<OrraUpdateInfo>();
    // The answer names the identifier it was asked about, whatever the outcome.
    QCOMPARE(info.cpuId(), cpuId);
    if (known) {
        QCOMPARE(query.value("cpu_id").toString(), cpuId); // the store's descrambling gives the identifier back
        QCOMPARE(info.error(), OrraWebNoError);
        QVERIFY(info.isValid());
    } else {
        // An identifier the store does not know gives no cpu_id and a Failure answer.
        QVERIFY(query.value("cpu_id").isNull());
        QCOMPARE(info.error(), OrraWebFailure);
        QVERIFY(!info.isValid());
    }
}

void TestOrraWebClient::firmwareQueryWithoutIdentifierSendsNoQuery() {
    QSignalSpy infos(m_client.get(), &OrraWebClient::firmwareUpdateInfo);
    // With neither version nor identifier the client sends no query string, and the store still
    // offers its firmware.
    m_client->queryFirmwareUpdates(QString(), QString());
    QVERIFY(infos.wait());
    QCOMPARE(m_store.lastRequest("/api/fw/orra/version").value("raw_query").toString(), QString());
    QVERIFY(infos.first().first().value<OrraUpdateInfo>().isValid());
}

void TestOrraWebClient::applicationAnswerWithoutUpdateFileUsesUrl() {
    // An application release with an empty update_file; the client falls back to the release's
    // url.
    const QJsonObject desktop =
        m_store.post(QStringLiteral("/control/releases"), {{"desktop", QJsonObject{{"update_file", ""}}}})
            .toObject()
            .value("desktop")
            .toObject();
    QSignalSpy infos(m_client.get(), &OrraWebClient::applicationUpdateInfo);
    m_client->queryApplicationUpdates(QStringLiteral("1.5.0"));
    QVERIFY(infos.wait());
    const auto info = infos.first().first().value<OrraUpdateInfo>();
    QCOMPARE(info.url(), QUrl(desktop.value("url").toString()));

    // That link is a redirect to the installer, as store pages tend to be.
    std::unique_ptr<QNetworkReply> reply(m_client->download(info));
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QVERIFY(finished.wait());
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    // The redirect was followed, and the bytes hash to what the store serves.
    QCOMPARE(QCryptographicHash::hash(reply->readAll(), QCryptographicHash::Sha256).toHex(),
             m_store.file("/files/desktop/").value("sha256").toString().toLatin1());
}

void TestOrraWebClient::downloadArrivesIntact() {
    QSignalSpy infos(m_client.get(), &OrraWebClient::firmwareUpdateInfo);
    // An empty installed version makes the store's firmware count as newer, so the info carries
    // its URL.
    m_client->queryFirmwareUpdates(QString(), QStringLiteral("3359345A3034"));
    QVERIFY(infos.wait());
    const auto info = infos.first().first().value<OrraUpdateInfo>();
    const QJsonObject served = m_store.file("/files/firmware/");
    QCOMPARE(info.url(), QUrl(served.value("url").toString()));
    // Slowed down so that the bytes come in several pieces, as a caller writing to a file sees them.
    m_store.scriptNext(info.url().path(), {{"action", "slow"}, {"delay_ms", 0}, {"chunk_delay_ms", 20}});

    std::unique_ptr<QNetworkReply> reply(m_client->download(info));
    QByteArray received;
    int pieces = 0;
    // Bytes are read as each piece arrives, as a file writer would; the rest is read after
    // finished.
    connect(reply.get(), &QNetworkReply::readyRead, this, [&] {
        received += reply->readAll();
        ++pieces;
    });
    QSignalSpy progress(reply.get(), &QNetworkReply::downloadProgress);
    QSignalSpy errors(reply.get(), &QNetworkReply::errorOccurred);
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QVERIFY(finished.wait());
    received += reply->readAll();

    QCOMPARE(errors.count(), 0);
    QCOMPARE(reply->error(), QNetworkReply::NoError);
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    QCOMPARE(received.size(), served.value("size").toInt());
    QCOMPARE(received, QByteArray::fromBase64(served.value("content_b64").toString().toLatin1()));
    // More than one piece shows the slow script did split the body.
    QVERIFY2(pieces > 1, qPrintable(QString::number(pieces)));
    // The last progress report has received and total both at the full size.
    QCOMPARE(progress.last(), QVariantList({qint64(received.size()), qint64(received.size())}));

    const QJsonObject request = m_store.lastRequest(info.url().path());
    QVERIFY2(!request.value("headers").toObject().contains("Authorization"), "downloads carry no credentials");
}

void TestOrraWebClient::downloadFailure_data() {
    // Rows name how the download goes wrong and the network error the reply must end with.
    QTest::addColumn<QString>("how");
    QTest::addColumn<QNetworkReply::NetworkError>("expected");
    QTest::newRow("plain http is refused") << "http" << QNetworkReply::ProtocolUnknownError;
    QTest::newRow("no URL") << "empty" << QNetworkReply::ProtocolUnknownError;
    QTest::newRow("file missing") << "missing" << QNetworkReply::ContentNotFoundError;
    QTest::newRow("transfer stalls") << "stall" << QNetworkReply::TimeoutError;
    QTest::newRow("caller cancels") << "abort" << QNetworkReply::OperationCanceledError;
}

void TestOrraWebClient::downloadFailure() {
    QFETCH(QString, how);
    QFETCH(QNetworkReply::NetworkError, expected);
    const QJsonObject served = m_store.file("/files/firmware/");
    const QString path = served.value("path").toString();
    QUrl url(served.value("url").toString());
    // http: the same file through the control side's plain URL, which the client must refuse
    // before any request is made.
    if (how == "http")
        url = m_store.controlUrl().resolved(QUrl(path)); // the same file, offered without TLS
    else if (how == "empty")
        url = QUrl();
    else if (how == "missing")
        url.setPath(QStringLiteral("/files/firmware/none.dfu"));
    else if (how == "stall")
        m_store.scriptNext(path, {{"action", "hang"}});
    else if (how == "abort")
        m_store.scriptNext(path, {{"action", "slow"}, {"delay_ms", 0}, {"chunk_delay_ms", 50}});
    // Short enough that the stall case ends quickly in TimeoutError.
    m_client->setTransferTimeout(400);

    QStringList order;
    // download returns a reply in every row, even for a URL it refuses; the error arrives through
    // the reply's signals.
    std::unique_ptr<QNetworkReply> reply(m_client->download(OrraUpdateInfo(OrraWebNoError, url, "1.0.0")));
    QVERIFY(reply);
    connect(reply.get(), &QNetworkReply::errorOccurred, this, [&order] { order << "errorOccurred"; });
    connect(reply.get(), &QNetworkReply::finished, this, [&order] { order << "finished"; });
    if (how == "abort")
        connect(reply.get(), &QNetworkReply::readyRead, reply.get(), &QNetworkReply::abort);
    QSignalSpy errors(reply.get(), &QNetworkReply::errorOccurred);
    QSignalSpy finished(reply.get(), &QNetworkReply::finished);
    QVERIFY(finished.wait(15000));

    // errorOccurred comes before finished in every row, including those refused without a request.
    QCOMPARE(order, QStringList({"errorOccurred", "finished"}));
    QCOMPARE(errors.first().first().value<QNetworkReply::NetworkError>(), expected);
    QCOMPARE(reply->error(), expected);
    QVERIFY(!reply->errorString().isEmpty());
    QVERIFY(reply->isFinished());
    if (how == "http")
        QCOMPARE(m_store.get(QStringLiteral("/control/plain_file_requests")).toArray().size(), 0);
}

void TestOrraWebClient::concurrentRequestsRunIndependently() {
    signInClient();
    // The store holds the profile until told to let go, so the printer list cannot be answered first by
    // luck of timing: it has to come while the other request is still open.
    m_store.scriptNext(QStringLiteral("/api/user/profile"), {{"action", "hang"}});
    QStringList order;
    connect(m_client.get(), &OrraWebClient::profileReceived, this, [&order] { order << "profile"; });
    connect(m_client.get(), &OrraWebClient::userPrinters, this, [&order] { order << "printers"; });
    m_client->requestProfile();
    m_client->queryUserPrinters();
    // The printer list arrives while the profile is still held.
    QTRY_COMPARE_WITH_TIMEOUT(order, QStringList({"printers"}), 15000);
    // The held profile request did reach the store, so it is truly open and not just unsent.
    QTRY_COMPARE_WITH_TIMEOUT(m_store.requests(QStringLiteral("/api/user/profile")).size(), 1, 15000);
    QCOMPARE(order, QStringList({"printers"}));

    // Letting go of held requests lets the profile answer arrive second.
    m_store.post(QStringLiteral("/control/release_hangs"));
    QTRY_COMPARE_WITH_TIMEOUT(order, QStringList({"printers", "profile"}), 15000);
}

void TestOrraWebClient::logLinesKeepPasswordsMaskable() {
    seedUser();
    g_clientLog.clear();
    // Turns on debug output for the client's category, so its log lines are produced.
    QLoggingCategory::setFilterRules(QStringLiteral("OrraWebClient.debug=true"));
    g_previousHandler = qInstallMessageHandler(captureClientLog);
    QSignalSpy done(m_client.get(), &OrraWebClient::logInCompleted);
    m_client->logIn(kMail, kPassword);
    QVERIFY(done.wait());
    m_store.scriptNext(QStringLiteral("/api/user/profile"), {{"status", 500}, {"body", "{\"status\": 500}"}});
    QSignalSpy profile(m_client.get(), &OrraWebClient::profileReceived);
    m_client->requestProfile();
    QVERIFY(profile.wait());
    // The handler and filter rules are put back before any check, because a failing check returns
    // early.
    qInstallMessageHandler(g_previousHandler);
    QLoggingCategory::setFilterRules(QString());

    const QString log = g_clientLog.join('\n');
    // Part of the log masking's pattern: password": followed by blanks and a quoted value.
    const QRegularExpression maskable(QStringLiteral("password\": +\"s3cret-pw\""));
    // The login request line holds the password in the form the masking pattern matches.
    QVERIFY2(g_clientLog.filter(QStringLiteral("Login request:")).join("").contains(maskable), qPrintable(log));
    QVERIFY2(!g_clientLog.filter(QStringLiteral("Login response")).isEmpty(), qPrintable(log));
    QVERIFY2(!g_clientLog.filter(QRegularExpression("^Error: .*Status: 500$")).isEmpty(), qPrintable(log));
    // The error body follows its label after two blanks.
    QVERIFY2(!g_clientLog.filter(QStringLiteral("Error Body:  {\"status\": 500}")).isEmpty(), qPrintable(log));
}

QTEST_GUILESS_MAIN(TestOrraWebClient)
#include "tst_OrraWebClient.moc"

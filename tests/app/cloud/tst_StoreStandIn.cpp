// The stand-in's bridge endpoint and support desk, which the bridge and support-report tests build on.
#include "StoreStandIn.h"

#include "cloud/OrraDeployment.h"

#include <QJsonDocument>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QSslSocket>
#include <QtTest>

#include <zlib.h>

#include <memory>

namespace {

const QByteArray kStatus =
    R"({"metadata":{"version":1,"type":"status"},"printer":{"model_name":"M1","cpu_id":"3359345A3034"},)"
    R"("status":{"state":"IDLE"}})";

// Decodes a base64 string member of a JSON object to raw bytes. It serves bridge records, take
// results and attachment records alike. A missing or non-string member reads as an empty string,
// so it yields empty bytes.
QByteArray bridgeBytes(const QJsonObject& entry, const char* member) {
    return QByteArray::fromBase64(entry.value(member).toString().toLatin1());
}

// A gzip member as the support-report attachments use it, built with zlib's own gzip writer.
QByteArray gzipped(const QByteArray& plain) {
    // Zero-initialised so that zalloc, zfree and opaque are null and zlib uses its default
    // allocator. Window bits of 15 + 16 make deflate write a gzip header and trailer instead of a
    // zlib wrapper.
    z_stream stream{};
    deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15 + 16, 8, Z_DEFAULT_STRATEGY);
    // deflateBound sizes the output for the zlib wrapper. The extra 32 bytes cover the larger gzip
    // header and trailer, so a single Z_FINISH call can emit the whole member.
    QByteArray out(int(deflateBound(&stream, uLong(plain.size()))) + 32, '\0');
    stream.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(plain.data()));
    stream.avail_in = uInt(plain.size());
    stream.next_out = reinterpret_cast<Bytef*>(out.data());
    stream.avail_out = uInt(out.size());
    deflate(&stream, Z_FINISH);
    // Trims the buffer to the bytes deflate actually wrote, which total_out counts.
    out.resize(int(stream.total_out));
    deflateEnd(&stream);
    return out;
}

} // namespace

class TestStoreStandIn : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();

    void bridgeRelaysBothWays();
    void bridgeRecordsRejectedHandshakes();
    void supportDeskStoresCasesAndAttachments();
    void supportDeskChecks_data();
    void supportDeskChecks();

private:
    std::unique_ptr<QSslSocket> connectBridge();
    QNetworkReply* supportPost(const QString& path, const QJsonObject& body, const QString& password = QString());
    QJsonObject bridgeConnection(int index);

    StoreStandIn m_store;
    QNetworkAccessManager m_manager;
    const OrraDeployment m_development{OrraDeployment::Development};
};

void TestStoreStandIn::initTestCase() {
    QVERIFY2(m_store.start(), qPrintable(m_store.errorText()));
    m_store.trustInThisProcess();
}

void TestStoreStandIn::init() {
    // Clearing state before each function lets tests count on index 0 being their own connection.
    // It also lets them expect exactly one case and exactly one TLS failure.
    m_store.reset();
}

// Hands back the socket even when the handshake fails or times out, with only a warning. Callers
// must check isEncrypted themselves.
std::unique_ptr<QSslSocket> TestStoreStandIn::connectBridge() {
    auto socket = std::make_unique<QSslSocket>();
    socket->connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_store.bridgePort());
    if (!socket->waitForEncrypted(10000))
        qWarning() << "bridge handshake:" << socket->errorString();
    return socket;
}

QJsonObject TestStoreStandIn::bridgeConnection(int index) {
    // Re-reads the control snapshot on every call, so QTRY loops see fresh state. An index past
    // the end gives an empty object whose members read as undefined.
    return m_store.get(QStringLiteral("/control/bridge"))
        .toObject()
        .value("connections")
        .toArray()
        .at(index)
        .toObject();
}

// An empty password means the deployment's own. A different one lets a test provoke rejection. The
// call blocks for up to ten seconds, and the caller owns the returned reply. After a timeout the
// reply comes back unfinished and its status attribute reads 0.
QNetworkReply* TestStoreStandIn::supportPost(const QString& path, const QJsonObject& body, const QString& password) {
    QUrl url = m_store.supportUrl();
    url.setPath(path);
    QNetworkRequest request(url);
    const QString secret = password.isEmpty() ? m_development.supportPassword() : password;
    // Basic authentication: "user:secret", Latin-1 encoded, then base64.
    request.setRawHeader("Authorization",
                         "Basic " + (m_development.supportUser() + ':' + secret).toLatin1().toBase64());
    request.setRawHeader("Accept", "application/json");
    request.setHeader(QNetworkRequest::ContentTypeHeader, QByteArrayLiteral("application/json"));
    QNetworkReply* reply = m_manager.post(request, QJsonDocument(body).toJson());
    // If the reply finishes before the spy exists, isFinished already reports it, so no wait is
    // needed.
    QSignalSpy finished(reply, &QNetworkReply::finished);
    if (!reply->isFinished())
        finished.wait(10000);
    return reply;
}

void TestStoreStandIn::bridgeRelaysBothWays() {
    auto socket = connectBridge();
    QVERIFY(socket->isEncrypted());
    // The printer's status report, which names it, arrives cut in two, as TCP may deliver it.
    socket->write(kStatus.left(40));
    socket->flush();
    QTRY_COMPARE(bridgeBytes(bridgeConnection(0), "received_b64"), kStatus.left(40));
    // The first 40 bytes alone must not name the connection.
    QVERIFY(bridgeConnection(0).value("printer").isNull());
    // The newline completes the report, and only then must the record carry the cpu_id as its
    // printer.
    socket->write(kStatus.mid(40) + "\n");
    socket->flush();
    QTRY_COMPARE(bridgeConnection(0).value("printer").toString(), QStringLiteral("3359345A3034"));

    // The first take returns every byte received so far, including the first 40. The second
    // returns nothing, so taking drains the buffer.
    const QJsonObject taken = m_store.post("/control/bridge/take", {{"printer", "3359345A3034"}}).toObject();
    QCOMPARE(bridgeBytes(taken, "data_b64"), kStatus + "\n");
    QCOMPARE(
        m_store.post("/control/bridge/take", {{"printer", "3359345A3034"}}).toObject().value("data_b64").toString(),
        QString());

    // Towards the printer: one block, then two pieces with a pause between them.
    QByteArray received;
    // Each readyRead is kept as a separate entry, so chunk boundaries can be compared as well as
    // the joined bytes.
    QList<QByteArray> reads;
    connect(socket.get(), &QSslSocket::readyRead, this, [&] {
        reads << socket->readAll();
        received += reads.last();
    });
    int status = 0;
    m_store.post("/control/bridge/send", {{"printer", "3359345A3034"}, {"text", "{\"job\":1}"}}, &status);
    QCOMPARE(status, 200);
    QTRY_COMPARE(received, QByteArray("{\"job\":1}"));
    reads.clear();
    // The 300 ms gap between chunks is what the test relies on for each chunk to arrive in its own
    // readyRead.
    m_store.post("/control/bridge/send", {{"printer", "3359345A3034"},
                                          {"chunks_b64", QJsonArray{QString(QByteArray("part-one").toBase64()),
                                                                    QString(QByteArray("part-two").toBase64())}},
                                          {"gap_ms", 300}});
    QTRY_COMPARE(received, QByteArray("{\"job\":1}part-onepart-two"));
    QCOMPARE(reads, QList<QByteArray>({"part-one", "part-two"}));
    // sent_b64 accumulates everything sent over the connection, so it equals all bytes the client
    // read.
    QCOMPARE(bridgeBytes(bridgeConnection(0), "sent_b64"), received);

    // A printer with no open connection gets 404.
    m_store.post("/control/bridge/send", {{"printer", "unknown"}, {"text", "x"}}, &status);
    QCOMPARE(status, 404);

    // The spy is created before the close request because the disconnect can arrive while that
    // call is still running.
    QSignalSpy disconnected(socket.get(), &QSslSocket::disconnected);
    m_store.post("/control/bridge/close", {{"printer", "3359345A3034"}}, &status);
    QCOMPARE(status, 200);
    QTRY_COMPARE(disconnected.count(), 1); // may already have come during the control call
    // The record stays listed after closing, with open turned false.
    QTRY_VERIFY(!bridgeConnection(0).value("open").toBool());
}

void TestStoreStandIn::bridgeRecordsRejectedHandshakes() {
    QSslSocket socket;
    QSslConfiguration strict = socket.sslConfiguration();
    strict.setCaCertificates({});
    socket.setSslConfiguration(strict);
    QSignalSpy errors(&socket, QOverload<const QList<QSslError>&>::of(&QSslSocket::sslErrors));
    socket.connectToHostEncrypted(QStringLiteral("127.0.0.1"), m_store.bridgePort());
    QVERIFY(!socket.waitForEncrypted(10000));
    QVERIFY(errors.count() > 0);
    // QTRY because the server side may record the failure after the client has already given up.
    QTRY_COMPARE(m_store.get("/control/tls_failures").toArray().size(), 1);
    QCOMPARE(m_store.get("/control/tls_failures").toArray().first().toObject().value("server").toString(),
             QStringLiteral("bridge"));
}

void TestStoreStandIn::supportDeskStoresCasesAndAttachments() {
    const QJsonObject caseBody{{"type", "email"},
                               {"status", "new"},
                               {"labels", QJsonArray{"DesktopReport"}},
                               {"message", QJsonObject{{"direction", "in"},
                                                       {"status", "received"},
                                                       {"from", "ann@example.org"},
                                                       {"to", m_development.supportMailbox()},
                                                       {"subject", "Issue report from desktop application"},
                                                       {"body", "It jams."}}}};
    std::unique_ptr<QNetworkReply> created(supportPost("/api/v2/cases", caseBody));
    QCOMPARE(created->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
    // The attachment URL comes from the case's _links. It must be an absolute path because
    // supportPost puts it straight into the URL path.
    const QString href = QJsonDocument::fromJson(created->readAll())
                             .object()
                             .value("_links")
                             .toObject()
                             .value("attachments")
                             .toObject()
                             .value("href")
                             .toString();
    QVERIFY2(href.startsWith('/'), qPrintable(href));

    const QByteArray log(70000, 'L');
    const QByteArray packed = gzipped(log);
    std::unique_ptr<QNetworkReply> plain(supportPost(href, {{"file_name", "OrraConfig_2024-01-02T03:04:05.txt"},
                                                            {"content_type", "text/plain"},
                                                            {"content", QString(QByteArray("hello\n").toBase64())}}));
    std::unique_ptr<QNetworkReply> gz(supportPost(href, {{"file_name", "big_2024-01-02T03:04:05.log.gz"},
                                                         {"content_type", "application/x-gzip"},
                                                         {"content", QString(packed.toBase64())}}));
    QCOMPARE(plain->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);
    QCOMPARE(gz->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 201);

    const QJsonArray cases = m_store.get("/control/cases").toArray();
    QCOMPARE(cases.size(), 1);
    // The stored case must equal the posted body exactly, with no fields added or dropped.
    QCOMPARE(cases.first().toObject().value("case").toObject(), caseBody);
    const QJsonArray attachments = cases.first().toObject().value("attachments").toArray();
    // Attachments are listed in the order they were posted.
    QCOMPARE(attachments.size(), 2);
    QCOMPARE(attachments.at(0).toObject().value("file_name").toString(),
             QStringLiteral("OrraConfig_2024-01-02T03:04:05.txt"));
    QCOMPARE(bridgeBytes(attachments.at(0).toObject(), "content_b64"), QByteArray("hello\n"));
    // The compressed attachment is stored as sent, not decompressed in place.
    QCOMPARE(bridgeBytes(attachments.at(1).toObject(), "content_b64"), packed);
    const QJsonObject gunzip = attachments.at(1).toObject().value("gunzip").toObject();
    QVERIFY(gunzip.value("ok").toBool());
    QCOMPARE(gunzip.value("size").toInt(), log.size());
}

void TestStoreStandIn::supportDeskChecks_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QJsonObject>("body");
    QTest::addColumn<QString>("password");
    QTest::addColumn<int>("status");
    // A well-formed case body, so the only fault in the first row is the password.
    const QJsonObject valid{
        {"type", "email"},
        {"message", QJsonObject{{"from", "a@b.cd"}, {"to", "s@x.cd"}, {"subject", "s"}, {"body", "b"}}}};
    QTest::newRow("wrong password") << "/api/v2/cases" << valid << "wrong" << 401;
    QTest::newRow("case without message") << "/api/v2/cases" << QJsonObject{{"type", "email"}} << QString() << 422;
    // No case 99 exists because init clears all cases.
    QTest::newRow("attachment of no case")
        << "/api/v2/cases/99/attachments"
        << QJsonObject{{"file_name", "a"}, {"content_type", "text/plain"}, {"content", ""}} << QString() << 404;
}

void TestStoreStandIn::supportDeskChecks() {
    QFETCH(QString, path);
    QFETCH(QJsonObject, body);
    QFETCH(QString, password);
    QFETCH(int, status);
    std::unique_ptr<QNetworkReply> reply(supportPost(path, body, password));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), status);
    // The error status must appear both as the HTTP code and as the JSON body's status member.
    QCOMPARE(QJsonDocument::fromJson(reply->readAll()).object().value("status").toInt(), status);
    // A rejected request must leave no case behind.
    QVERIFY(m_store.get("/control/cases").toArray().isEmpty());
}

// Runs with a QCoreApplication and no GUI, which supplies the event loop the sockets, replies and
// QTRY macros need.
QTEST_GUILESS_MAIN(TestStoreStandIn)
#include "tst_StoreStandIn.moc"

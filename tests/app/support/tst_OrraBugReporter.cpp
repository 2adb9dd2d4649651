// Support reports sent to the stand-in store's support desk over real HTTPS: the case, the attachments and
// every way a report can fail; plus the files a report picks up and the dumps it clears.
#include "GzipTool.h"
#include "StoreStandIn.h"

#include "cloud/OrraBugReporter.h"
#include "cloud/OrraDeployment.h"
#include "shell/OrraLogging.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QSysInfo>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

namespace {

// Sender address of every report; the failures test swaps it for one whose domain has no dot, so
// that the reporter refuses it before anything goes out.
const QString kMail = QStringLiteral("ann@example.museum");
// writeFile stamps each file with this modification time, and the expected attachment names insert
// kStamp, the same moment as text, so names stay fixed whenever the test runs.
const QDateTime kModified(QDate(2024, 5, 1), QTime(13, 14, 15));
const QString kStamp = QStringLiteral("2024-05-01T13:14:15");

// Same seed, same bytes: attachmentsInListOrder calls it twice with seed 3 to compare what
// arrived. Random bytes hardly compress, which the 1 MiB dump row relies on.
QByteArray noise(int size, quint32 seed) {
    // Left uninitialized because the loop overwrites every byte.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(seed);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(generator.generate() & 0xff);
    return bytes;
}

// Log-like text of exactly size bytes.
QByteArray logText(int size) {
    // One line repeated size / line.size() + 1 times is always at least size bytes, then cut to
    // exactly size; for size 0 one copy is cut to an empty array, which the empty log row uses.
    const QByteArray line = "2024.05.01 13:14:15:016 - OrraDevice Debug: Port 3 status \"PRNST_IDLE\"\n";
    return line.repeated(size / line.size() + 1).left(size);
}


QByteArray contentOf(const QJsonObject& attachment) {
    return QByteArray::fromBase64(attachment.value("content_b64").toString().toLatin1());
}

} // namespace

class tst_OrraBugReporter : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void reportWithoutAttachments();
    void reportTextAsTyped();
    void attachmentForm_data();
    void attachmentForm();
    void attachmentsInListOrder();
    void failures_data();
    void failures();
    void abandonedReportStillFinishes();
    void filesOfDumpAndLogDirectories();

private:
    std::unique_ptr<OrraBugReporter> makeReporter(const QString& password = QString());
    QString writeFile(const QString& name, const QByteArray& bytes);
    bool finishes(const QFuture<bool>& future);
    QJsonArray cases();
    int supportRequests(const QString& pathSuffix);

    StoreStandIn m_store;
    const OrraDeployment m_development{OrraDeployment::Development};
    std::unique_ptr<QTemporaryDir> m_files;
    std::unique_ptr<OrraBugReporter> m_reporter;
};

void tst_OrraBugReporter::initTestCase() {
    QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
    QVERIFY2(m_store.start(), qPrintable(m_store.errorText()));
    m_store.trustInThisProcess();
}

void tst_OrraBugReporter::init() {
    m_store.reset();
    m_files = std::make_unique<QTemporaryDir>();
    QVERIFY(m_files->isValid());
    m_reporter = makeReporter();
}

void tst_OrraBugReporter::cleanup() {
    // The reporter goes before the temporary directory, the reverse of the order init made them
    // in.
    m_reporter.reset();
    m_files.reset();
}

// An empty password means the development deployment's own; only the wrong password scenario
// passes another.
std::unique_ptr<OrraBugReporter> tst_OrraBugReporter::makeReporter(const QString& password) {
    auto reporter = std::make_unique<OrraBugReporter>(m_store.supportUrl(), m_development.supportUser(),
                                                      password.isEmpty() ? m_development.supportPassword() : password,
                                                      m_development.supportMailbox());
    return reporter;
}

// Returns an empty path on any failure, which every caller turns into a failed check.
QString tst_OrraBugReporter::writeFile(const QString& name, const QByteArray& bytes) {
    const QString path = m_files->filePath(name);
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    // Written and closed first, so that no pending write can change the time set below.
    file.close();
    // setFileTime needs an open file, hence the second open.
    if (!file.open(QIODevice::ReadWrite) || !file.setFileTime(kModified, QFileDevice::FileModificationTime))
        return QString();
    return path;
}

bool tst_OrraBugReporter::finishes(const QFuture<bool>& future) {
    // Polls while processing events, for up to 60 s; false if the future is still running then.
    return QTest::qWaitFor([&] { return future.isFinished(); }, 60000);
}

QJsonArray tst_OrraBugReporter::cases() {
    return m_store.get(QStringLiteral("/control/cases")).toArray();
}

int tst_OrraBugReporter::supportRequests(const QString& pathSuffix) {
    QUrlQuery query;
    query.addQueryItem(QStringLiteral("server"), QStringLiteral("support"));
    int count = 0;
    for (const QJsonValue& request : m_store.get(QStringLiteral("/control/requests"), query).toArray())
        count += request.toObject().value("path").toString().endsWith(pathSuffix);
    return count;
}

// A report with no files makes exactly one case and no attachment request.
void tst_OrraBugReporter::reportWithoutAttachments() {
    const QFuture<bool> sent = m_reporter->send(kMail, QStringLiteral("It stopped."), {});
    QVERIFY(finishes(sent));
    QVERIFY(sent.result());

    const QJsonArray all = cases();
    QCOMPARE(all.size(), 1);
    const QJsonObject body = all.at(0).toObject().value("case").toObject();
    QCOMPARE(body.value("type").toString(), QStringLiteral("email"));
    QCOMPARE(body.value("status").toString(), QStringLiteral("new"));
    QCOMPARE(body.value("labels").toArray(), QJsonArray{"DesktopReport"});
    const QJsonObject message = body.value("message").toObject();
    QCOMPARE(message.value("direction").toString(), QStringLiteral("in"));
    QCOMPARE(message.value("status").toString(), QStringLiteral("received"));
    QCOMPARE(message.value("from").toString(), kMail);
    QCOMPARE(message.value("to").toString(), m_development.supportMailbox());
    QCOMPARE(message.value("subject").toString(), QStringLiteral("Issue report from desktop application"));
    QCOMPARE(message.value("body").toString(), QStringLiteral("It stopped."));
    QCOMPARE(all.at(0).toObject().value("attachments").toArray().size(), 0);

    const QJsonObject request = m_store.lastRequest(QStringLiteral("/api/v2/cases"));
    const QJsonObject headers = request.value("headers").toObject();
    // Basic authentication: user and password joined by a colon, in Latin-1, then base64.
    const QByteArray credentials = (m_development.supportUser() + ':' + m_development.supportPassword()).toLatin1();
    QCOMPARE(request.value("method").toString(), QStringLiteral("POST"));
    QCOMPARE(headers.value("Authorization").toString(), QString("Basic " + credentials.toBase64()));
    QCOMPARE(headers.value("Accept").toString(), QStringLiteral("application/json"));
    QCOMPARE(headers.value("Content-Type").toString(), QStringLiteral("application/json"));
    // The failure text says what the body must be: Qt's indented JSON, where a key one level deep
    // sits on its own line after four spaces.
    QVERIFY2(request.value("body").toString().contains("\n    \"labels\": ["), "not Qt's indented form");
    QCOMPARE(supportRequests(QStringLiteral("/attachments")), 0);
}

// The description keeps its leading and trailing blanks, tab, quotes and non-ASCII characters
// untouched; a dashed separator and lines for version, operating system and CPU follow it.
void tst_OrraBugReporter::reportTextAsTyped() {
    const QString description = QString::fromUtf8("  The head grinds\n\tat 50 %, then \"stops\" — ü  \n\n");
    const QString text = OrraBugReporter::reportText(description);
    // Built from the same QSysInfo calls, so the expected text matches whatever machine runs the
    // test.
    const QString expected = description + "\n------------------------------\nApplication version: 9.8.7" +
                             "\nOperating system: " + QSysInfo::prettyProductName() + "(" + QSysInfo::productType() +
                             " " + QSysInfo::kernelType() + " " + QSysInfo::kernelVersion() + ")" +
                             "\nCPU: " + QSysInfo::currentCpuArchitecture();
    QCOMPARE(text, expected);

    const QFuture<bool> sent = m_reporter->send(kMail, text, {});
    QVERIFY(finishes(sent));
    QVERIFY(sent.result());
    QCOMPARE(cases().at(0).toObject().value("case").toObject().value("message").toObject().value("body").toString(),
             expected);
}

// Each sent name is the file name up to its first dot, an underscore, kStamp, then the rest; a
// .log file goes as .txt, and gzip rows add .gz.
void tst_OrraBugReporter::attachmentForm_data() {
    QTest::addColumn<QString>("name");
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QString>("sentName");
    QTest::addColumn<QString>("contentType");

    // The two log rows put the switch to gzip at 1 MiB: 1 048 575 bytes go plain, 1 048 576 go
    // compressed.
    QTest::newRow("log of 1 048 575 bytes goes plain")
        << "OrraConfig.log" << logText(1048575) << "OrraConfig_" + kStamp + ".txt"
        << "text/plain";
    QTest::newRow("log of 1 048 576 bytes goes as gzip")
        << "OrraConfig.log" << logText(1048576) << "OrraConfig_" + kStamp + ".txt.gz"
        << "application/x-gzip";
    QTest::newRow("rotated log") << "OrraConfig-2024-04-30.log" << logText(300)
                                 << "OrraConfig-2024-04-30_" + kStamp + ".txt"
                                 << "text/plain";
    QTest::newRow("empty log") << "OrraConfig.log" << QByteArray() << "OrraConfig_" + kStamp + ".txt"
                               << "text/plain";
    QTest::newRow("small dump") << "nocrash_6f1c2e4a.dmp" << noise(70000, 1) << "nocrash_6f1c2e4a_" + kStamp + ".dmp"
                                << "application/octet_stream";
    QTest::newRow("dump of 1 MiB") << "6f1c2e4a.dmp" << noise(1048576, 2) << "6f1c2e4a_" + kStamp + ".dmp.gz"
                                   << "application/x-gzip";
    // Split at the first dot: trace.dmp.old becomes trace, the stamp, then .dmp.old.
    QTest::newRow("name with two suffixes") << "trace.dmp.old" << QByteArray("abc") << "trace_" + kStamp + ".dmp.old"
                                            << "application/octet_stream";
}

void tst_OrraBugReporter::attachmentForm() {
    QFETCH(QString, name);
    QFETCH(QByteArray, bytes);
    QFETCH(QString, sentName);
    QFETCH(QString, contentType);
    const QString path = writeFile(name, bytes);
    QVERIFY(!path.isEmpty());

    const QFuture<bool> sent = m_reporter->send(kMail, QStringLiteral("with a file"), {path});
    QVERIFY(finishes(sent));
    QVERIFY(sent.result());

    const QJsonArray attachments = cases().at(0).toObject().value("attachments").toArray();
    QCOMPARE(attachments.size(), 1);
    const QJsonObject attachment = attachments.at(0).toObject();
    QCOMPARE(attachment.value("file_name").toString(), sentName);
    QCOMPARE(attachment.value("content_type").toString(), contentType);
    const QByteArray received = contentOf(attachment);
    // Rows sent plain must arrive byte for byte as written.
    if (contentType != QLatin1String("application/x-gzip")) {
        QCOMPARE(received.size(), bytes.size());
        QVERIFY(received == bytes);
        return;
    }
    // A gzip member header with no name and a zero modification time, so the bytes do not depend
    // on when the report was made.
    QCOMPARE(received.left(10).toHex(), QByteArray("1f8b08000000000000ff"));
    // Random input barely shrinks, so only an upper bound on gzip's overhead is checked.
    QVERIFY(received.size() < bytes.size() + 1024);
    QByteArray unused;
    // The system's gzip judges the member: first its integrity test, then a full decompression
    // that must restore the exact bytes.
    QVERIFY2(runGzip({QStringLiteral("-t")}, received, &unused), "gzip -t refused the attachment");
    QByteArray restored;
    QVERIFY(runGzip({QStringLiteral("-d"), QStringLiteral("-c")}, received, &restored));
    QCOMPARE(restored.size(), bytes.size());
    QVERIFY(restored == bytes);
    // The file itself is left as it was.
    QFile original(path);
    QVERIFY(original.open(QIODevice::ReadOnly));
    QVERIFY(original.readAll() == bytes);
}

// Attachments follow the order of the list handed to send, not grouped by kind.
void tst_OrraBugReporter::attachmentsInListOrder() {
    const QString log = writeFile(QStringLiteral("OrraConfig.log"), logText(5000));
    const QString dump = writeFile(QStringLiteral("nocrash_a.dmp"), noise(3000, 3));
    // Never written, so the reporter cannot read it.
    const QString gone = m_files->filePath(QStringLiteral("gone.log"));
    const QFuture<bool> sent = m_reporter->send(kMail, QStringLiteral("three files"), {dump, gone, log});
    QVERIFY(finishes(sent));
    QVERIFY(sent.result());

    const QJsonArray attachments = cases().at(0).toObject().value("attachments").toArray();
    QCOMPARE(attachments.size(), 3);
    QCOMPARE(attachments.at(0).toObject().value("file_name").toString(), "nocrash_a_" + kStamp + ".dmp");
    QVERIFY(contentOf(attachments.at(0).toObject()) == noise(3000, 3));
    // A file that cannot be read still appears, empty, in its place.
    QVERIFY(attachments.at(1).toObject().value("file_name").toString().startsWith("gone_"));
    QCOMPARE(contentOf(attachments.at(1).toObject()), QByteArray());
    QCOMPARE(attachments.at(2).toObject().value("file_name").toString(), "OrraConfig_" + kStamp + ".txt");
    QVERIFY(contentOf(attachments.at(2).toObject()) == logText(5000));
}

void tst_OrraBugReporter::failures_data() {
    QTest::addColumn<QString>("scenario");
    QTest::addColumn<int>("caseRequests");
    QTest::addColumn<int>("attachmentRequests");
    QTest::addColumn<int>("stored");

    QTest::newRow("address refused before anything is sent") << "bad address" << 0 << 0 << 0;
    QTest::newRow("case refused by the desk") << "case 500" << 1 << 0 << 0;
    QTest::newRow("wrong desk credentials") << "wrong password" << 1 << 0 << 0;
    QTest::newRow("case answer without an attachments link") << "no link" << 1 << 0 << 0;
    QTest::newRow("attachments link to another server") << "foreign link" << 1 << 0 << 0;
    QTest::newRow("case answered by a redirect") << "redirect" << 1 << 0 << 0;
    QTest::newRow("case never answered") << "case hangs" << 1 << 0 << 0;
    // Qt sends a request again by itself when the connection closes before any answer: -1 is "at least once".
    QTest::newRow("connection dropped without an answer, every time") << "case dropped" << -1 << 0 << 0;
    QTest::newRow("first attachment refused") << "first attachment 500" << 1 << 1 << 0;
    // Example: the first attachment is stored (1 stored), the second gets 500 (2 requests), and
    // the third is never sent.
    QTest::newRow("second attachment refused, third not sent") << "second attachment 500" << 1 << 2 << 1;
    QTest::newRow("attachment never answered") << "attachment hangs" << 1 << 1 << 0;
}

void tst_OrraBugReporter::failures() {
    QFETCH(QString, scenario);
    QFETCH(int, caseRequests);
    QFETCH(int, attachmentRequests);
    QFETCH(int, stored);

    const QStringList files{writeFile(QStringLiteral("a.dmp"), noise(2000, 4)),
                            writeFile(QStringLiteral("OrraConfig.log"), logText(2000)),
                            writeFile(QStringLiteral("b.dmp"), noise(2000, 5))};
    const QString cases = QStringLiteral("/api/v2/cases");
    const QString attachments = QStringLiteral("/api/v2/cases/1/attachments");
    QString mail = kMail;
    // One second per transfer keeps the hang scenarios well inside finishes' 60 s.
    m_reporter->setTransferTimeout(1000);

    if (scenario == "bad address")
        mail = QStringLiteral("ann@example");
    else if (scenario == "case 500")
        m_store.scriptNext(cases, {{"action", "respond"}, {"status", 500}, {"json", QJsonObject{{"status", 500}}}});
    else if (scenario == "wrong password")
        m_reporter = makeReporter(QStringLiteral("not-the-password"));
    else if (scenario == "no link")
        m_store.scriptNext(cases, {{"action", "respond"}, {"status", 201}, {"json", QJsonObject{{"id", 1}}}});
    else if (scenario == "foreign link") {
        // Another server of the stand-in: reachable, so a report that followed the link would show there.
        const QJsonObject link{{"href", m_store.webUrl().toString() + attachments}};
        const QJsonObject answer{{"_links", QJsonObject{{"attachments", link}}}};
        m_store.scriptNext(cases, {{"action", "respond"}, {"status", 201}, {"json", answer}});
    } else if (scenario == "redirect")
        m_store.scriptNext(cases, {{"action", "respond"},
                                   {"status", 307},
                                   {"headers", QJsonObject{{"Location", m_store.webUrl().toString() + cases}}}});
    else if (scenario == "case hangs")
        m_store.scriptNext(cases, {{"action", "hang"}});
    else if (scenario == "case dropped")
        m_store.scriptNext(cases, {{"action", "drop"}, {"count", 20}});
    else if (scenario == "first attachment 500")
        m_store.scriptNext(attachments, {{"action", "respond"}, {"status", 500}});
    else if (scenario == "second attachment 500") {
        // Scripts for a path are used one per request, in order, so the 500 lands on the second
        // attachment.
        m_store.scriptNext(attachments, {{"action", "slow"}, {"delay_ms", 0}}); // answered as usual
        m_store.scriptNext(attachments, {{"action", "respond"}, {"status", 500}});
    } else if (scenario == "attachment hangs")
        m_store.scriptNext(attachments, {{"action", "hang"}});
    else
        QFAIL("unknown scenario");

    const QFuture<bool> sent = m_reporter->send(mail, QStringLiteral("failing"), files);
    QVERIFY(finishes(sent));
    // Every scenario must end with false, never with a pending future.
    QCOMPARE(sent.result(), false);
    const int caseRequestsSeen = supportRequests(cases);
    if (caseRequests < 0)
        QVERIFY(caseRequestsSeen >= 1);
    else
        QCOMPARE(caseRequestsSeen, caseRequests);
    QCOMPARE(supportRequests(QStringLiteral("/attachments")), attachmentRequests);
    const QJsonArray all = this->cases();
    // A row with no stored case counts as zero attachments.
    QCOMPARE(all.isEmpty() ? 0 : all.at(0).toObject().value("attachments").toArray().size(), stored);
    // No request went to another server (a followed redirect would show here), and no file was touched.
    QCOMPARE(m_store.requests(cases).size(), caseRequestsSeen);
    QCOMPARE(m_store.requests(attachments).size(), attachmentRequests);
    // Each file still has its 2000 bytes, so nothing was compressed or cut in place.
    for (const QString& file : files)
        QCOMPARE(QFileInfo(file).size(), qint64(2000));
}

// The case request hangs, and destroying the reporter has to finish the future with false;
// otherwise anything waiting on it would wait forever.
void tst_OrraBugReporter::abandonedReportStillFinishes() {
    m_store.scriptNext(QStringLiteral("/api/v2/cases"), {{"action", "hang"}});
    const QFuture<bool> sent = m_reporter->send(kMail, QStringLiteral("never answered"), {});
    // Waits until the request has reached the desk, so the reporter is destroyed mid-transfer.
    QTRY_COMPARE(supportRequests(QStringLiteral("/api/v2/cases")), 1);
    QVERIFY(!sent.isFinished());
    m_reporter.reset();
    QVERIFY(sent.isFinished());
    QCOMPARE(sent.result(), false);
}

void tst_OrraBugReporter::filesOfDumpAndLogDirectories() {
    QTemporaryDir home;
    QVERIFY(home.isValid());
    const QByteArray previous = qgetenv("XDG_DATA_HOME");
    // Points the data directory at a temporary one so that dump and log directories resolve inside
    // it; the scope guard restores the old value even when a check returns early.
    qputenv("XDG_DATA_HOME", QFile::encodeName(home.path()));
    auto restore = qScopeGuard([&] { qputenv("XDG_DATA_HOME", previous); });

    const QString dumps = OrraBugReporter::dumpDirectory();
    const QString logs = OrraLogging::logDirectory();
    QVERIFY(dumps.startsWith(home.path()));
    QVERIFY(QDir().mkpath(dumps + "/sub") && QDir().mkpath(logs));
    const QString secret = home.filePath(QStringLiteral("secret.txt"));
    // Every file holds a single byte; secret.txt sits outside both directories.
    for (const QString& path : {dumps + "/b.dmp", dumps + "/nocrash_a.dmp", dumps + "/sub/c.dmp",
                                logs + "/OrraConfig.log", logs + "/OrraConfig-2024-04-30.log", secret}) {
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.write("x");
    }
    // A link named like a dump but pointing outside the dump directory.
    QVERIFY(QFile::link(secret, dumps + "/link.dmp"));

    // Only the two top-level dumps and the two logs: the sub-directory's dump and the link are
    // left out.
    const QStringList files = OrraBugReporter::attachmentFiles();
    QCOMPARE(files.size(), 4);
    // Dumps come first, then logs; the order inside each group is not fixed, so each is compared
    // as a set.
    QCOMPARE(QSet<QString>(files.begin(), files.begin() + 2),
             (QSet<QString>{dumps + "/b.dmp", dumps + "/nocrash_a.dmp"}));
    QCOMPARE(QSet<QString>(files.begin() + 2, files.end()),
             (QSet<QString>{logs + "/OrraConfig.log", logs + "/OrraConfig-2024-04-30.log"}));

    // Deletes only the regular top-level dumps.
    OrraBugReporter::removeDumps();
    QVERIFY(!QFile::exists(dumps + "/b.dmp"));
    QVERIFY(!QFile::exists(dumps + "/nocrash_a.dmp"));
    // Links and what they point at, sub-directories and the logs are not the dumps' to delete.
    QVERIFY(QFileInfo(dumps + "/link.dmp").isSymLink());
    QVERIFY(QFile::exists(secret));
    QVERIFY(QFile::exists(dumps + "/sub/c.dmp"));
    // The two logs remain, with no dump left to attach.
    QCOMPARE(OrraBugReporter::attachmentFiles().size(), 2);
}

// Runs without a GUI application, because these tests only need an event loop.
QTEST_GUILESS_MAIN(tst_OrraBugReporter)
#include "tst_OrraBugReporter.moc"

// Tests of the program's print host on stand-in printers, driven over HTTP as slicers and farm managers do:
// an upload with print=true prints on an idle printer, a busy printer queues it, pause and cancel reach the
// printer, and the end of a cancelled print shows as cancelling.
#include "../printers/PrinterTestSupport.h"

#include "host/OrraHostPrinters.h"
#include "host/OrraPrintHost.h"
#include "printers/OrraPrintWatch.h"
#include "queue/OrraDatabase.h"
#include "queue/OrraPrintQueue.h"

#include <QHttpMultiPart>
#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QtTest>

#include <thread>

using namespace printertest;

namespace {
// Each helper fills one of these; status 0 with an empty body means no reply came within 30 s, and
// json() gives an empty object when the body is not a JSON object.
struct Answer {
    int status = 0;
    QByteArray body;
    QJsonObject json() const { return QJsonDocument::fromJson(body).object(); }
};
}  // namespace

class tst_OrraHostPrinters : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();
    void uploadPrintsQueuesWhenBusyAndTakesJobCommands();
    void unknownPrinterAndMissingKeyAreRefused();
    void takenPortIsReportedClearly();
    void aCallTheProgramAnswersTooLateChangesNothing();

private:
    QSharedPointer<OrraDevice> plug(std::shared_ptr<StandInPrinter>& printer, uint8_t port);
    Answer send(const QByteArray& verb, const QString& path, const QByteArray& body = {},
                const QByteArray& key = QByteArray("owner"));
    Answer upload(const QString& cpuId, const QString& name, const QByteArray& gcode, bool print);

    // Made once with the test object, so every test's database, config and data paths are the same
    // files and folders.
    QTemporaryDir m_dir;
    QNetworkAccessManager m_net;
    std::unique_ptr<OrraPrintWatch> m_watch;
    std::unique_ptr<OrraDatabase> m_database;
    std::unique_ptr<OrraPrintQueue> m_queue;
    std::unique_ptr<OrraHostPrinters> m_printers;
    std::unique_ptr<OrraPrintHost> m_host;
    QString m_key;
};

// Objects are built in dependency order: the queue needs the database, the host printers need the
// registry, queue and watch, and the host needs the host printers.
void tst_OrraHostPrinters::init() {
    QVERIFY(m_dir.isValid());
    SimBus::instance().reset();
    m_watch = std::make_unique<OrraPrintWatch>(OrraDeviceRegistry::instance());
    m_database = std::make_unique<OrraDatabase>(m_dir.filePath(QStringLiteral("vantix.sqlite")));
    m_queue = std::make_unique<OrraPrintQueue>(m_database.get());
    m_printers = std::make_unique<OrraHostPrinters>(OrraDeviceRegistry::instance(), m_queue.get(), m_watch.get());
    m_host = std::make_unique<OrraPrintHost>(m_printers.get(), m_dir.filePath(QStringLiteral("config")),
                                             m_dir.filePath(QStringLiteral("data")));
    // URLs are later built from m_host->port(), not from the number passed here.
    QVERIFY2(m_host->start(0), qPrintable(m_host->errorText()));
    m_key = m_host->ownerKey();
    QVERIFY(!m_key.isEmpty());
}

// Torn down in reverse order of init, so nothing outlives an object it was handed a pointer to;
// the registry and bus go last so the next test starts with no printers.
void tst_OrraHostPrinters::cleanup() {
    m_host.reset();
    m_printers.reset();
    m_queue.reset();
    m_database.reset();
    m_watch.reset();
    OrraDeviceRegistry::destroyInstance();
    SimBus::instance().reset();
}

// Gives a null pointer if activation fails or if, within 5 s, the CPU id is still empty or
// filament is not "LOADED"; callers QVERIFY the result.
QSharedPointer<OrraDevice> tst_OrraHostPrinters::plug(std::shared_ptr<StandInPrinter>& printer, uint8_t port) {
    const QSharedPointer<OrraDevice> device = activateWithFirmware(printer, port, 100.0);
    if (!device)
        return {};
    printer->setAutoStart(true);
    if (!QTest::qWaitFor([&] { return !device->cpuId().isEmpty() && device->filament() == "LOADED"; }, 5000))
        return {};
    return device;
}

Answer tst_OrraHostPrinters::send(const QByteArray& verb, const QString& path, const QByteArray& body,
                                  const QByteArray& key) {
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1%2").arg(m_host->port()).arg(path)));
    // The default key "owner" stands for the host's own key; any other value is sent as given,
    // which is how a wrong key reaches the host.
    request.setRawHeader("X-Api-Key", key == "owner" ? m_key.toLatin1() : key);
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    // A custom request lets one helper send both GET and POST with the verb as given.
    QNetworkReply* reply = m_net.sendCustomRequest(request, verb, body);
    QSignalSpy done(reply, &QNetworkReply::finished);
    Answer answer;
    // The reply is checked before waiting, since a finished signal that already fired would never
    // reach the spy.
    if (reply->isFinished() || done.wait(30000)) {
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.body = reply->readAll();
    }
    // The reply belongs to the caller once the network manager returns it, so each helper frees
    // it.
    reply->deleteLater();
    return answer;
}

// As PrusaSlicer's "Upload and print" sends it.
Answer tst_OrraHostPrinters::upload(const QString& cpuId, const QString& name, const QByteArray& gcode, bool print) {
    // Built on the heap because the post reads it after this call returns.
    auto* multipart = new QHttpMultiPart(QHttpMultiPart::FormDataType);
    QHttpPart file;
    file.setHeader(QNetworkRequest::ContentDispositionHeader,
                   QStringLiteral("form-data; name=\"file\"; filename=\"%1\"").arg(name));
    file.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/octet-stream"));
    file.setBody(gcode);
    multipart->append(file);
    QHttpPart printPart;
    printPart.setHeader(QNetworkRequest::ContentDispositionHeader, QStringLiteral("form-data; name=\"print\""));
    // The print flag travels as the text "true" or "false" in its own form field.
    printPart.setBody(print ? "true" : "false");
    multipart->append(printPart);
    QNetworkRequest request(QUrl(QStringLiteral("http://127.0.0.1:%1/printer/%2/api/files/local")
                                     .arg(m_host->port())
                                     .arg(cpuId)));
    request.setRawHeader("X-Api-Key", m_key.toLatin1());
    QNetworkReply* reply = m_net.post(request, multipart);
    // Parented to the reply so the multipart lives exactly as long as the upload and is freed with
    // it.
    multipart->setParent(reply);
    QSignalSpy done(reply, &QNetworkReply::finished);
    Answer answer;
    if (reply->isFinished() || done.wait(30000)) {
        answer.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        answer.body = reply->readAll();
    }
    reply->deleteLater();
    return answer;
}

namespace {
// A job long enough to still be building while the test pauses and cancels it.
QByteArray longJob() {
    // One homing line plus 4000 pairs of moves: 8001 lines in all.
    QByteArray gcode("G28\n");
    for (int line = 0; line < 4000; ++line)
        gcode += "G1 X0 F60\nG1 X50 F60\n";
    return gcode;
}
}  // namespace

void tst_OrraHostPrinters::uploadPrintsQueuesWhenBusyAndTakesJobCommands() {
    std::shared_ptr<StandInPrinter> printer;
    const QSharedPointer<OrraDevice> device = plug(printer, 1);
    QVERIFY(device);
    const QString cpuId = device->cpuId();
    // Waits until the host lists this printer and no other before any request names it.
    QTRY_COMPARE(m_printers->cpuIds(), QStringList{cpuId});
    const QString base = QStringLiteral("/printer/%1").arg(cpuId);
    QCOMPARE(m_host->printerAddress(cpuId),
             QStringLiteral("http://127.0.0.1:%1/printer/%2/").arg(m_host->port()).arg(cpuId));

    Answer first = upload(cpuId, QStringLiteral("bracket.gcode"), longJob(), true);
    // 201 is the answer to an upload; the print itself starts later, hence the wait for Building.
    QCOMPARE(first.status, 201);
    QTRY_COMPARE_WITH_TIMEOUT(device->state(), OrraDevice::Building, 30000);
    Answer job = send("GET", base + QStringLiteral("/api/job"));
    QCOMPARE(job.status, 200);
    QCOMPARE(job.json().value("job").toObject().value("file").toObject().value("name").toString(),
             QStringLiteral("bracket.gcode"));
    QCOMPARE(job.json().value("state").toString(), QStringLiteral("Printing"));

    // Busy: the next upload with print=true waits in the printer's queue; nothing reaches the printer.
    Answer second = upload(cpuId, QStringLiteral("hook.gcode"), QByteArray("G28\nG1 X1\n"), true);
    QVERIFY2(second.status == 201, second.body.constData());
    // Only the second upload is queued; the first went straight to the printer.
    QCOMPARE(m_queue->jobs().size(), 1);
    QCOMPARE(m_queue->jobs().first().cpuId, cpuId);
    QVERIFY(m_queue->jobs().first().file.endsWith(QStringLiteral("hook.gcode")));
    QCOMPARE(device->state(), OrraDevice::Building);

    // Job commands are answered with 204 and no body; the state change follows later.
    QCOMPARE(send("POST", base + QStringLiteral("/api/job"), R"({"command":"pause","action":"pause"})").status, 204);
    QTRY_COMPARE_WITH_TIMEOUT(device->state(), OrraDevice::Paused, 30000);
    // Retried because the host's view of the job may trail the device state just seen.
    QTRY_COMPARE(send("GET", base + QStringLiteral("/api/job")).json().value("state").toString(),
                 QStringLiteral("Paused"));
    QCOMPARE(send("POST", base + QStringLiteral("/api/job"), R"({"command":"cancel"})").status, 204);
    // Idle on the device does not yet mean the host shows the printer as ready; the flags below
    // must still say cancelling.
    QTRY_COMPARE_WITH_TIMEOUT(device->state(), OrraDevice::Idle, 30000);
    // The end shows a moment, as the printer's flags tell it, and then the printer is ready again.
    const QJsonObject flags =
        send("GET", base + QStringLiteral("/api/printer")).json().value("state").toObject().value("flags").toObject();
    QVERIFY2(flags.value("cancelling").toBool(), QJsonDocument(flags).toJson().constData());
    // The cancelling state is shown for kEndShownMs, so the wait allows that much plus 5 s.
    QTRY_COMPARE_WITH_TIMEOUT(
        send("GET", base + QStringLiteral("/api/printer")).json().value("state").toObject().value("text").toString(),
        QStringLiteral("Operational"), OrraHostPrinters::kEndShownMs + 5000);
    // Pause with no print under way is refused.
    QCOMPARE(send("POST", base + QStringLiteral("/api/job"), R"({"command":"pause","action":"pause"})").status, 409);
}

void tst_OrraHostPrinters::unknownPrinterAndMissingKeyAreRefused() {
    std::shared_ptr<StandInPrinter> printer;
    const QSharedPointer<OrraDevice> device = plug(printer, 2);
    QVERIFY(device);
    const QString base = QStringLiteral("/printer/%1").arg(device->cpuId());
    // A key that is not the owner's is refused with 403 before the printer is looked at.
    QCOMPARE(send("GET", base + QStringLiteral("/api/job"), {}, QByteArray("wrong")).status, 403);
    // An unknown CPU id in the path gives 404, and the printer on port 2 stays idle.
    QCOMPARE(upload(QStringLiteral("NOSUCHCPU"), QStringLiteral("a.gcode"), "G28\n", true).status, 404);
    QCOMPARE(device->state(), OrraDevice::Idle);
}

void tst_OrraHostPrinters::takenPortIsReportedClearly() {
    QTcpServer taken;
    // Listening on the local address with no port given takes a free one, which the host then asks
    // for.
    QVERIFY(taken.listen(QHostAddress::LocalHost));
    // The failed start leaves the host stopped, and its error text has to name the port.
    QVERIFY(!m_host->start(taken.serverPort()));
    QVERIFY(!m_host->isRunning());
    QVERIFY2(m_host->errorText().contains(QString::number(taken.serverPort())), qPrintable(m_host->errorText()));
}

// The GUI thread is busy past the host's wait: the client is told the print was refused, and it must then
// neither reach the printer nor wait in its queue.
void tst_OrraHostPrinters::aCallTheProgramAnswersTooLateChangesNothing() {
    std::shared_ptr<StandInPrinter> printer;
    const QSharedPointer<OrraDevice> device = plug(printer, 1);
    QVERIFY(device);
    QTRY_COMPARE(m_printers->cpuIds(), QStringList{device->cpuId()});
    // Busy, so that a print it took would go into the queue at once.
    QVERIFY(printer->startBuilding(longJob().toStdString(), "held", 5));
    QTRY_COMPARE_WITH_TIMEOUT(device->state(), OrraDevice::Building, 30000);
    const QString file = m_dir.filePath(QStringLiteral("late.gcode"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write("G28\nG1 X1\n");
    out.close();

    // Snapshot of the queue, compared with the queue after the late call has run.
    const QList<OrraQueueJob> queued = m_queue->jobs();
    // A short wait, so that the blocked main thread cannot answer in time.
    m_printers->setAnswerTime(50);
    HostOutcome outcome;
    // This thread runs no events until the host's call has returned.
    std::thread host([&] { outcome = m_printers->start_print(device->cpuId().toStdString(), file.toStdString(), "late.gcode"); });
    host.join();
    QCOMPARE(int(outcome.kind), int(HostOutcome::Refused));
    // Now the work posted during the call runs, after its answer; neither the queue nor the
    // printer may change from it.
    QCoreApplication::sendPostedEvents();
    QCoreApplication::processEvents();
    QCOMPARE(m_queue->jobs(), queued);
    QCOMPARE(device->state(), OrraDevice::Building);
}

QTEST_MAIN(tst_OrraHostPrinters)
#include "tst_OrraHostPrinters.moc"

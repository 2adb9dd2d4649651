// Job uploads through the real job channel to a stand-in printer, including failures and a build.
#include "PrinterTestSupport.h"

#include "printers/OrraJobProgressEvent.h"
#include "printers/OrraJobSend.h"
#include "printers/OrraPrintTimeEstimator.h"

#include <QCoreApplication>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThreadPool>

#include <libusb.h>

#include <sys/stat.h>
#include <unistd.h>

#include <korvo/KorvoPrintPlan.h>

#include <zlib.h>

#include <cmath>

using namespace printertest;

namespace {

QByteArray pattern(int size) {
    QByteArray bytes(size, '\0');
    for (int i = 0; i < size; ++i)
        bytes[i] = static_cast<char>((i * 7 + 3) & 0xff);
    return bytes;
}

// G-code the printer builds by its moves: 10 mm to and fro at 10 mm/s, 1.01 simulated seconds a line.
QByteArray moves(int lines) {
    QByteArray text;
    for (int i = 0; i < lines; ++i)
        text += i % 2 ? "G1 X0 F600\n" : "G1 X10 F600\n";
    return text;
}

QList<int> values(const QSignalSpy& spy) {
    QList<int> result;
    for (const QList<QVariant>& call : spy)
        result << call.at(0).toInt();
    return result;
}

} // namespace

class tst_OrraJobSend : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void uploadReachesPrinter_data();
    void uploadReachesPrinter();
    void progressEvents_data();
    void progressEvents();
    void oneUploadAtATime();
    void failureIsReportedAndFreesDevice_data();
    void failureIsReportedAndFreesDevice();
    void printerBuildsUploadedJob();
    void sentJobIsEstimatedByItsPlan();
    void noPlanForJobsNotSentFromHere();

private:
    QString writeFile(const QString& name, const QByteArray& bytes);
    QTemporaryDir dir_;
};

void tst_OrraJobSend::initTestCase() { QVERIFY(dir_.isValid()); }

void tst_OrraJobSend::init() { SimBus::instance().reset(); }

void tst_OrraJobSend::cleanup() {
    OrraDeviceRegistry::destroyInstance();
    SimBus::instance().reset();
}

QString tst_OrraJobSend::writeFile(const QString& name, const QByteArray& bytes) {
    QFile file(dir_.filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return file.fileName();
}

void tst_OrraJobSend::uploadReachesPrinter_data() {
    QTest::addColumn<int>("size");
    QTest::addColumn<QList<int>>("progress");
    // The library reports 99.9 until the last write is through; that must not count as finished.
    QTest::newRow("three pieces") << 12000 << QList<int>{0, 42, 85, 99, 100};
    QTest::newRow("exact pieces and an empty last write") << 10240 << QList<int>{0, 50, 99, 99, 100};
    QTest::newRow("empty file") << 0 << QList<int>{0, 99, 100};
}

void tst_OrraJobSend::uploadReachesPrinter() {
    QFETCH(int, size);
    QFETCH(QList<int>, progress);
    std::shared_ptr<StandInPrinter> printer;
    const QSharedPointer<OrraDevice> device = activate(printer, 2);
    QVERIFY(device);
    const QByteArray content = pattern(size);
    const QString path = writeFile(QStringLiteral("job%1.gcode").arg(size), content);
    QVERIFY(!path.isEmpty());
    const korvosim::Bytes before = printer->jobBytes();

    OrraJobSend* sender = device->sendJob(path);
    QVERIFY(sender);
    QCOMPARE(sender->parent(), device.data());
    QSignalSpy changed(sender, &OrraJobSend::progressChanged);
    QSignalSpy done(sender, &OrraJobSend::done);
    QSignalSpy failed(sender, &OrraJobSend::failed);
    QTRY_COMPARE(done.count(), 1);
    const korvosim::Bytes all = printer->jobBytes();
    // Nothing may trail the 100. The upload's pool runs one task at a time: once a status request queued
    // behind the upload reaches the printer, everything the upload posted is in the queue, and delivered.
    const int requests = statusRequests(2);
    device->pollStatus();
    QTRY_VERIFY(statusRequests(2) > requests);
    QCoreApplication::sendPostedEvents();
    QCOMPARE(values(changed), progress);
    QCOMPARE(done.count(), 1);
    QCOMPARE(failed.count(), 0);
    QVERIFY(sender->isDone());

    const QByteArray received =
        QByteArray(reinterpret_cast<const char*>(all.data()), int(all.size())).mid(int(before.size()));
    QVERIFY(received.endsWith(content));
    const QJsonObject header = QJsonDocument::fromJson(received.left(received.size() - content.size()))
                                   .object()
                                   .value("file_push")
                                   .toObject();
    QCOMPARE(header.value("size").toInt(), size);
    QCOMPARE(qint64(header.value("adler32").toDouble()),
             qint64(adler32(0, reinterpret_cast<const Bytef*>(content.constData()), uInt(content.size()))));
}

void tst_OrraJobSend::progressEvents_data() {
    QTest::addColumn<QList<int>>("reports");
    QTest::addColumn<int>("doneCount");
    QTest::newRow("repeats are passed on") << QList<int>{0, 50, 50, 100} << 1;
    QTest::newRow("second 100 finishes nothing") << QList<int>{0, 100, 100} << 1;
    QTest::newRow("99 is not done") << QList<int>{0, 99} << 0;
}

void tst_OrraJobSend::progressEvents() {
    QFETCH(QList<int>, reports);
    QFETCH(int, doneCount);
    OrraDevice device(1, nullptr);
    OrraJobSend sender(&device);
    QSignalSpy changed(&sender, &OrraJobSend::progressChanged);
    QSignalSpy done(&sender, &OrraJobSend::done);
    for (int report : reports)
        QCoreApplication::postEvent(&sender, new OrraJobProgressEvent(report));
    QCoreApplication::processEvents();
    QCOMPARE(values(changed), reports);
    QCOMPARE(done.count(), doneCount);
    QCOMPARE(sender.progress(), qint64(reports.last()));
}

void tst_OrraJobSend::oneUploadAtATime() {
    std::shared_ptr<StandInPrinter> printer;
    const QSharedPointer<OrraDevice> device = activate(printer, 3);
    QVERIFY(device);
    const QString path = writeFile(QStringLiteral("small.gcode"), pattern(3000));

    OrraJobSend* first = device->sendJob(path);
    QVERIFY(first);
    QVERIFY(device->sendJob(path) == nullptr);
    QSignalSpy done(first, &OrraJobSend::done);
    QTRY_COMPARE(done.count(), 1);

    OrraJobSend* second = device->sendJob(path);
    QVERIFY(second);
    QVERIFY(second != first);
    QSignalSpy secondDone(second, &OrraJobSend::done);
    QTRY_COMPARE(secondDone.count(), 1);
}

void tst_OrraJobSend::failureIsReportedAndFreesDevice_data() {
    QTest::addColumn<QString>("file");
    QTest::addColumn<QString>("message");
    QTest::newRow("missing file") << "missing" << "Failed to open job file.";
    // Refused at once: a FIFO would hold the job pool at the open, /dev/zero in the checksum pass.
    QTest::newRow("FIFO") << "fifo" << "Job file is not a regular file.";
    QTest::newRow("link to /dev/zero") << "zero" << "Job file is not a regular file.";
    // Its size would be announced wrapped to 100, and the printer would read the rest as messages.
    QTest::newRow("4 GiB and more") << "huge" << "Job file too large - the printer takes files under 4 GiB.";
    QTest::newRow("write fails during the upload") << "good" << "";
}

void tst_OrraJobSend::failureIsReportedAndFreesDevice() {
    QFETCH(QString, file);
    QFETCH(QString, message);
    std::shared_ptr<StandInPrinter> printer;
    const QSharedPointer<OrraDevice> device = activate(printer, 4);
    QVERIFY(device);
    const QString good = writeFile(QStringLiteral("good.gcode"), pattern(12000));

    QString path = good;
    if (file != "good") {
        path = dir_.filePath(file + QStringLiteral(".gcode"));
        QFile::remove(path);
    }
    const QByteArray native = QFile::encodeName(path);
    if (file == "good") { // header written, the first data piece fails
        SimBus::instance().queueWriteResults(4, 0x04, {0, LIBUSB_ERROR_IO});
    } else if (file == "fifo") {
        QVERIFY(::mkfifo(native.constData(), 0600) == 0);
    } else if (file == "zero") {
        QVERIFY(QFile::link(QStringLiteral("/dev/zero"), path));
    } else if (file == "huge") { // sparse: no disk is used
        QVERIFY(!writeFile(file + QStringLiteral(".gcode"), "G28\n").isEmpty());
        QVERIFY(::truncate(native.constData(), (qint64(1) << 32) + 100) == 0);
    }

    OrraJobSend* sender = device->sendJob(path);
    QVERIFY(sender);
    QSignalSpy failed(sender, &OrraJobSend::failed);
    QSignalSpy done(sender, &OrraJobSend::done);
    QSignalSpy changed(sender, &OrraJobSend::progressChanged);
    QTRY_COMPARE(failed.count(), 1);
    const QString reported = failed.at(0).at(0).toString();
    if (!message.isEmpty())
        QCOMPARE(reported, message);
    else
        QVERIFY2(reported.startsWith("Send failed"), qPrintable(reported));
    QCOMPARE(done.count(), 0);
    QVERIFY(sender->hasFailed());
    QVERIFY(!values(changed).contains(100));
    if (file != "good") {
        for (const korvosim::Bytes& write : SimBus::instance().writes(4, 0x04))
            QVERIFY2(!QByteArray(reinterpret_cast<const char*>(write.data()), int(write.size())).contains("file_push"),
                     "a job went out");
    }

    // The printer takes the next upload.
    OrraJobSend* next = device->sendJob(good);
    QVERIFY(next);
    QSignalSpy nextDone(next, &OrraJobSend::done);
    QTRY_COMPARE(nextDone.count(), 1);
    QCOMPARE(failed.count(), 1);
}

// The whole path with the printer's firmware: upload, checksum, queue, the button, the build with its
// progress and the estimate, and back to idle.
void tst_OrraJobSend::printerBuildsUploadedJob() {
    std::shared_ptr<StandInPrinter> printer;
    const QSharedPointer<OrraDevice> device = activateWithFirmware(printer, 5, 40.0);
    QVERIFY(device);
    OrraPrintTimeEstimator estimator;
    estimator.setDevice(device);
    QSignalSpy estimates(&estimator, &OrraPrintTimeEstimator::timeRemainingChanged);
    QList<OrraDevice::State> states;
    connect(device.data(), &OrraDevice::stateChanged, this, [&](OrraDevice::State state) { states << state; });

    const QByteArray part = moves(90); // a minute and a half of building
    OrraJobSend* sender = device->sendJob(writeFile(QStringLiteral("part.gcode"), part));
    QVERIFY(sender);
    QSignalSpy done(sender, &OrraJobSend::done);
    QTRY_COMPARE(done.count(), 1);
    QTRY_COMPARE(device->state(), OrraDevice::JobQueued);
    const StandInPrinter::JobRecord job = printer->lastJob();
    QVERIFY(job.complete);
    QVERIFY(job.checksumOk);
    QVERIFY(job.accepted);
    QCOMPARE(qint64(job.size), qint64(part.size()));
    QCOMPARE(states, (QList<OrraDevice::State>{OrraDevice::FileRx, OrraDevice::JobQueued}));

    printer->pressButton();
    QTRY_COMPARE_WITH_TIMEOUT(device->state(), OrraDevice::Building, 15000);
    QVERIFY(states.contains(OrraDevice::PreparingBuild));
    // Progress comes with the answers to status requests, as the main window's timer asks for them.
    int lastProgress = device->printProgress();
    while (device->state() == OrraDevice::Building) {
        device->pollStatus();
        QTest::qWait(100);
        QVERIFY(device->printProgress() >= lastProgress || device->state() != OrraDevice::Building);
        lastProgress = device->printProgress();
    }
    QTRY_COMPARE_WITH_TIMEOUT(device->state(), OrraDevice::Idle, 15000);
    // Some time left while it built, none at 100 percent, never a negative time; the end clears it.
    QVERIFY(!estimates.isEmpty());
    QCOMPARE(estimates.takeLast().at(0).toLongLong(), -1LL);
    qlonglong longest = 0;
    for (const QList<QVariant>& estimate : estimates) {
        QVERIFY2(estimate.at(0).toLongLong() >= 0, qPrintable(estimate.at(0).toString()));
        longest = qMax(longest, estimate.at(0).toLongLong());
    }
    QVERIFY(longest > 0);
    QCOMPARE(estimator.timeRemaining(), -1LL); // the build is over
}

// The file is read for its timing while it uploads: the estimate has the plan's time left from the
// first report of the build, and the plan goes with the job.
void tst_OrraJobSend::sentJobIsEstimatedByItsPlan() {
    std::shared_ptr<StandInPrinter> printer;
    const QSharedPointer<OrraDevice> device = activateWithFirmware(printer, 5, 40.0);
    QVERIFY(device);
    OrraPrintTimeEstimator estimator;
    estimator.setDevice(device);
    QSignalSpy estimates(&estimator, &OrraPrintTimeEstimator::timeRemainingChanged);
    QByteArray gcode = "M204 S1000\n";
    while (gcode.size() < 3000)
        gcode += "G1 X100 F6000\nG1 X0\n";

    OrraJobSend* sender = device->sendJob(writeFile(QStringLiteral("moves.gcode"), gcode));
    QVERIFY(sender);
    QSignalSpy done(sender, &OrraJobSend::done);
    QTRY_VERIFY(device->printPlan());
    QCOMPARE(device->printPlan()->FileSize(), uint64_t(gcode.size()));
    const qlonglong planned = std::llround(device->printPlan()->TotalSeconds() * 1000);
    QVERIFY(planned > 0);
    QTRY_COMPARE(done.count(), 1);
    QTRY_COMPARE(device->state(), OrraDevice::JobQueued);

    printer->pressButton();
    QTRY_COMPARE_WITH_TIMEOUT(device->state(), OrraDevice::Building, 15000);
    QVERIFY(estimator.usesPrintPlan());
    QVERIFY(!estimates.isEmpty());
    QVERIFY2(qAbs(estimates.first().at(0).toLongLong() - planned) <= planned / 10,
             qPrintable(estimates.first().at(0).toString()));
    while (device->state() == OrraDevice::Building) {
        device->pollStatus();
        QTest::qWait(100);
    }
    QTRY_COMPARE_WITH_TIMEOUT(device->state(), OrraDevice::Idle, 15000);
    QCOMPARE(estimates.takeLast().at(0).toLongLong(), -1LL);
    for (const QList<QVariant>& estimate : estimates)
        QVERIFY2(estimate.at(0).toLongLong() >= 0, qPrintable(estimate.at(0).toString()));
    QVERIFY(!device->printPlan());
}

void tst_OrraJobSend::noPlanForJobsNotSentFromHere() {
    std::shared_ptr<StandInPrinter> printer;
    const QSharedPointer<OrraDevice> device = activate(printer, 6);
    QVERIFY(device);
    OrraJobSend* sender = device->sendJob(writeFile(QStringLiteral("short.gcode"), "G1 X100 F6000\n"));
    QVERIFY(sender);
    QSignalSpy done(sender, &OrraJobSend::done);
    QTRY_VERIFY(device->printPlan());
    QSignalSpy planChanged(device.data(), &OrraDevice::printPlanChanged);
    // Bytes of a job the store sends through this program.
    device->sendJobData("{}");
    QVERIFY(!device->printPlan());
    QCOMPARE(planChanged.count(), 1);

    // A file that is no G-code gives no plan: the estimate stays linear.
    QTRY_COMPARE(done.count(), 1);
    OrraJobSend* binary = device->sendJob(writeFile(QStringLiteral("binary.gcode"), pattern(3000)));
    QVERIFY(binary);
    QSignalSpy binaryDone(binary, &OrraJobSend::done);
    QTRY_COMPARE(binaryDone.count(), 1);
    // The file is read on the global pool: once it is idle and its results are delivered, a plan would be in.
    QThreadPool::globalInstance()->waitForDone();
    QCoreApplication::sendPostedEvents();
    QVERIFY(!device->printPlan());
}

QTEST_GUILESS_MAIN(tst_OrraJobSend)
#include "tst_OrraJobSend.moc"

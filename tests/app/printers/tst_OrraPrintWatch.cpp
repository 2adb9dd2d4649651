// The end of prints on stand-in printers with their own firmware, through the real device and job channel:
// each way a print ends, as the printer really reports it.
#include "PrinterTestSupport.h"

#include "printers/OrraJobSend.h"
#include "printers/OrraPrintHistory.h"
#include "printers/OrraPrintWatch.h"

#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <libusb.h>

using namespace printertest;

class tst_OrraPrintWatch : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void finishedPrintOfOurs();
    void jobSentElsewhereIsNamedByThePrinter();
    void ownerCancels();
    void outOfFilamentThenCancelled();
    void uploadBrokenOffFailsWithThePrintersError();
    void unpluggedMidPrint();
    void cableGlitchIsOnePrint();

private:
    // A stand-in printer with its own firmware on port, starting queued jobs by itself; the watch is made
    // before it comes, as the window's is.
    QSharedPointer<OrraDevice> plug(uint8_t port);
    OrraPrintRecord waitForEnd(int timeoutMs = 60000);
    bool waitForState(const QSharedPointer<OrraDevice>& device, OrraDevice::State state);

    QTemporaryDir m_dir;
    QString m_job;
    // Builds for seconds even on the sped-up clock: time to act while it builds.
    QString m_longJob;
    std::unique_ptr<OrraPrintWatch> m_watch;
    std::unique_ptr<QSignalSpy> m_ended;
    std::shared_ptr<StandInPrinter> m_printer;
};

void tst_OrraPrintWatch::initTestCase() {
    QVERIFY(m_dir.isValid());
    // The stand-in printer takes a second of its clock for every 50 bytes, and at least a minute.
    for (auto [path, size] : {std::pair<QString*, int>{&m_job, 6000}, {&m_longJob, 40000}}) {
        *path = m_dir.filePath(size < 10000 ? QStringLiteral("bracket.gcode") : QStringLiteral("long.gcode"));
        QFile file(*path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        for (int line = 0; file.size() < size; ++line)
            file.write(QStringLiteral("G1 X%1 Y%2 E0.4\n").arg(line % 100).arg(line % 37).toLatin1());
    }
}

void tst_OrraPrintWatch::init() {
    SimBus::instance().reset();
    m_watch = std::make_unique<OrraPrintWatch>(OrraDeviceRegistry::instance());
    m_ended = std::make_unique<QSignalSpy>(m_watch.get(), &OrraPrintWatch::printEnded);
}

void tst_OrraPrintWatch::cleanup() {
    m_ended.reset();
    m_watch.reset();
    OrraDeviceRegistry::destroyInstance();
    SimBus::instance().reset();
    m_printer.reset();
}

QSharedPointer<OrraDevice> tst_OrraPrintWatch::plug(uint8_t port) {
    const QSharedPointer<OrraDevice> device = activateWithFirmware(m_printer, port, 100.0);
    if (device)
        m_printer->setAutoStart(true);
    return device;
}

OrraPrintRecord tst_OrraPrintWatch::waitForEnd(int timeoutMs) {
    if (m_ended->isEmpty() && !m_ended->wait(timeoutMs))
        return OrraPrintRecord();
    return m_ended->takeFirst().at(0).value<OrraPrintRecord>();
}

bool tst_OrraPrintWatch::waitForState(const QSharedPointer<OrraDevice>& device, OrraDevice::State state) {
    return QTest::qWaitFor([&] { return device->state() == state; }, 30000);
}

void tst_OrraPrintWatch::finishedPrintOfOurs() {
    const QSharedPointer<OrraDevice> device = plug(1);
    QVERIFY(device);
    OrraJobSend* sender = device->sendJob(m_job);
    QVERIFY(sender);
    m_watch->noteSent(device.data(), sender, m_job);
    const OrraPrintRecord record = waitForEnd();
    QCOMPARE(record.resultText(), QStringLiteral("finished"));
    QCOMPARE(record.file, m_job);
    QCOMPARE(record.printer, QStringLiteral("M1"));
    QCOMPARE(record.cpuId, device->cpuId());
    QVERIFY(!record.cpuId.isEmpty());
    QVERIFY(record.started.isValid() && record.started <= QDateTime::currentDateTimeUtc());
    QCOMPARE(m_printer->state(), std::string("IDLE"));
    // Idle afterwards ends nothing more: a later report (the filament taken out) has been seen meanwhile.
    QSignalSpy reported(device.data(), &OrraDevice::reportChanged);
    m_printer->setFilamentLoaded(false);
    QVERIFY(reported.wait(10000));
    QCOMPARE(m_ended->count(), 0);
}

// A job that did not come through the window (the store's bridge, another program) is known by the name
// the printer gives it.
void tst_OrraPrintWatch::jobSentElsewhereIsNamedByThePrinter() {
    const QSharedPointer<OrraDevice> device = plug(2);
    QVERIFY(device);
    QVERIFY(device->sendJob(m_job));
    const OrraPrintRecord record = waitForEnd();
    QCOMPARE(record.resultText(), QStringLiteral("finished"));
    QVERIFY2(QRegularExpression(QStringLiteral("^job\\d+\\.gcode$")).match(record.file).hasMatch(),
             qPrintable(record.file));
    QVERIFY(!record.canPrintAgain());
}

void tst_OrraPrintWatch::ownerCancels() {
    const QSharedPointer<OrraDevice> device = plug(3);
    QVERIFY(device);
    m_watch->noteSent(device.data(), device->sendJob(m_longJob), m_longJob);
    QVERIFY(waitForState(device, OrraDevice::Building));
    m_watch->noteCancel(device.data());
    QVERIFY(device->cancelPrint().result());
    const OrraPrintRecord record = waitForEnd();
    QCOMPARE(record.resultText(), QStringLiteral("cancelled"));
    QCOMPARE(record.message(), QStringLiteral("The print of long.gcode was cancelled."));
}

// Run dry mid-print, then given up on the printer: the filament is why the print ended.
void tst_OrraPrintWatch::outOfFilamentThenCancelled() {
    const QSharedPointer<OrraDevice> device = plug(4);
    QVERIFY(device);
    m_watch->noteSent(device.data(), device->sendJob(m_longJob), m_longJob);
    QVERIFY(waitForState(device, OrraDevice::Building));
    QSignalSpy ranOut(m_watch.get(), &OrraPrintWatch::filamentRanOut);
    m_printer->runOutOfFilament();
    QVERIFY(waitForState(device, OrraDevice::OutOfFilament));
    QCOMPARE(m_ended->count(), 0);
    // The owner is told at once, while the print waits.
    QCOMPARE(ranOut.count(), 1);
    QCOMPARE(ranOut.first().first().value<OrraPrintRecord>().file, m_longJob);
    QVERIFY(device->cancelPrint().result());
    const OrraPrintRecord record = waitForEnd();
    QCOMPARE(record.resultText(), QStringLiteral("out of filament"));
    QCOMPARE(ranOut.count(), 1);
}

// The upload breaks off after its header; the printer waits for the rest, gives up and says why.
void tst_OrraPrintWatch::uploadBrokenOffFailsWithThePrintersError() {
    const QSharedPointer<OrraDevice> device = plug(5);
    QVERIFY(device);
    SimBus::instance().queueWriteResults(5, 0x04, {0, LIBUSB_ERROR_IO});
    OrraJobSend* sender = device->sendJob(m_job);
    QVERIFY(sender);
    m_watch->noteSent(device.data(), sender, m_job);
    QSignalSpy failed(sender, &OrraJobSend::failed);
    QVERIFY(failed.wait(10000));
    const OrraPrintRecord record = waitForEnd(30000);
    QCOMPARE(record.result, OrraPrintRecord::Failed);
    QCOMPARE(record.errorCode, 10);
    QCOMPARE(record.file, m_job);
    QCOMPARE(record.message(), QStringLiteral("The print of bracket.gcode failed: the printer reported error 10 (the "
                                              "file stopped arriving before its end)."));
}

void tst_OrraPrintWatch::unpluggedMidPrint() {
    const QSharedPointer<OrraDevice> device = plug(6);
    QVERIFY(device);
    m_watch->noteSent(device.data(), device->sendJob(m_longJob), m_longJob);
    QVERIFY(waitForState(device, OrraDevice::Building));
    SimBus::instance().unplug(6);
    const OrraPrintRecord record = waitForEnd();
    QCOMPARE(record.resultText(), QStringLiteral("connection lost"));
    QCOMPARE(record.file, m_longJob);
    QCOMPARE(record.printer, QStringLiteral("M1"));
    QVERIFY(!record.cpuId.isEmpty());
}

// A cable glitch: the printer keeps its power and its print, and comes back with the same job further on. The
// print is one print: "connection lost" while it is away, then its real end, which replaces that record.
void tst_OrraPrintWatch::cableGlitchIsOnePrint() {
    QTemporaryDir dir;
    OrraPrintHistory history(dir.filePath(QStringLiteral("print-history.json")));
    connect(m_watch.get(), &OrraPrintWatch::printEnded, &history, &OrraPrintHistory::add);
    m_printer = StandInPrinter::plugInto(7);
    m_printer->setKeepsPower(true);
    m_printer->setSpeed(50);
    m_printer->setAutoStart(true);
    OrraDeviceRegistry* registry = OrraDeviceRegistry::instance();
    QVERIFY(QTest::qWaitFor([&] { return registry->device(7)->port() == 7; }, 5000));
    QSharedPointer<OrraDevice> device = registry->device(7);
    m_watch->noteSent(device.data(), device->sendJob(m_longJob), m_longJob);
    QVERIFY(waitForState(device, OrraDevice::Building));
    const int before = m_printer->progress();

    SimBus::instance().unplug(7);
    const OrraPrintRecord lost = waitForEnd();
    QCOMPARE(lost.result, OrraPrintRecord::ConnectionLost);
    QCOMPARE(lost.file, m_longJob);
    QCOMPARE(history.records().size(), 1);
    // It went on printing meanwhile.
    QVERIFY(QTest::qWaitFor([&] { return m_printer->progress() > before; }, 30000));
    SimBus::instance().plug(7, korvosim::kVendor, korvosim::kPrinterProduct, m_printer);
    QVERIFY(QTest::qWaitFor([&] { return registry->device(7)->isConnected(); }, 10000));
    device = registry->device(7);
    QCOMPARE(device->cpuId(), lost.cpuId);

    const OrraPrintRecord ended = waitForEnd(120000);
    QCOMPARE(ended.resultText(), QStringLiteral("finished"));
    QCOMPARE(ended.file, m_longJob);
    QCOMPARE(ended.started, lost.started);
    QVERIFY(ended.seconds > lost.seconds);
    QCOMPARE(history.records().size(), 1);
    QCOMPARE(history.records().first().result, OrraPrintRecord::Finished);
}

QTEST_GUILESS_MAIN(tst_OrraPrintWatch)
#include "tst_OrraPrintWatch.moc"

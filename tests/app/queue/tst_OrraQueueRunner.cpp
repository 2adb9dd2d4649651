// Tests of the queue runner on stand-in printers: jobs print one after another only as plates are cleared,
// across a reopening of the database, and a cancelled print stops its printer's queue until the owner looks.
#include "../printers/PrinterTestSupport.h"

#include "printers/OrraPrintWatch.h"
#include "queue/OrraDatabase.h"
#include "queue/OrraPrintQueue.h"
#include "queue/OrraQueueRunner.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace printertest;

class tst_OrraQueueRunner : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void threeFilesOnTwoPrintersAsPlatesAreCleared();
    void cancelledPrintStopsThatPrinterUntilResumed();
    void fileThatCannotBeSentFailsTheJob();
    void printOfAnEarlierRunThatEndedUnseenFails();
    void staggeredStartsTakeTurns();
    void unplugMidPrintKeepsTheJob();

private:
    void open();
    void close();
    QSharedPointer<OrraDevice> plug(std::shared_ptr<StandInPrinter>& printer, uint8_t port);
    QString writeJob(const QString& name);
    // Waits for the next jobStarted and gives its job id and CPU id.
    bool waitForStart(qint64* id, QString* cpuId);
    bool waitForEnd(qint64 id, bool finished);

    QTemporaryDir m_dir;
    std::unique_ptr<OrraPrintWatch> m_watch;
    std::unique_ptr<OrraDatabase> m_database;
    std::unique_ptr<OrraPrintQueue> m_queue;
    std::unique_ptr<OrraQueueRunner> m_runner;
    std::unique_ptr<QSignalSpy> m_started;
    std::unique_ptr<QSignalSpy> m_ended;
};

void tst_OrraQueueRunner::initTestCase() {
    QVERIFY(m_dir.isValid());
}

void tst_OrraQueueRunner::init() {
    SimBus::instance().reset();
    QFile::remove(m_dir.filePath(QStringLiteral("vantix.sqlite")));
    m_watch = std::make_unique<OrraPrintWatch>(OrraDeviceRegistry::instance());
    open();
}

void tst_OrraQueueRunner::cleanup() {
    close();
    m_watch.reset();
    OrraDeviceRegistry::destroyInstance();
    SimBus::instance().reset();
}

// As the program does at start: the database, the queue read from it, and a runner over the printers.
void tst_OrraQueueRunner::open() {
    m_database = std::make_unique<OrraDatabase>(m_dir.filePath(QStringLiteral("vantix.sqlite")));
    m_queue = std::make_unique<OrraPrintQueue>(m_database.get());
    m_runner = std::make_unique<OrraQueueRunner>(m_queue.get(), OrraDeviceRegistry::instance(), m_watch.get());
    m_started = std::make_unique<QSignalSpy>(m_runner.get(), &OrraQueueRunner::jobStarted);
    m_ended = std::make_unique<QSignalSpy>(m_runner.get(), &OrraQueueRunner::jobEnded);
}

void tst_OrraQueueRunner::close() {
    m_started.reset();
    m_ended.reset();
    m_runner.reset();
    m_queue.reset();
    m_database.reset();
}

QSharedPointer<OrraDevice> tst_OrraQueueRunner::plug(std::shared_ptr<StandInPrinter>& printer, uint8_t port) {
    const QSharedPointer<OrraDevice> device = activateWithFirmware(printer, port, 100.0);
    if (device)
        printer->setAutoStart(true);
    if (!QTest::qWaitFor([&] { return !device->cpuId().isEmpty() && device->filament() == "LOADED"; }, 5000))
        return {};
    return device;
}

QString tst_OrraQueueRunner::writeJob(const QString& name) {
    QFile file(m_dir.filePath(name));
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write("G28\n");
    for (int line = 0; line < 60; ++line)
        file.write(QStringLiteral("G1 X%1 Y%2 F6000\n").arg(line % 50).arg(line % 23).toLatin1());
    return file.fileName();
}

bool tst_OrraQueueRunner::waitForStart(qint64* id, QString* cpuId) {
    if (m_started->isEmpty() && !m_started->wait(30000))
        return false;
    const QList<QVariant> args = m_started->takeFirst();
    *id = args.at(0).toLongLong();
    *cpuId = args.at(1).toString();
    return true;
}

bool tst_OrraQueueRunner::waitForEnd(qint64 id, bool finished) {
    if (m_ended->isEmpty() && !m_ended->wait(60000))
        return false;
    const QList<QVariant> args = m_ended->takeFirst();
    if (args.at(0).toLongLong() != id || args.at(1).toBool() != finished) {
        qWarning() << "ended:" << args;
        return false;
    }
    return true;
}

void tst_OrraQueueRunner::threeFilesOnTwoPrintersAsPlatesAreCleared() {
    const QString bracket = writeJob(QStringLiteral("bracket.gcode"));
    const QString hook = writeJob(QStringLiteral("hook.gcode"));
    const QString lid = writeJob(QStringLiteral("lid.gcode"));
    QCOMPARE(m_queue->add(bracket, QString(), QStringLiteral("M1")).size(), 1);
    QCOMPARE(m_queue->add(hook, QString(), QStringLiteral("M1")).size(), 1);
    QCOMPARE(m_queue->add(lid, QString(), QStringLiteral("M1")).size(), 1);

    std::shared_ptr<StandInPrinter> first;
    std::shared_ptr<StandInPrinter> second;
    const QSharedPointer<OrraDevice> one = plug(first, 1);
    const QSharedPointer<OrraDevice> two = plug(second, 2);
    QVERIFY(one && two);
    const QString cpuOne = one->cpuId();
    const QString cpuTwo = two->cpuId();
    QVERIFY(cpuOne != cpuTwo);
    // Idle and loaded, but nobody has said what is on their plates.
    QTRY_COMPARE(m_runner->nextLine(cpuOne), QStringLiteral("Next: bracket.gcode — waiting for a clear plate"));
    QCOMPARE(m_runner->decision(cpuTwo), OrraQueueGate::PlateNotClear);

    // The owner says printer one's plate is clear: the first file goes there, and only there.
    m_queue->setPlateClear(cpuOne);
    qint64 id = 0;
    QString cpu;
    QVERIFY(waitForStart(&id, &cpu));
    QCOMPARE(cpu, cpuOne);
    QCOMPARE(m_queue->job(id)->fileName(), QStringLiteral("bracket.gcode"));
    QCOMPARE(m_runner->decision(cpuTwo), OrraQueueGate::PlateNotClear);

    // Printer two's plate is taken out and put back: the second file goes there.
    second->setBuildPlatePresent(false);
    QTRY_COMPARE(m_runner->decision(cpuTwo), OrraQueueGate::PlateOut);
    second->setBuildPlatePresent(true);
    qint64 hookId = 0;
    QVERIFY(waitForStart(&hookId, &cpu));
    QCOMPARE(cpu, cpuTwo);
    QCOMPARE(m_queue->job(hookId)->fileName(), QStringLiteral("hook.gcode"));

    // The bracket is done, and still on printer one's plate: the lid waits.
    QVERIFY(waitForEnd(id, true));
    QVERIFY(!m_queue->job(id));
    QTRY_COMPARE(one->state(), OrraDevice::Idle);
    QTRY_COMPARE(m_runner->decision(cpuOne), OrraQueueGate::PlateNotClear);
    QVERIFY(m_started->isEmpty());

    // The program closes while the hook prints, and opens again: the queue is as it was.
    close();
    open();
    QCOMPARE(m_queue->jobs().size(), 2);
    QCOMPARE(m_queue->jobs().at(0).state, OrraQueueJob::Printing);
    QCOMPARE(m_queue->jobs().at(1).fileName(), QStringLiteral("lid.gcode"));
    QTRY_COMPARE(m_runner->decision(cpuOne), OrraQueueGate::PlateNotClear);

    // The hook ends well on printer two; with a part on it, printer two takes nothing either.
    QVERIFY(waitForEnd(hookId, true));
    QTRY_COMPARE(m_runner->decision(cpuTwo), OrraQueueGate::PlateNotClear);
    QCOMPARE(m_queue->jobs().size(), 1);

    // Printer one's bracket comes off with its plate: the lid follows there.
    first->setBuildPlatePresent(false);
    QTRY_COMPARE(m_runner->decision(cpuOne), OrraQueueGate::PlateOut);
    first->setBuildPlatePresent(true);
    QVERIFY(waitForStart(&id, &cpu));
    QCOMPARE(cpu, cpuOne);
    QCOMPARE(m_queue->job(id)->fileName(), QStringLiteral("lid.gcode"));
    QVERIFY(waitForEnd(id, true));
    QVERIFY(m_queue->jobs().isEmpty());
    QCOMPARE(first->lastJob().complete, true);
}

void tst_OrraQueueRunner::cancelledPrintStopsThatPrinterUntilResumed() {
    std::shared_ptr<StandInPrinter> printer;
    const QSharedPointer<OrraDevice> device = plug(printer, 3);
    QVERIFY(device);
    const QString cpuId = device->cpuId();
    const QString job = writeJob(QStringLiteral("part.gcode"));
    // A long job, so that it is still building when it is cancelled.
    QFile file(job);
    QVERIFY(file.open(QIODevice::Append));
    for (int line = 0; line < 4000; ++line)
        file.write("G1 X0 F60\nG1 X50 F60\n");
    file.close();
    const QList<qint64> ids = m_queue->add(job, cpuId, QString(), 2);
    m_queue->setPlateClear(cpuId);
    qint64 id = 0;
    QString cpu;
    QVERIFY(waitForStart(&id, &cpu));
    QCOMPARE(id, ids.first());
    QTRY_COMPARE_WITH_TIMEOUT(device->state(), OrraDevice::Building, 30000);
    QVERIFY(device->cancelPrint().result());
    QVERIFY(waitForEnd(id, false));
    QCOMPARE(m_queue->job(id)->state, OrraQueueJob::Failed);

    // Even with the plate cleared the second copy waits for the owner, also after a restart.
    m_queue->setPlateClear(cpuId);
    QTRY_COMPARE(device->state(), OrraDevice::Idle);
    QTRY_COMPARE(m_runner->decision(cpuId), OrraQueueGate::Stopped);
    close();
    open();
    QTRY_COMPARE(m_runner->nextLine(cpuId), QStringLiteral("Next: part.gcode — stopped after a failed print"));
    QVERIFY(m_started->isEmpty());
    m_queue->resume(cpuId);
    QVERIFY(waitForStart(&id, &cpu));
    QCOMPARE(id, ids.at(1));
}

// The file went away after it was queued: the flow says so to nobody at the screen, and the job fails with
// its words instead of the printer printing something else.
void tst_OrraQueueRunner::fileThatCannotBeSentFailsTheJob() {
    std::shared_ptr<StandInPrinter> printer;
    const QSharedPointer<OrraDevice> device = plug(printer, 4);
    QVERIFY(device);
    const qint64 id = m_queue->add(m_dir.filePath(QStringLiteral("gone.gcode")), device->cpuId(), QString()).first();
    m_queue->setPlateClear(device->cpuId());
    QVERIFY(m_ended->wait(15000));
    const QList<QVariant> ended = m_ended->takeFirst();
    QCOMPARE(ended.at(0).toLongLong(), id);
    QCOMPARE(ended.at(1).toBool(), false);
    QVERIFY2(!ended.at(2).toString().isEmpty(), "the flow's reason is kept");
    QVERIFY(m_started->isEmpty());
    QCOMPARE(m_queue->job(id)->state, OrraQueueJob::Failed);
    QVERIFY(m_queue->isStopped(device->cpuId()));
    QVERIFY(printer->lastJob().started == false);
}

// The program went away while a queued job printed (a crash, a power cut) and finds the printer idle: how the
// print ended is unknown, so the job counts as failed and the printer waits for the owner.
void tst_OrraQueueRunner::printOfAnEarlierRunThatEndedUnseenFails() {
    std::shared_ptr<StandInPrinter> printer;
    const QSharedPointer<OrraDevice> device = plug(printer, 5);
    QVERIFY(device);
    const QString cpuId = device->cpuId();
    close();
    {
        OrraDatabase database(m_dir.filePath(QStringLiteral("vantix.sqlite")));
        OrraPrintQueue queue(&database);
        const QList<qint64> ids = queue.add(writeJob(QStringLiteral("part.gcode")), cpuId, QString(), 2);
        queue.markPrinting(ids.first(), cpuId);
    }
    open();
    const qint64 id = m_queue->jobs().first().id;
    QVERIFY(waitForEnd(id, false));
    QCOMPARE(m_queue->job(id)->state, OrraQueueJob::Failed);
    QVERIFY(m_queue->isStopped(cpuId));
    QCOMPARE(m_runner->decision(cpuId), OrraQueueGate::Stopped);
    QVERIFY(m_started->isEmpty());
}

// Two printers ready at once, starts a second apart: the second waits for its slot, then starts by itself.
void tst_OrraQueueRunner::staggeredStartsTakeTurns() {
    std::shared_ptr<StandInPrinter> first;
    std::shared_ptr<StandInPrinter> second;
    const QSharedPointer<OrraDevice> one = plug(first, 6);
    const QSharedPointer<OrraDevice> two = plug(second, 7);
    QVERIFY(one && two);
    m_queue->setStagger(true, 1);
    m_queue->add(writeJob(QStringLiteral("a.gcode")), QString(), QStringLiteral("M1"), 2);
    m_queue->setPlateClear(one->cpuId());
    m_queue->setPlateClear(two->cpuId());
    qint64 id = 0;
    QString cpu;
    QVERIFY(waitForStart(&id, &cpu));
    const QString other = cpu == one->cpuId() ? two->cpuId() : one->cpuId();
    QCOMPARE(m_runner->decision(other), OrraQueueGate::Staggered);
    QVERIFY(m_started->isEmpty());
    QVERIFY(waitForStart(&id, &cpu));
    QCOMPARE(cpu, other);
}

// A cable pulled while a queued job prints: the printer goes on by its own power, the queue keeps the job as
// printing and starts nothing else, and the print's end after the cable is back takes the job off the queue.
void tst_OrraQueueRunner::unplugMidPrintKeepsTheJob() {
    std::shared_ptr<StandInPrinter> printer;
    const QSharedPointer<OrraDevice> device = plug(printer, 8);
    QVERIFY(device);
    printer->setKeepsPower(true);
    const QString cpuId = device->cpuId();
    const QString job = writeJob(QStringLiteral("long.gcode"));
    QFile file(job);
    QVERIFY(file.open(QIODevice::Append));
    for (int line = 0; line < 50; ++line)
        file.write("G1 X0 F600\nG1 X50 F600\n");
    file.close();
    const QList<qint64> ids = m_queue->add(job, cpuId, QString(), 2);
    m_queue->setPlateClear(cpuId);
    qint64 id = 0;
    QString cpu;
    QVERIFY(waitForStart(&id, &cpu));
    QTRY_COMPARE_WITH_TIMEOUT(device->state(), OrraDevice::Building, 30000);

    SimBus::instance().unplug(8);
    QTRY_COMPARE(m_runner->decision(cpuId), OrraQueueGate::Disconnected);
    QCOMPARE(m_queue->job(id)->state, OrraQueueJob::Printing);
    QVERIFY(m_ended->isEmpty());
    SimBus::instance().plug(8, korvosim::kVendor, korvosim::kPrinterProduct, printer);

    QVERIFY(waitForEnd(ids.first(), true));
    QVERIFY(!m_queue->job(ids.first()));
    QTRY_COMPARE(m_runner->decision(cpuId), OrraQueueGate::PlateNotClear);
    QVERIFY(m_started->isEmpty());
}

QTEST_GUILESS_MAIN(tst_OrraQueueRunner)
#include "tst_OrraQueueRunner.moc"

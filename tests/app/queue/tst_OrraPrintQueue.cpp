// Tests of the print queue's rules without a window: when a printer may start its next job, the order of
// jobs, copies, any printer of a model, the plate marks, a failure that stops a printer, and all of it
// across a reopening of the database.
#include "queue/OrraDatabase.h"
#include "queue/OrraPrintQueue.h"
#include "queue/OrraPrintQueueModel.h"
#include "queue/OrraQueueGate.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

// Lets the gate's Decision and Printer types serve as columns of the data table.
Q_DECLARE_METATYPE(OrraQueueGate::Decision)
Q_DECLARE_METATYPE(OrraQueueGate::Printer)

class tst_OrraPrintQueue : public QObject {
    Q_OBJECT

private slots:
    // Runs before each test function and each data row, so every one opens a database in an empty
    // directory.
    void init();
    void gate_data();
    void gate();
    void orderCopiesAndPrintersAcrossRestarts();
    void plateMarks_data();
    void plateMarks();
    void failureStopsOnlyThatPrinter();
    void staggerSettingSurvives();
    void modelFollowsTheQueue();

private:
    QString databasePath() const { return m_dir->filePath(QStringLiteral("data/vantix.sqlite")); }
    // Describes each job as "name:state", e.g. "hook.gcode:waiting", so order and states are
    // compared in one list.
    QStringList files(const OrraPrintQueue& queue) const;

    std::unique_ptr<QTemporaryDir> m_dir;
};

namespace {

// A printer the gate starts when a job is queued and no stagger applies, as the "ready" row shows.
OrraQueueGate::Printer ready() {
    OrraQueueGate::Printer printer;
    printer.connected = true;
    printer.idle = true;
    printer.filament = QStringLiteral("LOADED");
    printer.buildPlate = QStringLiteral("PRESENT");
    printer.plateClear = true;
    return printer;
}

// A ready printer with one change, so each row differs from "ready" only in the field it tests.
template <typename Change> OrraQueueGate::Printer readyBut(Change change) {
    OrraQueueGate::Printer printer = ready();
    change(printer);
    return printer;
}

} // namespace

void tst_OrraPrintQueue::init() {
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
}

QStringList tst_OrraPrintQueue::files(const OrraPrintQueue& queue) const {
    QStringList names;
    for (const OrraQueueJob& job : queue.jobs())
        names.append(job.fileName() + QLatin1Char(':') + OrraQueueJob::stateWord(job.state));
    return names;
}

void tst_OrraPrintQueue::gate_data() {
    using G = OrraQueueGate;
    using P = G::Printer;
    QTest::addColumn<P>("printer");
    QTest::addColumn<bool>("hasJob");
    // Rows with no stagger pass -1 here; where a stagger is set, the gate compares the two
    // numbers.
    QTest::addColumn<qint64>("sinceLastStart");
    QTest::addColumn<qint64>("stagger");
    QTest::addColumn<G::Decision>("decision");
    QTest::addColumn<QString>("text");

    QTest::newRow("ready") << ready() << true << qint64(-1) << qint64(0) << G::Start << "starting";
    QTest::newRow("nothing queued") << ready() << false << qint64(-1) << qint64(0) << G::NoJob << "nothing queued";
    QTest::newRow("stopped after a failure") << readyBut([](P& p) { p.stopped = true; }) << true << qint64(-1)
                                             << qint64(0) << G::Stopped << "stopped after a failed print";
    QTest::newRow("unplugged") << readyBut([](P& p) { p.connected = false; }) << true << qint64(-1) << qint64(0)
                               << G::Disconnected << "waiting for the printer";
    QTest::newRow("not idle: building, loading filament, a job queued")
        << readyBut([](P& p) { p.idle = false; }) << true << qint64(-1) << qint64(0) << G::Busy
        << "waiting for the printer to finish";
    // Idle alone is not enough: a printer still flagged as printing a queue job is Busy.
    QTest::newRow("idle but its queue job not yet ended")
        << readyBut([](P& p) { p.printingQueueJob = true; }) << true << qint64(-1) << qint64(0) << G::Busy
        << "waiting for the printer to finish";
    QTest::newRow("no filament") << readyBut([](P& p) { p.filament = QStringLiteral("UNLOADED"); }) << true
                                 << qint64(-1) << qint64(0) << G::NoFilament << "waiting for filament";
    // An empty filament report counts as no filament, the same as UNLOADED.
    QTest::newRow("filament not reported") << readyBut([](P& p) { p.filament.clear(); }) << true << qint64(-1)
                                           << qint64(0) << G::NoFilament << "waiting for filament";
    QTest::newRow("plate out") << readyBut([](P& p) { p.buildPlate = QStringLiteral("MISSING"); }) << true << qint64(-1)
                               << qint64(0) << G::PlateOut << "waiting for the build plate";
    // ABSENT counts as out, and the plate being out outranks the clear mark.
    QTest::newRow("plate absent, though marked clear")
        << readyBut([](P& p) { p.buildPlate = QStringLiteral("ABSENT"); }) << true << qint64(-1) << qint64(0)
        << G::PlateOut << "waiting for the build plate";
    QTest::newRow("part on the plate") << readyBut([](P& p) { p.plateClear = false; }) << true << qint64(-1)
                                       << qint64(0) << G::PlateNotClear << "waiting for a clear plate";
    // With no plate report, the clear mark decides: not cleared gives PlateNotClear, not PlateOut.
    QTest::newRow("plate not reported, not cleared") << readyBut([](P& p) {
        p.buildPlate.clear();
        p.plateClear = false;
    }) << true << qint64(-1) << qint64(0) << G::PlateNotClear
                                                     << "waiting for a clear plate";
    // Starts wait until the time since the last start reaches the stagger: 59999 against 60000
    // waits, 60000 starts.
    QTest::newRow("another printer started just now")
        << ready() << true << qint64(59999) << qint64(60000) << G::Staggered << "waiting for the next start slot";
    QTest::newRow("the pause is over") << ready() << true << qint64(60000) << qint64(60000) << G::Start << "starting";
    QTest::newRow("no pause between starts") << ready() << true << qint64(10) << qint64(0) << G::Start << "starting";
    // The plate is checked before the stagger: only 10 of 60000 have passed, yet the answer is
    // PlateNotClear, not Staggered.
    QTest::newRow("the stagger waits behind the plate")
        << readyBut([](P& p) { p.plateClear = false; }) << true << qint64(10) << qint64(60000) << G::PlateNotClear
        << "waiting for a clear plate";
}

void tst_OrraPrintQueue::gate() {
    QFETCH(OrraQueueGate::Printer, printer);
    QFETCH(bool, hasJob);
    QFETCH(qint64, sinceLastStart);
    QFETCH(qint64, stagger);
    QFETCH(OrraQueueGate::Decision, decision);
    QFETCH(QString, text);
    // decide needs no queue, and text gives the words for its answer.
    const OrraQueueGate::Decision decided = OrraQueueGate::decide(printer, hasJob, sinceLastStart, stagger);
    QCOMPARE(decided, decision);
    QCOMPARE(OrraQueueGate::text(decided), text);
}

void tst_OrraPrintQueue::orderCopiesAndPrintersAcrossRestarts() {
    QList<qint64> bracket;
    QList<qint64> anyM1;
    {
        OrraDatabase database(databasePath());
        OrraPrintQueue queue(&database);
        QSignalSpy changed(&queue, &OrraPrintQueue::changed);
        // Three copies give three ids; changed fires once for each add call, not once for each
        // copy.
        bracket = queue.add(QStringLiteral("/prints/bracket.gcode"), QStringLiteral("CPU-A"), QStringLiteral("M1"), 3);
        // An empty CPU id with model M1 means any M1 printer.
        anyM1 = queue.add(QStringLiteral("/prints/hook.gcode"), QString(), QStringLiteral("M1"));
        queue.add(QStringLiteral("/prints/lid.gcode"), QStringLiteral("CPU-B"), QStringLiteral("M1"));
        QCOMPARE(bracket.size(), 3);
        QCOMPARE(changed.count(), 3);
        // Refused: a relative name, no printer at all, no copies.
        QVERIFY(queue.add(QStringLiteral("bracket.gcode"), QStringLiteral("CPU-A"), QStringLiteral("M1")).isEmpty());
        QVERIFY(queue.add(QStringLiteral("/prints/x.gcode"), QString(), QString()).isEmpty());
        QVERIFY(queue.add(QStringLiteral("/prints/x.gcode"), QStringLiteral("CPU-A"), QString(), 0).isEmpty());
        QCOMPARE(changed.count(), 3);

        // From b0 b1 b2 hook lid: hook moves to the front, a position of 99 puts b0 last, and an
        // unknown id is refused, giving hook b1 b2 lid b0.
        QVERIFY(queue.move(anyM1.first(), 0));
        QVERIFY(queue.move(bracket.first(), 99));
        QVERIFY(!queue.move(12345, 0));
        // Removing b1 succeeds once; the second call finds nothing to remove.
        QVERIFY(queue.remove(bracket.at(1)));
        QVERIFY(!queue.remove(bracket.at(1)));
        QCOMPARE(files(queue), (QStringList{"hook.gcode:waiting", "bracket.gcode:waiting", "lid.gcode:waiting",
                                            "bracket.gcode:waiting"}));

        // Printer A takes the first job meant for it or for any M1; B its own, though it stands behind.
        QCOMPARE(queue.nextFor(QStringLiteral("CPU-A"), QStringLiteral("M1"))->id, anyM1.first());
        queue.markPrinting(anyM1.first(), QStringLiteral("CPU-A"));
        // With hook printing, A's next is b2, the first bracket copy left after removing b1.
        QCOMPARE(queue.nextFor(QStringLiteral("CPU-A"), QStringLiteral("M1"))->id, bracket.at(2));
        // B gets lid although b2 stands before it, because b2 is meant for CPU-A alone.
        QCOMPARE(queue.nextFor(QStringLiteral("CPU-B"), QStringLiteral("M1"))->fileName(), QStringLiteral("lid.gcode"));
        // A printer of another model takes nothing meant for M1s.
        QVERIFY(!queue.nextFor(QStringLiteral("CPU-C"), QStringLiteral("M2")));
    }
    // A new database object on the same file must bring back the order, the printing state, its
    // printer and the time added.
    OrraDatabase database(databasePath());
    OrraPrintQueue queue(&database);
    QCOMPARE(files(queue), (QStringList{"hook.gcode:printing", "bracket.gcode:waiting", "lid.gcode:waiting",
                                        "bracket.gcode:waiting"}));
    QCOMPARE(queue.printingOn(QStringLiteral("CPU-A"))->id, anyM1.first());
    QCOMPARE(queue.jobs().first().printerCpuId, QStringLiteral("CPU-A"));
    QVERIFY(queue.jobs().first().added.isValid());
    // A printing job is the printer's: neither remove nor clear takes it away.
    QVERIFY(!queue.remove(anyM1.first()));
    queue.clear();
    QCOMPARE(files(queue), QStringList{"hook.gcode:printing"});
    // A finished job leaves the queue and the database, as the fresh queue over it shows.
    queue.markEnded(anyM1.first(), true);
    QVERIFY(queue.jobs().isEmpty());
    OrraPrintQueue reread(&database);
    QVERIFY(reread.jobs().isEmpty());

    // A job added after those in front of the queue went stays behind the one that is left.
    const QList<qint64> four = reread.add(QStringLiteral("/prints/part.gcode"), QStringLiteral("CPU-A"), QString(), 4);
    for (int i = 0; i < 3; ++i)
        reread.remove(four.at(i));
    reread.add(QStringLiteral("/prints/late.gcode"), QStringLiteral("CPU-A"), QString());
    // Read back through a new queue, so the order checked is the stored one.
    QCOMPARE(files(OrraPrintQueue(&database)), (QStringList{"part.gcode:waiting", "late.gcode:waiting"}));
}

// What the printer reports of its plate, and what the owner says, in order: "C" the owner cleared it, "P"
// a print started, or a build-plate word of an idle printer's report.
void tst_OrraPrintQueue::plateMarks_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<bool>("clear");

    // Only a plate taken out after the latest print, or the owner's word since that print, makes
    // it clear: "MISSING, P, PRESENT" is false because the removal came before the print.
    QTest::newRow("never seen") << QStringList{} << false;
    QTest::newRow("the owner cleared it") << QStringList{"C"} << true;
    QTest::newRow("a print since the owner cleared it") << QStringList{"C", "P"} << false;
    QTest::newRow("after a print, the plate stays in") << QStringList{"C", "P", "PRESENT", "PRESENT"} << false;
    QTest::newRow("after a print, out and back in") << QStringList{"P", "MISSING", "PRESENT"} << true;
    QTest::newRow("out, not yet back") << QStringList{"P", "MISSING"} << false;
    QTest::newRow("out before the print, back after it") << QStringList{"MISSING", "P", "PRESENT"} << false;
    QTest::newRow("absent counts as out") << QStringList{"P", "ABSENT", "PRESENT"} << true;
    // A new print clears the mark that a change of plate set.
    QTest::newRow("the next print after a change of plate") << QStringList{"P", "MISSING", "PRESENT", "P"} << false;
}

void tst_OrraPrintQueue::plateMarks() {
    QFETCH(QStringList, steps);
    QFETCH(bool, clear);
    const QString cpu = QStringLiteral("CPU-A");
    {
        OrraDatabase database(databasePath());
        OrraPrintQueue queue(&database);
        for (const QString& step : steps) {
            if (step == QLatin1String("C"))
                queue.setPlateClear(cpu);
            else if (step == QLatin1String("P"))
                queue.notePrintStarted(cpu);
            else
                queue.notePlate(cpu, step);
        }
        QCOMPARE(queue.isPlateClear(cpu), clear);
        // Marks belong to one CPU; CPU-B, never mentioned, is not clear.
        QVERIFY(!queue.isPlateClear(QStringLiteral("CPU-B")));
    }
    // The plate taken out before a restart and put back after it counts as well.
    OrraDatabase database(databasePath());
    OrraPrintQueue queue(&database);
    QCOMPARE(queue.isPlateClear(cpu), clear);
    // Only "out, not yet back" ends in MISSING: after reopening, a PRESENT report makes that plate
    // clear.
    if (!steps.isEmpty() && steps.last() == QLatin1String("MISSING")) {
        queue.notePlate(cpu, QStringLiteral("PRESENT"));
        QVERIFY(queue.isPlateClear(cpu));
    }
}

void tst_OrraPrintQueue::failureStopsOnlyThatPrinter() {
    OrraDatabase database(databasePath());
    {
        OrraPrintQueue queue(&database);
        // Two copies for CPU-A and one for CPU-B, so a failure on A can be shown not to touch B.
        const QList<qint64> a = queue.add(QStringLiteral("/p/a.gcode"), QStringLiteral("CPU-A"), QString(), 2);
        const QList<qint64> b = queue.add(QStringLiteral("/p/b.gcode"), QStringLiteral("CPU-B"), QString());
        queue.setPlateClear(QStringLiteral("CPU-A"));
        queue.markPrinting(a.first(), QStringLiteral("CPU-A"));
        // Starting a print drops the owner's clear mark.
        QVERIFY(!queue.isPlateClear(QStringLiteral("CPU-A")));
        // A failed end keeps the job, marked failed, and stops printer A only.
        queue.markEnded(a.first(), false);
        QVERIFY(queue.isStopped(QStringLiteral("CPU-A")));
        QVERIFY(!queue.isStopped(QStringLiteral("CPU-B")));
        QCOMPARE(files(queue), (QStringList{"a.gcode:failed", "a.gcode:waiting", "b.gcode:waiting"}));
        // The failed job is not the next one: the owner retries it or not.
        QCOMPARE(queue.nextFor(QStringLiteral("CPU-A"), QString())->id, a.at(1));
        Q_UNUSED(b)
    }
    OrraPrintQueue queue(&database);
    QVERIFY(queue.isStopped(QStringLiteral("CPU-A")));
    QCOMPARE(queue.jobs().first().state, OrraQueueJob::Failed);
    // resume lifts the stop; retry turns the failed job back to waiting, which a second retry
    // refuses, and the job, first in the queue, is A's next again.
    queue.resume(QStringLiteral("CPU-A"));
    QVERIFY(!queue.isStopped(QStringLiteral("CPU-A")));
    QVERIFY(queue.retry(queue.jobs().first().id));
    QVERIFY(!queue.retry(queue.jobs().first().id));
    QCOMPARE(queue.nextFor(QStringLiteral("CPU-A"), QString())->id, queue.jobs().first().id);
    // A new queue shows the resume and the retry were stored.
    OrraPrintQueue reread(&database);
    QVERIFY(!reread.isStopped(QStringLiteral("CPU-A")));
    QCOMPARE(files(reread), (QStringList{"a.gcode:waiting", "a.gcode:waiting", "b.gcode:waiting"}));
}

void tst_OrraPrintQueue::staggerSettingSurvives() {
    OrraDatabase database(databasePath());
    {
        OrraPrintQueue queue(&database);
        // The stagger is off by default; setStagger(true) with no seconds uses
        // kDefaultStaggerSeconds, which reads back as 60.
        QVERIFY(!queue.isStaggered());
        queue.setStagger(true);
        QCOMPARE(queue.staggerSeconds(), OrraPrintQueue::kDefaultStaggerSeconds);
    }
    OrraPrintQueue queue(&database);
    QCOMPARE(queue.staggerSeconds(), 60);
    queue.setStagger(false);
    // Turning it off is stored as well.
    QVERIFY(!OrraPrintQueue(&database).isStaggered());
}

void tst_OrraPrintQueue::modelFollowsTheQueue() {
    OrraDatabase database(databasePath());
    OrraPrintQueue queue(&database);
    OrraPrintQueueModel model(&queue);
    const qint64 lid = queue.add(QStringLiteral("/p/lid.gcode"), QStringLiteral("CPU-B"), QStringLiteral("M1")).first();
    const qint64 hook = queue.add(QStringLiteral("/p/hook.gcode"), QString(), QStringLiteral("M1")).first();
    queue.markPrinting(lid, QStringLiteral("CPU-B"));
    QCOMPARE(model.rowCount(), 2);
    const auto row = [&](int r, int role) { return model.index(r).data(role).toString(); };
    // The display text is the base name and the tooltip the full path; the target is a CPU id, or
    // "any free M1" when none is set.
    QCOMPARE(row(0, Qt::DisplayRole), QStringLiteral("lid.gcode"));
    QCOMPARE(row(0, OrraPrintQueueModel::StateTextRole), QStringLiteral("printing"));
    QCOMPARE(row(0, OrraPrintQueueModel::TargetTextRole), QStringLiteral("CPU-B"));
    QCOMPARE(row(1, Qt::ToolTipRole), QStringLiteral("/p/hook.gcode"));
    QCOMPARE(row(1, OrraPrintQueueModel::TargetTextRole), QStringLiteral("any free M1"));
    QCOMPARE(row(1, OrraPrintQueueModel::StateTextRole), QStringLiteral("waiting"));

    // Spied only from here on: the move and the remove each reset the model once, and a row past
    // the end gives job id 0.
    QSignalSpy reset(&model, &QAbstractItemModel::modelReset);
    queue.move(hook, 0);
    QCOMPARE(model.jobId(0), hook);
    queue.remove(hook);
    QCOMPARE(reset.count(), 2);
    QCOMPARE(model.rowCount(), 1);
    QCOMPARE(model.jobId(0), lid);
    QCOMPARE(model.jobId(1), qint64(0));
}

QTEST_GUILESS_MAIN(tst_OrraPrintQueue)
#include "tst_OrraPrintQueue.moc"

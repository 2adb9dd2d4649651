// The print-time estimate: a device fed with reports the test writes (the printer's elapsed time, a host clock
// the test controls), and the real stand-in printing a real file on a sped-up clock.
#include "PrinterTestSupport.h"

#include "printers/OrraDevice.h"
#include "printers/OrraJobSend.h"
#include "printers/OrraPrintTimeEstimator.h"

#include <QSharedPointer>
#include <QSignalSpy>
#include <QTest>

#include <korvo/KorvoPrintPlan.h>

#include <cmath>
#include <memory>

using namespace printertest;

namespace {

// Steps: "+N" moves the host's clock on by N ms; "STATE P E" is a status report with that state, progress
// and elapsed time by the printer's clock (seconds; 0 when the printer does not say).
void play(OrraDevice& device, qint64& hostMs, const QStringList& steps) {
    for (const QString& step : steps) {
        if (step.startsWith('+')) {
            hostMs += step.mid(1).toLongLong();
            continue;
        }
        const QStringList parts = step.split(' ');
        KorvoJobInterface::StatusMsg status;
        status.state = ("PRNST_" + parts.at(0)).toStdString();
        status.progress = parts.at(1).toInt();
        status.time_elapsed = parts.value(2).toInt();
        device.updateStatus(status);
    }
}

QList<qlonglong> values(const QSignalSpy& spy) {
    QList<qlonglong> result;
    for (const QList<QVariant>& call : spy)
        result << call.at(0).toLongLong();
    return result;
}

// The plan of a real slicer file.
std::shared_ptr<const KorvoPrintPlan> cubePlan() {
    static const auto plan =
        std::make_shared<const KorvoPrintPlan>(KorvoPrintPlan::FromFile(KORVO_GCODE_SAMPLES "/calibration-cube.gcode"));
    return plan;
}

double planned(int percent) {
    return cubePlan()->SecondsAtPercent(percent);
}

qlonglong plannedLeftMs(int percent, double pace = 1.0) {
    return std::llround((cubePlan()->TotalSeconds() - planned(percent)) * pace * 1000.0);
}

// A build from 0 to `last` percent at `pace` of the printer's seconds per planned second, started when the
// printer's clock said `start`.
QStringList steadyBuild(int last, double pace, int start = 60) {
    QStringList steps{QStringLiteral("BUILDING 0 %1").arg(start)};
    for (int p = 1; p <= last; ++p)
        steps << QStringLiteral("BUILDING %1 %2").arg(p).arg(start + std::lround(planned(p) * pace));
    return steps;
}

int elapsedAt(const QStringList& steps) {
    return steps.last().split(' ').at(2).toInt();
}

} // namespace

class tst_OrraPrintTimeEstimator : public QObject {
    Q_OBJECT

private slots:
    void init();
    void estimate_data();
    void estimate();
    void newBuildOnAnotherDeviceClearsEstimate();
    void noDeviceNoEstimate();
    void plannedEstimate_data();
    void plannedEstimate();
    void planArrivingDuringTheBuild();
    void devicePlanIsFollowed();
    void matchesTheStandInsRemainingTime_data();
    void matchesTheStandInsRemainingTime();
};

void tst_OrraPrintTimeEstimator::init() {
    SimBus::instance().reset();
}

// Linear: the printer's build time, holds left out, per percent since the start, in whole milliseconds.
void tst_OrraPrintTimeEstimator::estimate_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<qlonglong>("remaining");
    QTest::addColumn<QList<qlonglong>>("emitted");

    QTest::newRow("10 percent in 10 minutes of the printer's clock")
        << QStringList{"JOB_PREP 0 5", "BUILDING 0 60", "BUILDING 10 660"} << 5400000LL << QList<qlonglong>{5400000};
    QTest::newRow("a printer that keeps no time: the host's clock, rounded down per percent first")
        << QStringList{"BUILDING 0 0", "+1000", "BUILDING 3 0"} << 333LL * 97 << QList<qlonglong>{333 * 97};
    // The report that starts the build also carries its first progress: nothing done yet, and no
    // division by zero.
    QTest::newRow("progress equal to the start")
        << QStringList{"IDLE 0 0", "BUILDING 0 60"} << -1LL << QList<qlonglong>{};
    QTest::newRow("a five-minute pause is left out")
        << QStringList{"BUILDING 0 60", "BUILDING 10 660", "EXEC_PAUSE_CMD 10 660", "PAUSED 10 661",
                       "PAUSED 10 960", "UNPAUSED 10 960", "BUILDING 10 962",       "BUILDING 20 1262"}
        << 3600000LL << QList<qlonglong>{5400000, 3600000};
    // Out of filament after an earlier pause: neither counts as printing, and the first pause's start does
    // not swallow the build time between them.
    QTest::newRow("out of filament after a pause")
        << QStringList{"BUILDING 0 60",           "BUILDING 10 660",           "PAUSED 10 660",
                       "BUILDING 10 960",         "BUILDING 20 1260",          "FILAMENT_OUT 20 1260",
                       "LOADFIL_HEATING 20 1500", "LOADFIL_EXTRUDING 20 1700", "PAUSED 20 1800",
                       "BUILDING 20 1800",        "BUILDING 30 2100"}
        << 2800000LL << QList<qlonglong>{5400000, 3600000, 2800000};
    QTest::newRow("a hold keeps the estimate")
        << QStringList{"BUILDING 0 60", "BUILDING 10 660", "FILAMENT_OUT 10 660", "FILAMENT_OUT 10 9000"} << 5400000LL
        << QList<qlonglong>{5400000};
    // The host's clock stands still here (asleep, or reading reports late): the printer's decides.
    QTest::newRow("the host's clock is not the printer's")
        << QStringList{"BUILDING 0 60", "+5", "BUILDING 10 660", "+5", "BUILDING 20 1260"} << 4800000LL
        << QList<qlonglong>{5400000, 4800000};
    // The program started mid-print: a time left from the first report, from 0 % at 0 s to now.
    QTest::newRow("joined while building") << QStringList{"BUILDING 40 400"} << 600000LL << QList<qlonglong>{600000};
    QTest::newRow("joined while paused, then resumed")
        << QStringList{"PAUSED 40 500", "BUILDING 40 800", "BUILDING 50 900"} << 600000LL
        << QList<qlonglong>{750000, 600000};
    QTest::newRow("leaving the build clears")
        << QStringList{"BUILDING 0 60", "BUILDING 10 660", "IDLE 0 0"} << -1LL << QList<qlonglong>{5400000, -1};
    QTest::newRow("a new build starts the clock again")
        << QStringList{"BUILDING 0 60", "BUILDING 10 660", "IDLE 0 0",
                       "JOB_PREP 0 2",  "BUILDING 0 30",   "BUILDING 50 90"}
        << 60000LL << QList<qlonglong>{5400000, -1, 60000};
}

void tst_OrraPrintTimeEstimator::estimate() {
    QFETCH(QStringList, steps);
    QFETCH(qlonglong, remaining);
    QFETCH(QList<qlonglong>, emitted);

    auto device = QSharedPointer<OrraDevice>::create(1, nullptr);
    qint64 hostMs = 1000;
    OrraPrintTimeEstimator estimator;
    estimator.setClock([&hostMs] { return hostMs; });
    estimator.setDevice(device);
    QSignalSpy changed(&estimator, &OrraPrintTimeEstimator::timeRemainingChanged);

    play(*device, hostMs, steps);
    QCOMPARE(estimator.timeRemaining(), remaining);
    QCOMPARE(estimator.property("timeRemaining").toLongLong(), remaining);
    QCOMPARE(values(changed), emitted);
}

void tst_OrraPrintTimeEstimator::newBuildOnAnotherDeviceClearsEstimate() {
    auto first = QSharedPointer<OrraDevice>::create(1, nullptr);
    auto second = QSharedPointer<OrraDevice>::create(2, nullptr);
    qint64 hostMs = 0;
    OrraPrintTimeEstimator estimator;
    estimator.setClock([&hostMs] { return hostMs; });
    estimator.setDevice(first);
    play(*first, hostMs, {"BUILDING 0 60", "BUILDING 10 660"});
    QCOMPARE(estimator.timeRemaining(), 5400000LL);

    QSignalSpy changed(&estimator, &OrraPrintTimeEstimator::timeRemainingChanged);
    estimator.setDevice(second);
    // The first device is no longer followed.
    play(*first, hostMs, {"BUILDING 11 720"});
    QCOMPARE(values(changed), QList<qlonglong>{-1});
    // The second is building already: joined where it stands.
    play(*second, hostMs, {"BUILDING 50 300"});
    QCOMPARE(values(changed), (QList<qlonglong>{-1, 300000}));
}

void tst_OrraPrintTimeEstimator::noDeviceNoEstimate() {
    OrraPrintTimeEstimator estimator;
    QCOMPARE(estimator.timeRemaining(), -1LL);
    auto device = QSharedPointer<OrraDevice>::create(1, nullptr);
    QSignalSpy changed(&estimator, &OrraPrintTimeEstimator::timeRemainingChanged);
    qint64 hostMs = 0;
    play(*device, hostMs, {"BUILDING 20 100", "BUILDING 30 200"});
    QCOMPARE(changed.count(), 0);
    QCOMPARE(estimator.timeRemaining(), -1LL);
}

void tst_OrraPrintTimeEstimator::plannedEstimate_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<qlonglong>("remaining");
    // How far off it may be, as a share of the time left.
    QTest::addColumn<double>("share");
    QTest::addColumn<qlonglong>("firstEmitted");

    const qlonglong whole = plannedLeftMs(0);
    // The linear estimate has nothing to say yet; the plan does.
    QTest::newRow("the plan's time left as the build starts") << QStringList{"BUILDING 0 60"} << whole << 0.0 << whole;
    QTest::newRow("at the plan's pace") << steadyBuild(30, 1.0) << plannedLeftMs(30) << 0.02 << whole;
    QTest::newRow("a quarter slower") << steadyBuild(30, 1.25) << plannedLeftMs(30, 1.25) << 0.03 << whole;
    QTest::newRow("a fifth faster") << steadyBuild(30, 0.8) << plannedLeftMs(30, 0.8) << 0.03 << whole;
    QStringList heating{"BUILDING 0 60"};
    for (const QString& step : steadyBuild(30, 1.0, 180).mid(1))
        heating << step;
    QTest::newRow("two minutes of heating before the first percent") << heating << plannedLeftMs(30) << 0.02 << whole;
    QStringList paused = steadyBuild(20, 1.0);
    const int at = elapsedAt(paused);
    paused << QStringLiteral("PAUSED 20 %1").arg(at) << QStringLiteral("PAUSED 20 %1").arg(at + 300)
           << QStringLiteral("BUILDING 20 %1").arg(at + 300) << QStringLiteral("FILAMENT_OUT 20 %1").arg(at + 300)
           << QStringLiteral("LOADFIL_HEATING 20 %1").arg(at + 900) << QStringLiteral("PAUSED 20 %1").arg(at + 1000)
           << QStringLiteral("BUILDING 20 %1").arg(at + 1000)
           << QStringLiteral("BUILDING 21 %1").arg(at + 1000 + std::lround(planned(21) - planned(20)));
    QTest::newRow("a pause and a run-out are left out") << paused << plannedLeftMs(21) << 0.02 << whole;
    // Joined under way with the plan of the file: the plan's remainder at once.
    QTest::newRow("joined at 30 percent") << QStringList{QStringLiteral("BUILDING 30 %1").arg(std::lround(planned(30)))}
                                          << plannedLeftMs(30) << 0.0 << plannedLeftMs(30);
    QStringList joined{QStringLiteral("BUILDING 30 %1").arg(std::lround(planned(30) * 1.25))};
    for (int p = 31; p <= 70; ++p)
        joined << QStringLiteral("BUILDING %1 %2").arg(p).arg(std::lround(planned(p) * 1.25));
    QTest::newRow("joined at 30 percent, a quarter slower")
        << joined << plannedLeftMs(70, 1.25) << 0.03 << plannedLeftMs(30);
}

// A job with a plan: time left from the very first report, at the printer's measured pace.
void tst_OrraPrintTimeEstimator::plannedEstimate() {
    QFETCH(QStringList, steps);
    QFETCH(qlonglong, remaining);
    QFETCH(double, share);
    QFETCH(qlonglong, firstEmitted);
    QVERIFY(cubePlan()->IsValid());

    auto device = QSharedPointer<OrraDevice>::create(1, nullptr);
    qint64 hostMs = 0;
    OrraPrintTimeEstimator estimator;
    estimator.setClock([&hostMs] { return hostMs; });
    estimator.setDevice(device);
    estimator.setPrintPlan(cubePlan());
    QSignalSpy changed(&estimator, &OrraPrintTimeEstimator::timeRemainingChanged);

    play(*device, hostMs, steps);
    QVERIFY(estimator.usesPrintPlan());
    QVERIFY2(qAbs(estimator.timeRemaining() - remaining) <= share * remaining + 1,
             qPrintable(QStringLiteral("%1 against %2").arg(estimator.timeRemaining()).arg(remaining)));
    QVERIFY(!changed.isEmpty());
    QCOMPARE(changed.first().at(0).toLongLong(), firstEmitted);
    for (const qlonglong value : values(changed))
        QVERIFY(value >= 0);
}

void tst_OrraPrintTimeEstimator::planArrivingDuringTheBuild() {
    auto device = QSharedPointer<OrraDevice>::create(1, nullptr);
    qint64 hostMs = 0;
    OrraPrintTimeEstimator estimator;
    estimator.setClock([&hostMs] { return hostMs; });
    estimator.setDevice(device);
    play(*device, hostMs, {"BUILDING 0 60", QStringLiteral("BUILDING 10 %1").arg(60 + std::lround(planned(10)))});
    QVERIFY(!estimator.usesPrintPlan());
    QSignalSpy changed(&estimator, &OrraPrintTimeEstimator::timeRemainingChanged);
    estimator.setPrintPlan(cubePlan());
    QVERIFY(estimator.usesPrintPlan());
    QCOMPARE(values(changed).size(), 1);
    QVERIFY(qAbs(values(changed).first() - plannedLeftMs(10)) <= 1000);

    // The next build has no plan: back to the straight line.
    estimator.setPrintPlan(nullptr);
    play(*device, hostMs, {"IDLE 0 0", "BUILDING 0 30", "BUILDING 50 90"});
    QVERIFY(!estimator.usesPrintPlan());
    QCOMPARE(estimator.timeRemaining(), 60000LL);
}

// Without a job sent from here the device has no plan, and the estimate stays linear.
void tst_OrraPrintTimeEstimator::devicePlanIsFollowed() {
    auto device = QSharedPointer<OrraDevice>::create(1, nullptr);
    qint64 hostMs = 0;
    OrraPrintTimeEstimator estimator;
    estimator.setClock([&hostMs] { return hostMs; });
    estimator.setDevice(device);
    QVERIFY(!device->printPlan());
    play(*device, hostMs, {"BUILDING 0 60", "BUILDING 10 660"});
    QVERIFY(!estimator.usesPrintPlan());
    QCOMPARE(estimator.timeRemaining(), 5400000LL);

    // A plan given for one printer is not taken for the next one followed.
    estimator.setPrintPlan(cubePlan());
    auto other = QSharedPointer<OrraDevice>::create(2, nullptr);
    estimator.setDevice(other);
    play(*other, hostMs, {"BUILDING 0 30", "BUILDING 50 90"});
    QVERIFY(!estimator.usesPrintPlan());
    QCOMPARE(estimator.timeRemaining(), 60000LL);
}

void tst_OrraPrintTimeEstimator::matchesTheStandInsRemainingTime_data() {
    QTest::addColumn<int>("port");
    QTest::addColumn<double>("clockSpeed");
    QTest::addColumn<double>("printSpeed");
    QTest::newRow("clock x10, speed knob 1") << 4 << 10.0 << 1.0;
    QTest::newRow("clock x40, speed knob 0.8") << 5 << 40.0 << 0.8;
    QTest::newRow("clock x40, speed knob 1.25") << 6 << 40.0 << 1.25;
}

// The sample job sent to the stand-in, whose clock runs many times the host's and whose speed knob is set:
// at each percent the time left is held against what the printer really still took by its own clock. A
// second estimate joins the build under way, as a program started mid-print would.
void tst_OrraPrintTimeEstimator::matchesTheStandInsRemainingTime() {
    QFETCH(int, port);
    QFETCH(double, clockSpeed);
    QFETCH(double, printSpeed);
    std::shared_ptr<StandInPrinter> printer;
    const QSharedPointer<OrraDevice> device = activateWithFirmware(printer, uint8_t(port), clockSpeed);
    QVERIFY(device);
    printer->setPrintSpeed(printSpeed);
    printer->setAutoStart(true);
    OrraPrintTimeEstimator estimator;
    estimator.setDevice(device);

    // The printer's uptime at each estimate, and when it went idle.
    struct Seen {
        int progress;
        double uptime;
        qlonglong left;
    };
    QList<Seen> seen;
    double end = -1;
    connect(&estimator, &OrraPrintTimeEstimator::timeRemainingChanged, this, [&](qlonglong left) {
        if (device->state() == OrraDevice::Building)
            seen.append({device->printProgress(), printer->uptime(), left});
    });
    connect(device.data(), &OrraDevice::stateChanged, this, [&](OrraDevice::State state) {
        if (state == OrraDevice::Idle && end < 0 && !seen.isEmpty())
            end = printer->uptime();
    });
    std::unique_ptr<OrraPrintTimeEstimator> joined;
    qlonglong joinedFirst = -1;
    connect(device.data(), &OrraDevice::printProgressChanged, this, [&](int progress) {
        if (progress >= 30 && !joined && device->state() == OrraDevice::Building) {
            joined = std::make_unique<OrraPrintTimeEstimator>();
            joined->setDevice(device);
            joinedFirst = joined->timeRemaining();
        }
    });

    OrraJobSend* sender = device->sendJob(QStringLiteral(KORVO_SAMPLE_JOB));
    QVERIFY(sender);
    QSignalSpy done(sender, &OrraJobSend::done);
    QTRY_COMPARE_WITH_TIMEOUT(done.count(), 1, 15000);
    sender->deleteLater();
    QTRY_VERIFY_WITH_TIMEOUT(end >= 0, 120000);
    QVERIFY(joined);
    QVERIFY2(joinedFirst > 0, "a build joined under way has a time left at once");

    // From the start of the build to its end, by the printer's clock.
    const double build = end - seen.first().uptime;
    QVERIFY(build > 0);
    int checked = 0;
    for (const Seen& s : qAsConst(seen)) {
        if (s.progress < 10 || s.progress > 95)
            continue;
        const double truth = end - s.uptime;
        QVERIFY2(std::fabs(s.left / 1000.0 - truth) <= 0.15 * build + 2.0,
                 qPrintable(QStringLiteral("at %1%: %2 s left by the estimate, %3 s by the printer, of %4 s")
                                .arg(s.progress)
                                .arg(s.left / 1000.0)
                                .arg(truth)
                                .arg(build)));
        ++checked;
    }
    QVERIFY(checked >= 10);
    device->disconnect(this);
}

QTEST_GUILESS_MAIN(tst_OrraPrintTimeEstimator)
#include "tst_OrraPrintTimeEstimator.moc"

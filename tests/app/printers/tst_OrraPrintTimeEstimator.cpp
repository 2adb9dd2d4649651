// The print-time estimate, driven through a device fed with reports and a clock the test controls.
#include "printers/OrraDevice.h"
#include "printers/OrraPrintTimeEstimator.h"

#include <QDateTime>
#include <QSharedPointer>
#include <QSignalSpy>
#include <QTest>

#include <korvo/KorvoPrintPlan.h>

#include <memory>
#include <sstream>
#include <string>

namespace {

// Steps: "+N" moves the clock on by N ms; "STATE P" is a status report with that state and progress.
void play(OrraDevice& device, QDateTime& now, const QStringList& steps) {
    for (const QString& step : steps) {
        if (step.startsWith('+')) {
            now = now.addMSecs(step.mid(1).toLongLong());
            continue;
        }
        const QStringList parts = step.split(' ');
        KorvoJobInterface::StatusMsg status;
        status.state = ("PRNST_" + parts.at(0)).toStdString();
        status.progress = parts.at(1).toInt();
        device.updateStatus(status);
    }
}

QList<qlonglong> values(const QSignalSpy& spy) {
    QList<qlonglong> result;
    for (const QList<QVariant>& call : spy)
        result << call.at(0).toLongLong();
    return result;
}

// 1000 planned seconds spread evenly over the file's bytes.
std::shared_ptr<const KorvoPrintPlan> evenPlan() {
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "G4 S10\n";
    std::istringstream in(text);
    return std::make_shared<const KorvoPrintPlan>(KorvoPrintPlan::FromStream(in));
}

// A build from 0 to `last` percent at `msPerPercent`.
QStringList steadyBuild(int last, int msPerPercent) {
    QStringList steps{"BUILDING 0"};
    for (int p = 1; p <= last; ++p)
        steps << QStringLiteral("+%1").arg(msPerPercent) << QStringLiteral("BUILDING %1").arg(p);
    return steps;
}

} // namespace

class tst_OrraPrintTimeEstimator : public QObject {
    Q_OBJECT

private slots:
    void estimate_data();
    void estimate();
    void newBuildOnAnotherDeviceClearsEstimate();
    void noDeviceNoEstimate();
    void plannedEstimate_data();
    void plannedEstimate();
    void planArrivingDuringTheBuild();
    void devicePlanIsFollowed();
};

void tst_OrraPrintTimeEstimator::estimate_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<qlonglong>("remaining");
    QTest::addColumn<QList<qlonglong>>("emitted");

    QTest::newRow("20 to 30 percent in 10 minutes")
        << QStringList{"BUILDING 20", "+600000", "BUILDING 30"} << 4200000LL << QList<qlonglong>{4200000};
    QTest::newRow("time per percent is rounded down first")
        << QStringList{"BUILDING 0", "+1000", "BUILDING 3"} << 333LL * 97 << QList<qlonglong>{333 * 97};
    // The report that starts the build also carries its first progress: nothing done yet, and no
    // division by zero.
    QTest::newRow("progress equal to the start")
        << QStringList{"IDLE 10", "+1000", "BUILDING 20"} << -1LL << QList<qlonglong>{};
    QTest::newRow("five-minute pause is left out")
        << QStringList{"BUILDING 20", "+600000", "BUILDING 30", "PAUSED 30", "+300000", "UNPAUSED 30",
                       "BUILDING 30", "+600000", "BUILDING 40"}
        << 3600000LL << QList<qlonglong>{4200000, 3600000};
    QTest::newRow("pause keeps the estimate")
        << QStringList{"BUILDING 20", "+600000", "BUILDING 30", "EXEC_PAUSE_CMD 30", "+300000", "BUILDING 30"}
        << 4200000LL << QList<qlonglong>{4200000};
    QTest::newRow("progress while paused is ignored")
        << QStringList{"BUILDING 20", "+600000", "PAUSED 30"} << -1LL << QList<qlonglong>{};
    QTest::newRow("leaving the build clears silently")
        << QStringList{"BUILDING 20", "+600000", "BUILDING 30", "IDLE 30"} << -1LL << QList<qlonglong>{4200000};
    QTest::newRow("progress below the start goes negative")
        << QStringList{"BUILDING 30", "+600000", "BUILDING 20"} << -4800000LL << QList<qlonglong>{-4800000};
    QTest::newRow("a new build starts the clock again")
        << QStringList{"BUILDING 20", "+600000", "BUILDING 30", "IDLE 0", "+999999", "BUILDING 0", "+60000",
                       "BUILDING 50"}
        << 60000LL << QList<qlonglong>{4200000, 60000};
}

void tst_OrraPrintTimeEstimator::estimate() {
    QFETCH(QStringList, steps);
    QFETCH(qlonglong, remaining);
    QFETCH(QList<qlonglong>, emitted);

    auto device = QSharedPointer<OrraDevice>::create(1, nullptr);
    QDateTime now(QDate(2024, 3, 1), QTime(12, 0));
    OrraPrintTimeEstimator estimator;
    estimator.setClock([&now] { return now; });
    estimator.setDevice(device);
    QSignalSpy changed(&estimator, &OrraPrintTimeEstimator::timeRemainingChanged);

    play(*device, now, steps);
    QCOMPARE(estimator.timeRemaining(), remaining);
    QCOMPARE(estimator.property("timeRemaining").toLongLong(), remaining);
    QCOMPARE(values(changed), emitted);
}

void tst_OrraPrintTimeEstimator::newBuildOnAnotherDeviceClearsEstimate() {
    auto first = QSharedPointer<OrraDevice>::create(1, nullptr);
    auto second = QSharedPointer<OrraDevice>::create(2, nullptr);
    QDateTime now(QDate(2024, 3, 1), QTime(12, 0));
    OrraPrintTimeEstimator estimator;
    estimator.setClock([&now] { return now; });
    estimator.setDevice(first);
    play(*first, now, {"BUILDING 20", "+600000", "BUILDING 30"});
    QCOMPARE(estimator.timeRemaining(), 4200000LL);

    QSignalSpy changed(&estimator, &OrraPrintTimeEstimator::timeRemainingChanged);
    estimator.setDevice(second);
    // The first device is no longer followed.
    play(*first, now, {"+60000", "BUILDING 31"});
    QCOMPARE(changed.count(), 0);
    // The second starts building straight from Disconnected: a new build, which clears the old estimate.
    play(*second, now, {"BUILDING 50"});
    QCOMPARE(values(changed), QList<qlonglong>{-1});
    play(*second, now, {"+30000", "BUILDING 60"});
    QCOMPARE(estimator.timeRemaining(), 3000LL * 40);
}

void tst_OrraPrintTimeEstimator::noDeviceNoEstimate() {
    OrraPrintTimeEstimator estimator;
    QCOMPARE(estimator.timeRemaining(), -1LL);
    auto device = QSharedPointer<OrraDevice>::create(1, nullptr);
    QSignalSpy changed(&estimator, &OrraPrintTimeEstimator::timeRemainingChanged);
    QDateTime now = QDateTime::currentDateTime();
    play(*device, now, {"BUILDING 20", "BUILDING 30"});
    QCOMPARE(changed.count(), 0);
    QCOMPARE(estimator.timeRemaining(), -1LL);
}

void tst_OrraPrintTimeEstimator::plannedEstimate_data() {
    QTest::addColumn<QStringList>("steps");
    QTest::addColumn<qlonglong>("remaining");
    QTest::addColumn<qlonglong>("tolerance");
    QTest::addColumn<qlonglong>("firstEmitted");

    // The linear estimate has nothing to say yet; the plan does.
    QTest::newRow("the plan's time left as the build starts") << QStringList{"BUILDING 0"} << 1000000LL << 0LL << 1000000LL;
    QTest::newRow("at the plan's pace") << steadyBuild(30, 10000) << 700000LL << 0LL << 1000000LL;
    QTest::newRow("a quarter slower") << steadyBuild(30, 12500) << 875000LL << 10000LL << 1000000LL;
    QTest::newRow("two minutes of heating before the first percent")
        << (QStringList{"BUILDING 0", "+120000"} + steadyBuild(30, 10000).mid(1)) << 700000LL << 0LL << 1000000LL;
    QTest::newRow("five-minute pause is left out")
        << (steadyBuild(10, 10000) + QStringList{"PAUSED 10", "+300000", "UNPAUSED 10", "BUILDING 10", "+10000",
                                                 "BUILDING 11"})
        << 890000LL << 0LL << 1000000LL;
    QTest::newRow("leaving the build clears silently") << (steadyBuild(10, 10000) << "IDLE 10") << -1LL << 0LL
                                                       << 1000000LL;
}

// A job with a plan: time left from the very first report, at the printer's measured pace.
void tst_OrraPrintTimeEstimator::plannedEstimate() {
    QFETCH(QStringList, steps);
    QFETCH(qlonglong, remaining);
    QFETCH(qlonglong, tolerance);
    QFETCH(qlonglong, firstEmitted);

    auto device = QSharedPointer<OrraDevice>::create(1, nullptr);
    QDateTime now(QDate(2024, 3, 1), QTime(12, 0));
    OrraPrintTimeEstimator estimator;
    estimator.setClock([&now] { return now; });
    estimator.setDevice(device);
    estimator.setPrintPlan(evenPlan());
    QSignalSpy changed(&estimator, &OrraPrintTimeEstimator::timeRemainingChanged);

    play(*device, now, steps);
    QVERIFY(estimator.usesPrintPlan());
    QVERIFY2(qAbs(estimator.timeRemaining() - remaining) <= tolerance, qPrintable(QString::number(estimator.timeRemaining())));
    QVERIFY(!changed.isEmpty());
    QCOMPARE(changed.first().at(0).toLongLong(), firstEmitted);
    // Never below zero, never a jump of more than what a percent and a step in the pace explain.
    qlonglong before = firstEmitted;
    for (const qlonglong value : values(changed)) {
        QVERIFY(value >= 0);
        QVERIFY2(qAbs(value - before) <= 12500 + before / 8, qPrintable(QString::number(value)));
        before = value;
    }
}

void tst_OrraPrintTimeEstimator::planArrivingDuringTheBuild() {
    auto device = QSharedPointer<OrraDevice>::create(1, nullptr);
    QDateTime now(QDate(2024, 3, 1), QTime(12, 0));
    OrraPrintTimeEstimator estimator;
    estimator.setClock([&now] { return now; });
    estimator.setDevice(device);
    play(*device, now, {"BUILDING 10", "+60000", "BUILDING 10"});
    QVERIFY(!estimator.usesPrintPlan());
    QSignalSpy changed(&estimator, &OrraPrintTimeEstimator::timeRemainingChanged);
    estimator.setPrintPlan(evenPlan());
    QVERIFY(estimator.usesPrintPlan());
    QCOMPARE(values(changed), QList<qlonglong>{900000});

    // The next build has no plan: back to the straight line.
    estimator.setPrintPlan(nullptr);
    play(*device, now, {"+10000", "BUILDING 20", "IDLE 20", "BUILDING 0", "+60000", "BUILDING 50"});
    QVERIFY(!estimator.usesPrintPlan());
    QCOMPARE(estimator.timeRemaining(), 60000LL);
}

// Without a job sent from here the device has no plan, and the estimate stays linear.
void tst_OrraPrintTimeEstimator::devicePlanIsFollowed() {
    auto device = QSharedPointer<OrraDevice>::create(1, nullptr);
    QDateTime now(QDate(2024, 3, 1), QTime(12, 0));
    OrraPrintTimeEstimator estimator;
    estimator.setClock([&now] { return now; });
    estimator.setDevice(device);
    QVERIFY(!device->printPlan());
    play(*device, now, {"BUILDING 20", "+600000", "BUILDING 30"});
    QVERIFY(!estimator.usesPrintPlan());
    QCOMPARE(estimator.timeRemaining(), 4200000LL);

    // A plan given for one printer is not taken for the next one followed.
    estimator.setPrintPlan(evenPlan());
    auto other = QSharedPointer<OrraDevice>::create(2, nullptr);
    estimator.setDevice(other);
    play(*other, now, {"BUILDING 0", "+60000", "BUILDING 50"});
    QVERIFY(!estimator.usesPrintPlan());
    QCOMPARE(estimator.timeRemaining(), 60000LL);
}

QTEST_GUILESS_MAIN(tst_OrraPrintTimeEstimator)
#include "tst_OrraPrintTimeEstimator.moc"

// The live time-left estimate and the build clock that feeds it: the printer's pace against the plan of a
// real slicer file, smoothing, the straight line without a plan, holds, and builds joined under way.
#include "korvo/KorvoBuildClock.h"
#include "korvo/KorvoTimeEstimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <utility>
#include <vector>

namespace {

const KorvoPrintPlan& cubePlan() {
    static const KorvoPrintPlan plan =
        KorvoPrintPlan::FromFile(std::string(KORVO_GCODE_SAMPLES) + "/calibration-cube.gcode");
    return plan;
}

double planned(double percent) {
    return cubePlan().SecondsAtPercent(percent);
}

double total() {
    return cubePlan().TotalSeconds();
}

using Reports = std::vector<std::pair<double, double>>;

// A printer that prints at `pace` of its own seconds per planned second after `delay` seconds spent before
// its first percent, reporting once at each percent from `from` to `to`.
Reports steadyPrint(double pace, double delay, int from = 0, int to = 100) {
    Reports reports{{double(from), 0.0}};
    for (int p = from + 1; p <= to; ++p)
        reports.push_back({double(p), delay + (planned(p) - planned(from)) * pace});
    return reports;
}

} // namespace

struct PaceCase {
    const char* name;
    Reports reports;
    // After the last report, and how far off it may be as a share of it.
    double secondsLeft;
    double share;
};

TEST(KorvoTimeEstimate, FollowsThePrintersPace) {
    ASSERT_TRUE(cubePlan().IsValid());
    ASSERT_GT(total(), 300.0);
    Reports speedChange = steadyPrint(1.0, 0.0, 0, 50);
    for (int p = 51; p <= 90; ++p)
        speedChange.push_back({double(p), planned(50) + (planned(p) - planned(50)) * 2.0});
    Reports heatUpMidway = steadyPrint(1.0, 0.0, 0, 60);
    for (size_t i = 41; i < heatUpMidway.size(); ++i)
        heatUpMidway[i].second += 300.0; // five minutes' wait between 40 and 41 percent
    Reports lateReport = steadyPrint(1.0, 0.0, 0, 40);
    lateReport[30].second += 8.0; // one report that came late

    const PaceCase cases[] = {
        {"the plan's own time left at the first report", {{0, 0}}, total(), 1e-9},
        {"a wait before the first percent is not slowness", steadyPrint(1.0, 120.0, 0, 30), total() - planned(30),
         1e-6},
        {"a printer at the plan's pace", steadyPrint(1.0, 0.0, 0, 20), total() - planned(20), 1e-6},
        {"a slower printer", steadyPrint(1.25, 0.0, 0, 20), 1.25 * (total() - planned(20)), 0.02},
        {"a faster printer", steadyPrint(0.8, 30.0, 0, 50), 0.8 * (total() - planned(50)), 0.02},
        // The printer's clock is twenty times the plan's (a stand-in sped up, read on the host's clock):
        // the pace follows however far it is from 1.
        {"a printer twenty times faster", steadyPrint(0.05, 0.0, 0, 40), 0.05 * (total() - planned(40)), 0.1},
        {"a printer three times slower", steadyPrint(3.0, 0.0, 0, 40), 3.0 * (total() - planned(40)), 0.05},
        {"a print followed from the middle", steadyPrint(1.5, 0.0, 60, 80), 1.5 * (total() - planned(80)), 0.05},
        // The estimate comes round to the new pace of two seconds per planned second, the first half at one
        // second per second still weighing a little.
        {"the speed changed half-way", speedChange, 2.0 * (total() - planned(90)), 0.15},
        {"one late report is smoothed over", lateReport, total() - planned(40), 0.02},
        {"a wait the file does not announce is not slowness", heatUpMidway, total() - planned(60), 0.02},
    };
    for (const PaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        KorvoTimeEstimate estimate(cubePlan());
        ASSERT_TRUE(estimate.HasPlan());
        double left = -1;
        for (const auto& [percent, elapsed] : c.reports)
            left = estimate.Update(percent, elapsed);
        EXPECT_NEAR(left, c.secondsLeft, c.share * c.secondsLeft + 1e-6);
        EXPECT_EQ(estimate.SecondsLeft(), left);
    }
}

// The sample job plans a heat-up of more than a minute early on (M109 from room temperature) that a printer
// which heats while it calibrates does not make: that step is not taken for speed.
TEST(KorvoTimeEstimate, APlannedWaitThePrinterSkippedIsNotSpeed) {
    const KorvoPrintPlan plan = KorvoPrintPlan::FromFile(KORVO_SAMPLE_JOB);
    ASSERT_TRUE(plan.IsValid());
    int heat = 1;
    while (heat < 10 && plan.SecondsAtPercent(heat + 1) - plan.SecondsAtPercent(heat) < 60.0)
        ++heat;
    ASSERT_LT(heat, 10) << "the sample's heat-up moved";
    const double skipped = plan.SecondsAtPercent(heat + 1) - plan.SecondsAtPercent(heat);
    KorvoTimeEstimate estimate(plan);
    for (int p = 0; p <= 50; ++p)
        estimate.Update(p, plan.SecondsAtPercent(p) - (p > heat ? skipped : 0.0));
    const double left = plan.TotalSeconds() - plan.SecondsAtPercent(50);
    EXPECT_NEAR(estimate.SecondsLeft(), left, 0.05 * left);
}

// From the first report on the figure only moves by what the progress and the pace explain: no jumps when
// the measured pace takes over from the plan's.
TEST(KorvoTimeEstimate, DoesNotJump) {
    for (const double pace : {0.8, 1.0, 1.25}) {
        SCOPED_TRACE(pace);
        KorvoTimeEstimate estimate(cubePlan());
        double before = estimate.Update(0, 0);
        for (const auto& [percent, elapsed] : steadyPrint(pace, 120.0)) {
            const double left = estimate.Update(percent, elapsed);
            const double step = (planned(percent) - planned(percent - 1)) * pace;
            EXPECT_LE(std::fabs(left - before), step + 0.1 * before + 1.0) << percent;
            before = left;
        }
        EXPECT_NEAR(estimate.Pace(), pace, 0.02);
        EXPECT_EQ(estimate.SecondsLeft(), 0.0);
    }
}

TEST(KorvoTimeEstimate, StraightLineWithoutAPlan) {
    KorvoTimeEstimate estimate;
    EXPECT_FALSE(estimate.HasPlan());
    EXPECT_EQ(estimate.Update(10, 0), -1.0) << "nothing printed since the start yet";
    EXPECT_EQ(estimate.Update(10, 30), -1.0);
    EXPECT_DOUBLE_EQ(estimate.Update(20, 60), 60.0 / 10 * 80);
    EXPECT_DOUBLE_EQ(estimate.Update(60, 100), 100.0 / 50 * 40);
    EXPECT_EQ(estimate.Pace(), 1.0);

    estimate.Restart();
    EXPECT_EQ(estimate.SecondsLeft(), -1.0);
    EXPECT_EQ(estimate.Update(0, 0), -1.0);
    EXPECT_DOUBLE_EQ(estimate.Update(50, 10), 10.0);
}

// A build joined under way has a time left at once: the straight line from 0 % at 0 s, or the plan's
// remainder, and from there the pace measured after the join.
TEST(KorvoTimeEstimate, JoinsABuildUnderWay) {
    KorvoTimeEstimate linear;
    EXPECT_DOUBLE_EQ(linear.Join(40, 400), 600.0);
    EXPECT_DOUBLE_EQ(linear.Update(50, 500), 500.0);

    for (const double pace : {0.8, 1.25}) {
        SCOPED_TRACE(pace);
        KorvoTimeEstimate estimate(cubePlan());
        const double joinedAt = 90.0 + planned(30) * pace;
        EXPECT_NEAR(estimate.Join(30, joinedAt), total() - planned(30), 1e-6);
        for (int p = 31; p <= 70; ++p)
            estimate.Update(p, joinedAt + (planned(p) - planned(30)) * pace);
        EXPECT_NEAR(estimate.SecondsLeft(), pace * (total() - planned(70)), 0.03 * pace * (total() - planned(70)));
    }
}

namespace {

// One status report: the state after the firmware's prefix, the progress, the printer's elapsed seconds and
// the host's.
struct Step {
    const char* state;
    int progress;
    int elapsed;
    double host;
};

KorvoJobInterface::StatusMsg report(const Step& step) {
    KorvoJobInterface::StatusMsg status;
    status.state = std::string("PRNST_") + step.state;
    status.progress = step.progress;
    status.time_elapsed = step.elapsed;
    return status;
}

struct ClockCase {
    const char* name;
    std::vector<Step> steps;
    KorvoBuildClock::Phase_t phase;
    bool joined;
    double build;
    double held;
    double elapsed;
    double secondsLeft;
};

} // namespace

TEST(KorvoBuildClock, TimesBuildingAndHoldsOnThePrintersClock) {
    // The host's clock runs at a twentieth of the printer's throughout: only the printer's counts.
    const ClockCase cases[] = {
        {"a build followed from its start",
         {{"JOB_PREP", 0, 5, 0}, {"HOMING_XY", 0, 40, 2}, {"BUILDING", 0, 60, 3}, {"BUILDING", 10, 160, 8}},
         KorvoBuildClock::Running,
         false,
         100,
         0,
         160,
         100.0 / 10 * 90},
        {"a pause is held time",
         {{"BUILDING", 0, 60, 3},
          {"BUILDING", 10, 160, 8},
          {"EXEC_PAUSE_CMD", 10, 160, 8},
          {"PAUSED", 10, 165, 8},
          {"PAUSED", 10, 460, 23},
          {"UNPAUSED", 10, 460, 23},
          {"BUILDING", 10, 462, 23},
          {"BUILDING", 20, 562, 28}},
         KorvoBuildClock::Running,
         false,
         200,
         302,
         562,
         200.0 / 20 * 80},
        // Out of filament after an earlier pause: the filament change is held time too, and the build time
        // goes on from where it stood.
        {"out of filament after a pause",
         {{"BUILDING", 0, 60, 3},
          {"BUILDING", 10, 160, 8},
          {"PAUSED", 10, 160, 8},
          {"BUILDING", 10, 260, 13},
          {"BUILDING", 20, 360, 18},
          {"FILAMENT_OUT", 20, 360, 18},
          {"LOADFIL_HEATING", 20, 900, 45},
          {"LOADFIL_EXTRUDING", 20, 960, 48},
          {"PAUSED", 20, 975, 49},
          {"BUILDING", 20, 990, 50},
          {"BUILDING", 30, 1090, 55}},
         KorvoBuildClock::Running,
         false,
         300,
         730,
         1090,
         300.0 / 30 * 70},
        {"held: the estimate stands still",
         {{"BUILDING", 0, 60, 3},
          {"BUILDING", 10, 160, 8},
          {"FILAMENT_OUT", 10, 160, 8},
          {"FILAMENT_OUT", 10, 5000, 250}},
         KorvoBuildClock::Held,
         false,
         100,
         4840,
         5000,
         900},
        // The program started mid-print: the line runs from 0 % at 0 s to the printer's elapsed time.
        {"joined while building", {{"BUILDING", 40, 400, 1000}}, KorvoBuildClock::Running, true, 400, 0, 400, 600},
        {"joined while building, then a pause",
         {{"BUILDING", 40, 400, 1000},
          {"PAUSED", 40, 420, 1001},
          {"BUILDING", 40, 720, 1016},
          {"BUILDING", 50, 800, 1020}},
         KorvoBuildClock::Running,
         true,
         500,
         300,
         800,
         500},
        {"joined while out of filament",
         {{"FILAMENT_OUT", 40, 500, 1000},
          {"PAUSED", 40, 700, 1010},
          {"BUILDING", 40, 800, 1015},
          {"BUILDING", 50, 900, 1020}},
         KorvoBuildClock::Running,
         true,
         600,
         300,
         900,
         600},
        // A printer that keeps no time: the host's clock, from where it was first seen.
        {"no elapsed time from the printer",
         {{"BUILDING", 0, 0, 10},
          {"BUILDING", 10, 0, 110},
          {"PAUSED", 10, 0, 120},
          {"BUILDING", 10, 0, 420},
          {"BUILDING", 20, 0, 500}},
         KorvoBuildClock::Running,
         false,
         190,
         300,
         490,
         190.0 / 20 * 80},
        {"no elapsed time, joined",
         {{"BUILDING", 40, 0, 10}, {"BUILDING", 50, 0, 110}},
         KorvoBuildClock::Running,
         false,
         100,
         0,
         100,
         100.0 / 10 * 50},
        {"the end",
         {{"BUILDING", 0, 60, 3}, {"BUILDING", 10, 160, 8}, {"IDLE", 0, 0, 9}},
         KorvoBuildClock::NoBuild,
         false,
         100,
         0,
         160,
         -1},
        // A job the clock did not see start replaces the one followed: its own time, joined.
        {"another job",
         {{"BUILDING", 0, 60, 3}, {"BUILDING", 90, 960, 48}, {"BUILDING", 10, 100, 60}},
         KorvoBuildClock::Running,
         true,
         100,
         0,
         100,
         900},
        {"a state nobody knows changes nothing",
         {{"BUILDING", 0, 60, 3}, {"BUILDING", 10, 160, 8}, {"SOMETHING_NEW", 10, 260, 13}},
         KorvoBuildClock::Running,
         false,
         200,
         0,
         260,
         900},
    };
    for (const ClockCase& c : cases) {
        SCOPED_TRACE(c.name);
        KorvoBuildClock clock;
        // Within one build the build time never goes back.
        const bool oneBuild = std::string(c.name) != "another job";
        double build = 0.0;
        for (const Step& step : c.steps) {
            clock.Update(report(step), step.host);
            if (oneBuild) {
                EXPECT_GE(clock.BuildSeconds(), build) << step.state << " " << step.elapsed;
                build = clock.BuildSeconds();
            }
        }
        EXPECT_EQ(clock.Phase(), c.phase);
        EXPECT_EQ(clock.Joined(), c.joined);
        EXPECT_DOUBLE_EQ(clock.BuildSeconds(), c.build);
        EXPECT_DOUBLE_EQ(clock.HeldSeconds(), c.held);
        EXPECT_DOUBLE_EQ(clock.ElapsedSeconds(), c.elapsed);
        EXPECT_DOUBLE_EQ(clock.SecondsLeft(), c.secondsLeft);
    }
}

// With the plan of the file sent: the plan's time left from the report that starts the build, and for a
// build joined under way at once too; a plan read after the start is taken over where the build stands.
TEST(KorvoBuildClock, FollowsThePlan) {
    KorvoBuildClock fromStart(cubePlan());
    EXPECT_TRUE(fromStart.UsesPlan());
    fromStart.Update(report({"JOB_PREP", 0, 2, 0}), 0);
    EXPECT_EQ(fromStart.SecondsLeft(), -1.0);
    fromStart.Update(report({"BUILDING", 0, 60, 0}), 0);
    EXPECT_DOUBLE_EQ(fromStart.SecondsLeft(), total());

    KorvoBuildClock joined(cubePlan());
    const int at = 60 + int(planned(30) * 1.25);
    joined.Update(report({"BUILDING", 30, at, 0}), 0);
    EXPECT_TRUE(joined.Joined());
    EXPECT_NEAR(joined.SecondsLeft(), total() - planned(30), 1e-6);
    for (int p = 31; p <= 70; ++p)
        joined.Update(report({"BUILDING", p, at + int(std::lround((planned(p) - planned(30)) * 1.25)), 0}), 0);
    const double left = 1.25 * (total() - planned(70));
    EXPECT_NEAR(joined.SecondsLeft(), left, 0.03 * left);

    KorvoBuildClock late;
    late.Update(report({"BUILDING", 0, 60, 0}), 0);
    late.Update(report({"BUILDING", 10, 60 + int(planned(10)), 0}), 0);
    EXPECT_FALSE(late.UsesPlan());
    late.SetPlan(cubePlan());
    EXPECT_TRUE(late.UsesPlan());
    EXPECT_NEAR(late.SecondsLeft(), total() - planned(10), 1e-6);
}

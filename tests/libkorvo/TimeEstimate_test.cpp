// The live time-left estimate: the printer's pace against the plan, smoothing, and the straight line
// without a plan.
#include "korvo/KorvoTimeEstimate.h"

#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace {

// 1000 planned seconds spread evenly over the bytes: 100 equal lines of 10 seconds each.
KorvoPrintPlan evenPlan() {
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "G4 S10\n";
    std::istringstream in(text);
    return KorvoPrintPlan::FromStream(in);
}

// A printer that prints at `pace` real seconds per planned second after `delay` seconds spent before
// its first percent, reporting once at each percent from `from` to `to`.
std::vector<std::pair<double, double>> steadyPrint(double pace, double delay, int from = 0, int to = 100) {
    std::vector<std::pair<double, double>> reports{{double(from), 0.0}};
    for (int p = from + 1; p <= to; ++p)
        reports.push_back({double(p), delay + (p - from) * 10.0 * pace});
    return reports;
}

} // namespace

struct PaceCase {
    const char* name;
    std::vector<std::pair<double, double>> reports;
    // After the last report.
    double secondsLeft;
    double tolerance;
};

TEST(KorvoTimeEstimate, FollowsThePrintersPace) {
    std::vector<std::pair<double, double>> speedChange = steadyPrint(1.0, 0.0, 0, 50);
    for (int p = 51; p <= 90; ++p)
        speedChange.push_back({double(p), 500.0 + (p - 50) * 20.0});
    std::vector<std::pair<double, double>> heatUpMidway = steadyPrint(1.0, 0.0, 0, 60);
    for (size_t i = 41; i < heatUpMidway.size(); ++i)
        heatUpMidway[i].second += 120.0; // two minutes' wait between 40 and 41 percent
    std::vector<std::pair<double, double>> lateReport = steadyPrint(1.0, 0.0, 0, 40);
    lateReport[30].second += 8.0; // one report that came late

    const PaceCase cases[] = {
        {"the plan's own time left at the first report", {{0, 0}}, 1000.0, 1e-9},
        {"a wait before the first percent is not slowness", steadyPrint(1.0, 120.0, 0, 30), 700.0, 1e-6},
        {"a printer at the plan's pace", steadyPrint(1.0, 0.0, 0, 20), 800.0, 1e-6},
        {"a slower printer", steadyPrint(1.25, 0.0, 0, 20), 1000.0, 10.0},
        {"a faster printer", steadyPrint(0.8, 30.0, 0, 50), 400.0, 4.0},
        {"a print followed from the middle", steadyPrint(1.5, 0.0, 60, 80), 300.0, 6.0},
        // The estimate comes round to the new pace of two seconds per planned second, the first half
        // at one second per second still weighing a little.
        {"the speed changed half-way", speedChange, 200.0, 25.0},
        {"one late report is smoothed over", lateReport, 600.0, 8.0},
        {"a wait the file does not announce is not slowness", heatUpMidway, 400.0, 1.0},
    };
    for (const PaceCase& c : cases) {
        SCOPED_TRACE(c.name);
        KorvoTimeEstimate estimate(evenPlan());
        ASSERT_TRUE(estimate.HasPlan());
        double left = -1;
        for (const auto& [percent, elapsed] : c.reports)
            left = estimate.Update(percent, elapsed);
        EXPECT_NEAR(left, c.secondsLeft, c.tolerance);
        EXPECT_EQ(estimate.SecondsLeft(), left);
    }
}

// From the first report on the figure only moves by what the progress and the pace explain: no jumps
// when the measured pace takes over from the plan's.
TEST(KorvoTimeEstimate, DoesNotJump) {
    for (const double pace : {0.8, 1.0, 1.25}) {
        SCOPED_TRACE(pace);
        KorvoTimeEstimate estimate(evenPlan());
        double before = estimate.Update(0, 0);
        for (const auto& [percent, elapsed] : steadyPrint(pace, 120.0)) {
            const double left = estimate.Update(percent, elapsed);
            // One percent is 10 planned seconds; a step may change the pace a little besides.
            EXPECT_LE(std::fabs(left - before), 10.0 * pace + 0.1 * before + 1.0) << percent;
            before = left;
        }
        EXPECT_NEAR(estimate.Pace(), pace, 0.01);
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

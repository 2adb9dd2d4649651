// The time so far and the time left of a followed print, on the printer's clock: linear from the progress
// since the build started (or from 0 % for a print joined under way), holds left out, whole milliseconds
// per percent before multiplying; against the plan of a real job file when there is one.
#include "PrintClock.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>

namespace {

using std::chrono::milliseconds;

// The host's clock runs at a twentieth of the printer's, as beside a stand-in sped up: the figures follow
// the printer's.
struct Printer {
    PrintClock clock;
    PrintClock::Clock::time_point t0{};

    void report(const char* state, int progress, int elapsedSeconds) {
        KorvoJobInterface::StatusMsg status;
        status.state = std::string("PRNST_") + state;
        status.progress = progress;
        status.time_elapsed = elapsedSeconds;
        clock.onReport(status, t0 + milliseconds(elapsedSeconds * 50));
    }
};

TEST(PrintClock, EstimatesFromTheProgressSinceTheBuildStarted) {
    Printer printer;
    printer.report("JOB_QUEUED", 0, 0);
    printer.report("BUILDING", 0, 60);
    EXPECT_EQ(printer.clock.remainingMs(), -1) << "no progress since the start yet";
    printer.report("BUILDING", 0, 65);
    EXPECT_EQ(printer.clock.remainingMs(), -1);

    printer.report("BUILDING", 10, 660);
    EXPECT_EQ(printer.clock.remainingMs(), 60000 * 90);

    // Five minutes paused and ten out of filament are not build time, and the estimate stands meanwhile.
    printer.report("PAUSED", 10, 660);
    printer.report("PAUSED", 10, 760);
    EXPECT_EQ(printer.clock.remainingMs(), 60000 * 90);
    printer.report("BUILDING", 10, 960);
    printer.report("BUILDING", 15, 1260);
    printer.report("FILAMENT_OUT", 15, 1260);
    printer.report("LOADFIL_HEATING", 15, 1500);
    printer.report("PAUSED", 15, 1860);
    printer.report("BUILDING", 15, 1860);
    printer.report("BUILDING", 20, 2160);
    // 600 + 300 + 300 seconds of building over 20 percent: 60,000 ms a percent, 80 left.
    EXPECT_EQ(printer.clock.remainingMs(), 60000 * 80);
    EXPECT_EQ(printer.clock.elapsed(), milliseconds(2160000));
    EXPECT_EQ(printer.clock.describe(), "elapsed 36:00  left 1:20:00");

    // Whole milliseconds per percent first: 1001 ms over 3 percent is 333 a percent.
    PrintClock rounding;
    KorvoJobInterface::StatusMsg status;
    status.state = "PRNST_BUILDING";
    rounding.onReport(status, printer.t0);
    status.progress = 3;
    rounding.onReport(status, printer.t0 + milliseconds(1001));
    EXPECT_EQ(rounding.remainingMs(), 333 * 97);

    printer.report("IDLE", 0, 0);
    EXPECT_EQ(printer.clock.remainingMs(), -1);
    EXPECT_EQ(printer.clock.elapsed(), milliseconds(2160000)) << "the print's time stays for its result";
}

// Started while the printer builds: the time left comes with the first report.
TEST(PrintClock, JoinsAPrintUnderWay) {
    Printer printer;
    printer.report("BUILDING", 40, 400);
    EXPECT_EQ(printer.clock.describe(), "elapsed 6:40  left 10:00");
    printer.report("PAUSED", 40, 400);
    printer.report("BUILDING", 40, 700);
    printer.report("BUILDING", 50, 800);
    EXPECT_EQ(printer.clock.describe(), "elapsed 13:20  left 8:20");
}

// With the job file's plan there is a time left from the report that starts the build, and it follows the
// printer's pace from the first percent on, whatever the host's clock does.
TEST(PrintClock, FollowsThePlanOfTheFileSent) {
    const KorvoPrintPlan plan = KorvoPrintPlan::FromFile(KORVO_SAMPLE_JOB);
    ASSERT_TRUE(plan.IsValid());
    const double total = plan.TotalSeconds();
    Printer printer;
    printer.clock.setPlan(plan);
    printer.report("JOB_QUEUED", 0, 0);
    EXPECT_EQ(printer.clock.remainingMs(), -1);
    printer.report("BUILDING", 0, 100);
    EXPECT_EQ(printer.clock.remainingMs(), std::llround(total * 1000));
    // Two minutes of heating before the first percent, then the plan's pace and a quarter.
    for (int percent = 1; percent <= 60; ++percent)
        printer.report("BUILDING", percent, 220 + int(plan.SecondsAtPercent(percent) * 1.25));
    const double left = 1.25 * (total - plan.SecondsAtPercent(60));
    EXPECT_NEAR(double(printer.clock.remainingMs()), left * 1000, 0.05 * left * 1000);
    printer.report("IDLE", 100, 0);
    EXPECT_EQ(printer.clock.remainingMs(), -1);
}

TEST(PrintClock, FormatsDurations) {
    EXPECT_EQ(PrintClock::format(milliseconds(0)), "0:00");
    EXPECT_EQ(PrintClock::format(milliseconds(125999)), "2:05");
    EXPECT_EQ(PrintClock::format(milliseconds(3723000)), "1:02:03");
    EXPECT_EQ(PrintClock::format(milliseconds(-5000)), "0:00");
}

} // namespace

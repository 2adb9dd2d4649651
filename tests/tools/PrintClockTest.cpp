// The time left of a followed print: linear from the progress since the build started, pauses left
// out, whole milliseconds per percent before multiplying.
#include "PrintClock.h"

#include <gtest/gtest.h>

#include <sstream>
#include <string>

namespace {

using State = StatusView::State;
using std::chrono::milliseconds;

TEST(PrintClock, EstimatesFromTheProgressSinceTheBuildStarted) {
    const PrintClock::Clock::time_point t0{};
    PrintClock clock;
    clock.onReport(State::JobQueued, 0, t0);
    clock.onReport(State::Building, 20, t0 + milliseconds(1000));
    EXPECT_EQ(clock.remainingMs(), -1) << "no progress since the start yet";
    clock.onReport(State::Building, 20, t0 + milliseconds(5000));
    EXPECT_EQ(clock.remainingMs(), -1);

    clock.onReport(State::Building, 30, t0 + milliseconds(601000));
    EXPECT_EQ(clock.remainingMs(), 60000 * 70);

    // Five minutes paused are not build time; the estimate stands meanwhile, and progress reported
    // in a pause state is not counted.
    clock.onReport(State::Paused, 30, t0 + milliseconds(601000));
    clock.onReport(State::Paused, 31, t0 + milliseconds(700000));
    EXPECT_EQ(clock.remainingMs(), 60000 * 70);
    clock.onReport(State::Building, 31, t0 + milliseconds(901000));
    clock.onReport(State::Building, 40, t0 + milliseconds(1801000));
    // 1,800,000 ms of building less 300,000 paused, over 20 percent: 75,000 ms a percent, 60 left.
    EXPECT_EQ(clock.remainingMs(), 75000 * 60);
    EXPECT_EQ(clock.elapsed(t0 + milliseconds(1801000)), milliseconds(1800000));

    // Whole milliseconds per percent first: 1001 ms over 3 percent is 333 a percent.
    PrintClock rounding;
    rounding.onReport(State::Building, 0, t0);
    rounding.onReport(State::Building, 3, t0 + milliseconds(1001));
    EXPECT_EQ(rounding.remainingMs(), 333 * 97);

    clock.onReport(State::Idle, 100, t0 + milliseconds(2000000));
    EXPECT_EQ(clock.remainingMs(), -1);
}

// With the job file's plan (here 1000 planned seconds, even over the bytes) there is a time left from
// the report that starts the build, and it follows the printer's pace from the first percent on.
TEST(PrintClock, FollowsThePlanOfTheFileSent) {
    std::string text;
    for (int i = 0; i < 100; ++i)
        text += "G4 S10\n";
    std::istringstream in(text);
    const PrintClock::Clock::time_point t0{};
    PrintClock clock;
    clock.setPlan(KorvoPrintPlan::FromStream(in));
    clock.onReport(State::JobQueued, 0, t0);
    EXPECT_EQ(clock.remainingMs(), -1);
    clock.onReport(State::Building, 0, t0 + milliseconds(1000));
    EXPECT_EQ(clock.remainingMs(), 1000000);
    EXPECT_EQ(clock.describe(t0 + milliseconds(1000)), "elapsed 0:00  left 16:40");
    // Two minutes of heating before the first percent, then ten seconds a percent as planned.
    for (int percent = 1; percent <= 30; ++percent)
        clock.onReport(State::Building, percent, t0 + milliseconds(121000 + percent * 10000));
    EXPECT_EQ(clock.remainingMs(), 700000);
    clock.onReport(State::Idle, 100, t0 + milliseconds(2000000));
    EXPECT_EQ(clock.remainingMs(), -1);
}

TEST(PrintClock, FormatsDurations) {
    EXPECT_EQ(PrintClock::format(milliseconds(0)), "0:00");
    EXPECT_EQ(PrintClock::format(milliseconds(125999)), "2:05");
    EXPECT_EQ(PrintClock::format(milliseconds(3723000)), "1:02:03");
    EXPECT_EQ(PrintClock::format(milliseconds(-5000)), "0:00");
}

} // namespace

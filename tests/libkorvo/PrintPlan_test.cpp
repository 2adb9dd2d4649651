// Print plans: the slicer's timing marks, our own timing of the moves, files that give no plan.
#include "korvo/KorvoPrintPlan.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>

namespace {

KorvoPrintPlan planOf(const std::string& text) {
    std::istringstream in(text);
    return KorvoPrintPlan::FromStream(in);
}

// The byte offset just after the first line that contains `marker`.
uint64_t after(const std::string& text, const std::string& marker) {
    const size_t at = text.find(marker);
    return at == std::string::npos ? 0 : text.find('\n', at) + 1;
}

// Moves that take the same time whatever their place, so that only the marks decide the plan.
std::string padding(int lines) {
    std::string text;
    for (int i = 0; i < lines; ++i)
        text += i % 2 ? "G1 X0 F6000\n" : "G1 X100 F6000\n";
    return text;
}

} // namespace

struct MarkCase {
    const char* name;
    std::string text;
    double total;
    // Planned seconds just after the line holding `marker`.
    const char* marker;
    double atMarker;
};

TEST(KorvoPrintPlan, TakesEachKindOfSlicerTiming) {
    const std::string moves = padding(20);
    const MarkCase cases[] = {
        // Where the whole minutes left drop to 6, about six and a half are left.
        {"remaining minutes", "M73 P0 R10\n" + moves + "M73 P40 R6\n" + moves + "M73 P100 R0\n", 600.0, "M73 P40",
         210.0},
        {"silent-mode remaining is another machine's",
         "M73 Q0 S99\nM73 P0 R10\n" + moves + "M73 Q40 S50\nM73 P40 R6\n" + moves + "M73 P100 R0\n", 600.0, "M73 P40",
         210.0},
        // The minutes stay at 7 where the percent moves on: half-way by the moves between the mark where
        // the minutes drop to 7 (150 s) and the end (600 s).
        {"a repeated figure marks no time",
         "M73 P0 R10\n" + moves + "M73 P10 R8\n" + moves + "M73 P10 R7\n" + moves + "M73 P20 R7\n" + moves +
             "M73 P100 R0\n",
         600.0, "M73 P20", 375.0},
        {"percent where it is finer than minutes",
         "; estimated printing time (normal mode) = 2m\nM73 P0 R2\n" + moves + "M73 P25 R2\n" + moves + "M73 P50 R1\n" +
             moves + "M73 P75 R1\n" + moves + "M73 P100 R0\n",
         120.0, "M73 P75", 90.0},
        {"percent of the time", "; estimated printing time (normal mode) = 1h 2m 3s\n" + moves + "M73 P25\n" + moves,
         3723.0, "M73 P25", 3723.0 / 4},
        {"header total, elapsed per layer",
         ";TIME:500\n" + moves + ";TIME_ELAPSED:120.5\n" + moves + ";TIME_ELAPSED:500\n", 500.0, "TIME_ELAPSED:120",
         120.5},
        {"elapsed per layer alone", ";LAYER:0\n" + moves + ";TIME_ELAPSED:300\n" + moves + ";TIME_ELAPSED:700\n", 700.0,
         "TIME_ELAPSED:300", 300.0},
        {"total at the end, normal mode over silent",
         moves + "; estimated printing time (silent mode) = 2h\n"
                 "; estimated printing time (normal mode) = 1d 1m 40s\n",
         86500.0, "(silent", 86500.0},
        {"total alone", "; estimated printing time = 10m\n" + moves + moves, 600.0, "estimated", 0.0},
    };
    for (const MarkCase& c : cases) {
        SCOPED_TRACE(c.name);
        const KorvoPrintPlan plan = planOf(c.text);
        ASSERT_TRUE(plan.IsValid());
        EXPECT_EQ(plan.Source(), KorvoPrintPlan::SlicerTiming);
        EXPECT_EQ(plan.FileSize(), c.text.size());
        EXPECT_NEAR(plan.TotalSeconds(), c.total, 1e-6);
        EXPECT_NEAR(plan.SecondsAt(after(c.text, c.marker)), c.atMarker, 1e-6);
        EXPECT_NEAR(plan.SecondsAtPercent(100), c.total, 1e-6);
        EXPECT_EQ(plan.SecondsAt(0), 0.0);
    }
}

// Between two marks the time goes where our own timing puts it, not evenly over the bytes: a long
// comment takes no time, a long move takes its time.
TEST(KorvoPrintPlan, SpreadsTimeBetweenMarksByTheMoves) {
    const std::string comment = "; " + std::string(2000, 'c') + "\n";
    const std::string text = ";TIME:100\nM204 S1000\n" + comment + "G1 X100 F6000\nG1 X0\n;TIME_ELAPSED:100\n";
    const KorvoPrintPlan plan = planOf(text);
    ASSERT_TRUE(plan.IsValid());
    EXPECT_NEAR(plan.SecondsAt(after(text, "; ccc")), 0.0, 1e-6);
    // Two equal moves: half the time lies after the first.
    EXPECT_NEAR(plan.SecondsAt(after(text, "G1 X100")), 50.0, 1e-6);
}

struct MoveCase {
    const char* name;
    std::string text;
    double seconds;
};

// Times worked out by hand for a firmware that speeds up and slows down at a constant acceleration.
TEST(KorvoPrintPlan, TimesMovesByHand) {
    const std::string a1000 = "M204 S1000\n";
    const MoveCase cases[] = {
        // 100 mm/s reached after 5 mm, 5 mm to stop, 90 mm at speed.
        {"trapezoid", a1000 + "G1 X100 F6000\n", 0.1 + 0.1 + 0.9},
        // Never reaches speed: up to sqrt(1000 * 1) and down again.
        {"triangle", a1000 + "G1 X1 F6000\n", 2 * std::sqrt(1000.0) / 1000},
        {"straight on without slowing", a1000 + "G1 X30 F6000\nG1 X60\nG1 X100\n", 1.1},
        {"relative moves and G92", a1000 + "G92 X500\nG91\nG1 X50 F6000\nG1 X50\n", 1.1},
        {"inches", a1000 + "G20\nG1 X3.937007874 F236.2204724\n", 1.1},
        // The corner of 90 degrees is taken at sqrt(1000 * 0.02 * s / (1 - s)), s = sin 45 degrees.
        {"right-angle corner", a1000 + "G1 X50 F6000\nG1 Y50\n",
         2 * (0.1 + (100 - std::sqrt(20 * M_SQRT1_2 / (1 - M_SQRT1_2))) / 1000 +
              (50 - 5 - (10000 - 20 * M_SQRT1_2 / (1 - M_SQRT1_2)) / 2000) / 100)},
        {"reversal stops", a1000 + "G1 X100 F6000\nG1 X0\n", 2.2},
        {"feed-rate limit", a1000 + "M203 X50\nG1 X100 F6000\n", 0.05 + 0.05 + 97.5 / 50},
        {"acceleration limit", "M204 S5000\nM201 X1000\nG1 X100 F6000\n", 1.1},
        {"speed override", a1000 + "M220 S50\nG1 X100 F12000\n", 1.1},
        {"retraction alone", "M204 R1000\nM83\nG1 E-5 F2400\n", 0.04 + 0.04 + 3.4 / 40},
        // A quarter circle of radius 10 at 10 mm/s, after a stop.
        {"arc by centre", a1000 + "G1 X10 F600\nG4 P0\nG3 X0 Y10 I-10 J0\n",
         0.01 + 0.01 + 9.9 / 10 + 0.01 + 0.01 + (5 * M_PI - 0.1) / 10},
        {"arc by radius", a1000 + "G1 X10 F600\nG4 P0\nG3 X0 Y10 R10\n",
         0.01 + 0.01 + 9.9 / 10 + 0.01 + 0.01 + (5 * M_PI - 0.1) / 10},
        {"clockwise the long way round", a1000 + "G1 X10 F600\nG4 P0\nG2 X0 Y10 I-10 J0\n",
         0.01 + 0.01 + 9.9 / 10 + 0.01 + 0.01 + (15 * M_PI - 0.1) / 10},
        {"arc by negative radius", a1000 + "G1 X10 F600\nG4 P0\nG3 X0 Y10 R-10\n",
         0.01 + 0.01 + 9.9 / 10 + 0.01 + 0.01 + (15 * M_PI - 0.1) / 10},
        {"dwells", "G4 P500\nG4 S2\n", 2.5},
        // From 20 degrees at 2.5 degrees a second.
        {"hot-end wait", "M109 S220\n", 80.0},
        // The hot end heats while the bed is waited for (40 / 0.6 s), then needs what is left.
        {"bed, then hot end", "M104 S220\nM190 S60\nM109 S220\n", 40 / 0.6 + (200 - 2.5 * 40 / 0.6) / 2.5},
        {"line numbers and checksums", a1000 + "N1 G1 X100 F6000*97\nN2 G1 X0*12 ; back\n", 2.2},
    };
    for (const MoveCase& c : cases) {
        SCOPED_TRACE(c.name);
        const KorvoPrintPlan plan = planOf(c.text);
        ASSERT_TRUE(plan.IsValid());
        EXPECT_EQ(plan.Source(), KorvoPrintPlan::MoveAnalysis);
        EXPECT_NEAR(plan.TotalSeconds(), c.seconds, 1e-6);
    }
}

// However long the file, the plan keeps the same few points, spread over the whole of it, and the
// time stays right.
TEST(KorvoPrintPlan, BoundedWhateverTheLength) {
    std::string text = "M204 S1000\n";
    const int moves = 200000;
    text.reserve(size_t(moves) * 14);
    text += padding(moves);
    const KorvoPrintPlan plan = planOf(text);
    ASSERT_TRUE(plan.IsValid());
    EXPECT_LE(plan.Points().size(), KorvoPrintPlan::kMaxPoints);
    EXPECT_GE(plan.Points().size(), KorvoPrintPlan::kMaxPoints / 4);
    EXPECT_NEAR(plan.TotalSeconds(), moves * 1.1, 1e-3 * moves);
    EXPECT_NEAR(plan.SecondsAtPercent(50), moves * 1.1 / 2, moves * 1.1 / 100);
    double largestGap = 0;
    for (size_t i = 1; i < plan.Points().size(); ++i)
        largestGap = std::max(largestGap, double(plan.Points()[i].offset - plan.Points()[i - 1].offset));
    EXPECT_LT(largestGap, double(text.size()) / 100) << "points are spread over the whole file";
}

TEST(KorvoPrintPlan, NoPlanForWhatIsNotGcode) {
    EXPECT_FALSE(KorvoPrintPlan::FromFile("/nonexistent/part.gcode").IsValid());
    EXPECT_FALSE(KorvoPrintPlan::FromFile("/dev/zero").IsValid()) << "not a regular file, and endless";
    EXPECT_FALSE(planOf("").IsValid());
    EXPECT_FALSE(planOf("; only a comment\nM106 S255\n").IsValid());
    EXPECT_FALSE(planOf("hello, this is a letter\nnot a print\n").IsValid());
    EXPECT_FALSE(planOf(std::string("G1 X100 F6000\n\0\x01\x02G1 X0\n", 24)).IsValid()) << "binary data";
    const KorvoPrintPlan none;
    EXPECT_FALSE(none.IsValid());
    EXPECT_EQ(none.SecondsAtPercent(50), 0.0);
}

TEST(KorvoPrintPlan, ReadsAFileAndItsLastLineWithoutNewline) {
    const std::string path = testing::TempDir() + "/plan_test.gcode";
    {
        std::ofstream out(path, std::ios::binary);
        out << "M204 S1000\nG1 X100 F6000\nG1 X0";
    }
    const KorvoPrintPlan plan = KorvoPrintPlan::FromFile(path);
    std::remove(path.c_str());
    ASSERT_TRUE(plan.IsValid());
    EXPECT_NEAR(plan.TotalSeconds(), 2.2, 1e-6);
    EXPECT_NEAR(plan.SecondsAt(after("M204 S1000\nG1 X100 F6000\n", "G1 X100")), 1.1, 1e-6);
}

// Numbers no printer acts on are left out of the plan, whatever the line: the total stays that of the
// file without them, and finite.
TEST(KorvoPrintPlan, IgnoresNumbersOutOfRange) {
    const std::string moves = "G28\nM109 S200\n" + padding(20);
    const double base = planOf(moves).TotalSeconds();
    ASSERT_GT(base, 0.0);
    const char* hostile[] = {
        "G4 S1e300",
        "G4 P1e300",
        "G4 S1e400",
        "G4 S99999999",
        "G4 S-5",
        "G1 X1e300 F6000\nG1 X0",
        "G1 Y1e30 F6000\nG1 Y0",
        "G1 X10 F1e300\nG1 X0",
        "G1 E1e300",
        "G2 X10 Y10 R1e300\nG1 X0 Y0",
        "G2 X10 Y0 I1e300 J0\nG1 X0",
        "G1 X100000000000000000000000000000000000000000000000000000000000000000000000000000 F6000\nG1 X0",
        "M109 S1e300",
        "M190 R-1e300",
        "M109 R-1e9",
        "M201 X1e-300 Y1e-300",
        "M203 X1e-300",
        "M204 S1e-300",
        "M220 S1e-300",
        "G1e300 X5",
        "M73 P50 R1e300",
        ";TIME:1e300",
        ";TIME_ELAPSED:1e300",
        "; estimated printing time (normal mode) = 99999999999d",
    };
    for (const char* line : hostile) {
        SCOPED_TRACE(line);
        const KorvoPrintPlan plan = planOf(std::string(line) + "\n" + moves);
        ASSERT_TRUE(plan.IsValid());
        EXPECT_TRUE(std::isfinite(plan.TotalSeconds()));
        // A line that moves the head away and back adds its own few seconds, no more.
        EXPECT_NEAR(plan.TotalSeconds(), base, 5.0);
    }
}

// The stand-in printer's build of a G-code file: how long its lines take, against times worked out by hand
// from the printer's settings, and how much of the file it has taken in along the way.
#include "printer/BuildRun.h"
#include "printer/HeaterModel.h"

#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

namespace {

using korvosim::BuildRun;
using korvosim::HeaterModel;

struct Build {
    double seconds = 0.0;       // build time at the end
    std::vector<double> events; // build times of the moments the printer acts on
    std::vector<int> percents;  // progress after each of them
};

// Builds the file to its end, moment by moment, as the firmware does; heaters start cold.
Build build(const std::string& gcode, double speedFactor = 1.0) {
    HeaterModel hotend;
    HeaterModel bed(60.0, 300.0);
    BuildRun run(gcode, speedFactor);
    const BuildRun::Heaters heaters{hotend, bed, [](double buildTime) { return buildTime; }};
    Build b;
    while (const std::optional<double> next = run.nextEvent()) {
        EXPECT_GE(*next, b.seconds) << "time runs backwards";
        if (b.events.size() > 100000) {
            ADD_FAILURE() << "the build does not end";
            break;
        }
        run.advance(*next, heaters);
        b.seconds = *next;
        b.events.push_back(*next);
        b.percents.push_back(run.percent());
    }
    EXPECT_TRUE(run.finished());
    return b;
}

// The printer's settings the hand-worked times use: travel and printing accelerate at 1000 mm/s², the
// extruder alone at 1500; the axes' limits are above what the cases ask for unless they set their own;
// corners are taken at sqrt(a * 0.05 mm * sin(θ/2) / (1 - sin(θ/2))) (θ the angle between the paths).
// A move that reaches its speed v over length L from rest to rest takes L/v + v/a; one too short for
// that peaks at sqrt(a L) and takes 2 sqrt(L/a).
struct TimingCase {
    const char* what;
    std::string gcode;
    double seconds;
    double speedFactor = 1.0;
};

TEST(PrintMotion, MovesTakeTheTimeOfTheirSpeedProfile) {
    const double cornerSpeed = std::sqrt(1000.0 * 0.05 * std::sqrt(0.5) / (1.0 - std::sqrt(0.5)));
    // 10 mm up to 100 mm/s and down into the corner.
    const double cornerMove = 0.1 + cornerSpeed * cornerSpeed / 2000 / 100 + (100.0 - cornerSpeed) / 1000.0;
    const double pi = std::acos(-1.0);
    const std::vector<TimingCase> cases = {
        {"a long move at its feed rate", "G1 X100 F3000\n", 100.0 / 50 + 50.0 / 1000},
        {"a short move never reaches its feed rate", "G1 X2 F6000\n", 2 * std::sqrt(2.0 / 1000)},
        {"short moves in a line run into each other", "G1 X1 F6000\nG1 X2\nG1 X3\nG1 X4\n", 2 * std::sqrt(4.0 / 1000)},
        {"a reversal stops in between", "G1 X2 F6000\nG1 X0\n", 4 * std::sqrt(2.0 / 1000)},
        {"a right-angle corner at its corner speed", "G1 X10 F6000\nG1 Y10\n", 2 * cornerMove},
        {"a half circle by its length", "G2 X20 Y0 I10 J0 F600\n", 10 * pi / 10 + 10.0 / 1000},
        {"a whole circle", "G1 X10 F600\nG4 S0\nG3 X10 Y0 I10 J0\n", 1.01 + 20 * pi / 10 + 10.0 / 1000},
        {"a half circle given by its radius", "G1 X10 Y10 F600\nG4 S0\nG2 X30 Y10 R10\n",
         std::hypot(10.0, 10.0) / 10 + 0.01 + 10 * pi / 10 + 0.01},
        {"a dwell in milliseconds", "G4 P1500\n", 1.5},
        {"a dwell in seconds", "G4 S2\n", 2.0},
        {"relative moves add up", "G91\nG1 X10 F600\nG1 X10\n", 20.0 / 10 + 10.0 / 1000},
        {"absolute moves go to a place", "G90\nG1 X10 F600\nG1 X10\n", 10.0 / 10 + 10.0 / 1000},
        {"G92 sets where the head is", "G1 X10 F600\nG92 X0\nG1 X10\n", 20.0 / 10 + 10.0 / 1000},
        {"a retraction at the extruder's acceleration", "G1 E-2 F2100\n", 2.0 / 35 + 35.0 / 1500},
        {"relative extrusion adds up", "M83\nG1 E5 F600\nG1 E5\n", 10.0 / 10 + 10.0 / 1500},
        {"absolute extrusion goes to an amount", "M82\nG1 E5 F600\nG1 E5\n", 5.0 / 10 + 10.0 / 1500},
        {"G92 E0 starts the extrusion afresh", "G1 E5 F600\nG92 E0\nG1 E5\n", 10.0 / 10 + 10.0 / 1500},
        {"inches", "G20\nG1 X1 F60\n", 25.4 / 25.4 + 25.4 / 1000},
        {"the file's travel acceleration", "M204 T500\nG1 X100 F3000\n", 100.0 / 50 + 50.0 / 500},
        {"the file's axis acceleration", "M201 X250\nG1 X100 F3000\n", 100.0 / 50 + 50.0 / 250},
        {"the file's axis feed limit", "M203 X20\nG1 X100 F3000\n", 100.0 / 20 + 20.0 / 1000},
        {"an axis limit bounds a diagonal by that axis's share", "M203 X20\nG1 X30 Y40 F6000\n",
         50.0 / (20 / 0.6) + (20 / 0.6) / 1000},
        {"homing one axis from where it is", "G1 X100 F3000\nG28 X\n", 2.05 + 100.0 / 50 + 15.0 / 50},
        {"homing all axes at the start", "G28\n", 15.0 / 50 + 15.0 / 50 + 15.0 / 8},
        {"slower at 0.8", "G1 X100 F3000\n", (100.0 / 50 + 50.0 / 1000) / 0.8, 0.8},
        {"faster at 1.25", "G1 X100 F3000\n", (100.0 / 50 + 50.0 / 1000) / 1.25, 1.25},
        {"the speed knob leaves dwells alone", "G1 X2 F6000\nG4 S1\n", 2 * std::sqrt(2.0 / 1000) / 1.25 + 1.0, 1.25},
        {"the nozzle heats from cold", "M109 S215\n", 20 * std::log((215.0 - 23) / 2)},
        {"heating goes on during other lines", "M104 S215\nG4 S30\nM109 S215\n", 20 * std::log((215.0 - 23) / 2)},
        {"waiting with S does not wait to cool", "M109 S215\nM109 S200\n", 20 * std::log((215.0 - 23) / 2)},
        {"waiting with R waits to cool too", "M109 S215\nM109 R200\n",
         20 * std::log((215.0 - 23) / 2) + 90 * std::log((213.0 - 200) / 2)},
        {"the bed heats slower", "M190 S60\n", 60 * std::log((60.0 - 23) / 2)},
        {"numbered lines with checksums and comments", "N1 G1 X100 F3000*57 ; out\nN2 (a note) G4 S1*3\n", 2.05 + 1.0},
    };
    for (const TimingCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(build(c.gcode, c.speedFactor).seconds, c.seconds, 1e-6 + c.seconds * 1e-9);
    }
}

TEST(PrintMotion, WhatIsNotGcodeTakesNoTime) {
    std::string random;
    for (int i = 0; i < 20000; ++i)
        random += static_cast<char>((i * 7919 + i / 13) & 0xff);
    const std::vector<TimingCase> cases = {
        {"bytes of no meaning", random, 0.0},
        {"a line without a line end", std::string(100000, 'G'), 0.0},
        {"unknown commands and tool changes", "M999\nT1\nG29\nG1.5 X10\nM117 Hello\n", 0.0},
        {"a feed rate of nothing", "G1 F0 X10\n", 10.0 / 25 + 25.0 / 1000}, // the default feed rate stays
        // "1e999" reads as X1 and a runaway E999; the second move stops at the edge of the volume, and the
        // two run into each other.
        {"numbers out of range", "G1 X1e999 F600\nG1 X99999999999999999999 F600\n", 120.0 / 10 + 10.0 / 1000},
        {"a runaway extrusion is not made", "G1 E100000 F600\n", 0.0},
        {"an endless dwell is cut short", "G4 S99999999\n", 3600.0},
    };
    for (const TimingCase& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_NEAR(build(c.gcode).seconds, c.seconds, 1e-6);
    }
}

TEST(PrintMotion, ProgressIsTheFileTakenInNotTheTimePassed) {
    // Ten dwells of 10 s, 7 bytes each: each one's bytes count from the moment it starts.
    std::string dwells;
    for (int i = 0; i < 10; ++i)
        dwells += "G4 S10\n";
    const Build even = build(dwells);
    EXPECT_EQ(even.events, (std::vector<double>{0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100}));
    EXPECT_EQ(even.percents, (std::vector<int>{10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 100}));

    // A long comment takes no time: its bytes come in at once with the dwell after it.
    const std::string uneven = "G4 S10\n;" + std::string(84, '-') + "\nG4 S10\n";
    ASSERT_EQ(uneven.size(), 100u);
    const Build jump = build(uneven);
    EXPECT_EQ(jump.events, (std::vector<double>{0, 10, 20}));
    EXPECT_EQ(jump.percents, (std::vector<int>{7, 100, 100}));

    // An empty file is done at once.
    EXPECT_EQ(build("").percents, std::vector<int>{100});
}

} // namespace

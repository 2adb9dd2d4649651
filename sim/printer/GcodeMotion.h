// The stand-in printer's G-code interpreter: what each line of a job does and how long it takes.
#pragma once

#include "printer/MotionPlanner.h"
#include "printer/PrintStep.h"

#include <array>
#include <cstdint>
#include <deque>
#include <string_view>

namespace korvosim {

// Understands what a printer needs to print a sliced file: G0/G1 moves and G2/G3 arcs (X, Y, Z, E, F; I
// and J or R), G4 dwells, G28 homing, G90/G91 and M82/M83, G92, G20/G21, M400, the limits M201, M203
// and M204, and the heaters M104/M109 (nozzle) and M140/M190 (bed). Anything else, garbage included, is
// passed over in no time. Coordinates stay inside the build volume and an extrusion longer than the
// firmware's limit is not made, so no line of any file keeps the printer busy for long. Not thread-safe.
class GcodeMotion {
public:
    // Build volume from the homed corner (mm).
    static constexpr std::array<double, 3> kVolume = {120.0, 120.0, 120.0};

    // `speedFactor` (the owner's speed knob, 1 normal) scales every move's speeds, its limits included,
    // and its accelerations by its square, so that each move keeps its profile's shape and takes
    // 1/speedFactor of its time. Dwells, homing and heating keep their time.
    explicit GcodeMotion(double speedFactor = 1.0);

    // One line without its line end; `end` is the file offset just past the line end.
    void feed(std::string_view line, uint64_t end);
    // The end of the file.
    void finish();
    // Steps whose time is final, in file order.
    std::deque<PrintStep>& ready() { return planner_.ready(); }

private:
    static constexpr int kAxes = 4; // X, Y, Z, E

    void move(const double* value, bool arc, bool clockwise, PrintStep step);
    void home(unsigned axes, PrintStep step); // bit 0 X, 1 Y, 2 Z
    double arcLength(const std::array<double, 4>& from, const std::array<double, 4>& to, const double* value,
                     bool clockwise, std::array<double, 4>& startDirection, std::array<double, 4>& endDirection) const;

    double speedFactor_;
    double unit_ = 1.0; // mm per unit of the file (G20 inches, G21 mm)
    bool relative_ = false;
    bool extrusionRelative_ = false;
    double feed_; // mm/s
    std::array<double, kAxes> position_{};
    // Where the printer's own coordinates start in the file's (G92 moves it).
    std::array<double, kAxes> origin_{};
    std::array<double, kAxes> maxFeed_;  // mm/s per axis
    std::array<double, kAxes> maxAccel_; // mm/s² per axis
    double printAccel_;
    double retractAccel_;
    double travelAccel_;
    MotionPlanner planner_;
};

} // namespace korvosim

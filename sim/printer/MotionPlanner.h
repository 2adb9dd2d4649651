// The stand-in printer's motion planner: how long each move takes, given the moves that follow it.
#pragma once

#include "printer/PrintStep.h"

#include <array>
#include <cstddef>
#include <deque>

namespace korvosim {

// Every move runs a trapezoidal speed profile: up at its acceleration, along at its nominal speed, down
// at its acceleration. Like a printer's firmware it looks a few moves ahead, so that a move runs into the
// next one at the highest speed the corner between them allows (junction deviation) and the queue can
// still stop within the moves it knows of; a move whose successors are not yet known ends at rest. The
// steps that do not move keep their places among the moves and take no time. Not thread-safe.
class MotionPlanner {
public:
    // How many moves the planner looks ahead, like the firmware's move queue.
    static constexpr size_t kLookahead = 16;
    // How far the path may cut a corner at the corner's speed (mm).
    static constexpr double kJunctionDeviation = 0.05;

    struct Move {
        double length = 0.0;  // mm, > 0
        double nominal = 0.0; // mm/s, > 0
        double accel = 0.0;   // mm/s², > 0
        // Unit vectors over X, Y, Z and E at the start and at the end (they differ on an arc).
        std::array<double, 4> startDirection{};
        std::array<double, 4> endDirection{};
    };

    void add(const PrintStep& step);
    void add(const PrintStep& step, const Move& move);
    // Everything queued comes out, the last move ending at rest (before a dwell, a home, a heater wait or
    // the end of the file).
    void flush();
    // Steps whose time is final, in the order they were added.
    std::deque<PrintStep>& ready() { return ready_; }

    // Seconds a move of `length` takes from speed `entry` to speed `exit` (both reachable) at most at
    // `nominal`, accelerating and braking at `accel`.
    static double profileSeconds(double length, double entry, double exit, double nominal, double accel);

private:
    struct Entry {
        PrintStep step;
        bool moves = false;
        Move move;
        double maxEntry = 0.0; // the corner with the move before
        double entry = 0.0;    // fixed once it is the first move in the queue
    };

    void commitFirst();

    std::deque<Entry> queue_;
    size_t moves_ = 0;
    bool hasPrevious_ = false; // a move before this one that does not end at rest
    Move previous_;
    std::deque<PrintStep> ready_;
};

} // namespace korvosim

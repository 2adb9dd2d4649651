// Look-ahead move timing of the stand-in printer.
#include "printer/MotionPlanner.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvosim {

namespace {

// The highest speed at which the path can turn from one direction into the other, from the radius of
// the arc that would stay within the junction deviation of the corner.
double cornerSpeed(const std::array<double, 4>& from, const std::array<double, 4>& to, double accel) {
    double cosine = 0.0; // of the angle between the path before and after, 1 for a reversal
    for (size_t i = 0; i < from.size(); ++i)
        cosine -= from[i] * to[i];
    if (cosine < -0.999999)
        return std::numeric_limits<double>::infinity(); // straight on
    if (cosine > 0.999999)
        return 0.0;
    const double sinHalf = std::sqrt(0.5 * (1.0 - cosine));
    return std::sqrt(accel * MotionPlanner::kJunctionDeviation * sinHalf / (1.0 - sinHalf));
}

} // namespace

double MotionPlanner::profileSeconds(double length, double entry, double exit, double nominal, double accel) {
    entry = std::min(entry, nominal);
    exit = std::min(exit, nominal);
    const double up = (nominal * nominal - entry * entry) / (2.0 * accel);
    const double down = (nominal * nominal - exit * exit) / (2.0 * accel);
    if (up + down <= length)
        return (nominal - entry) / accel + (length - up - down) / nominal + (nominal - exit) / accel;
    // Too short to reach the nominal speed: up to a peak and straight down again.
    const double peak =
        std::max(std::sqrt(accel * length + (entry * entry + exit * exit) / 2.0), std::max(entry, exit));
    return (peak - entry) / accel + (peak - exit) / accel;
}

void MotionPlanner::add(const PrintStep& step) {
    if (queue_.empty()) {
        ready_.push_back(step);
        return;
    }
    Entry e;
    e.step = step;
    queue_.push_back(e);
}

void MotionPlanner::add(const PrintStep& step, const Move& move) {
    Entry e;
    e.step = step;
    e.moves = true;
    e.move = move;
    if (hasPrevious_)
        e.maxEntry =
            std::min({move.nominal, previous_.nominal,
                      cornerSpeed(previous_.endDirection, move.startDirection, std::min(move.accel, previous_.accel))});
    hasPrevious_ = true;
    previous_ = move;
    queue_.push_back(e);
    if (++moves_ > kLookahead)
        commitFirst();
}

void MotionPlanner::flush() {
    while (!queue_.empty())
        commitFirst();
    hasPrevious_ = false;
}

void MotionPlanner::commitFirst() {
    while (!queue_.empty() && !queue_.front().moves) {
        ready_.push_back(queue_.front().step);
        queue_.pop_front();
    }
    if (queue_.empty())
        return;
    // Backwards from a stop after the last known move: the fastest each later move may be entered at so
    // that everything after it can still brake in time.
    double next = 0.0;
    size_t second = 0;
    for (size_t i = queue_.size(); i-- > 1;) {
        Entry& e = queue_[i];
        if (!e.moves)
            continue;
        next = std::min(e.maxEntry, std::sqrt(next * next + 2.0 * e.move.accel * e.move.length));
        second = i;
    }
    Entry first = queue_.front();
    queue_.pop_front();
    --moves_;
    double exit = 0.0;
    if (second != 0) {
        // And forwards: no faster than the first move can speed up to.
        exit = std::min(next, std::sqrt(first.entry * first.entry + 2.0 * first.move.accel * first.move.length));
        queue_[second - 1].entry = exit;
    }
    first.step.seconds = profileSeconds(first.move.length, first.entry, exit, first.move.nominal, first.move.accel);
    ready_.push_back(first.step);
}

} // namespace korvosim

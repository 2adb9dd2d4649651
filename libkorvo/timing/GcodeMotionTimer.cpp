// Move timing with trapezoidal speed profiles over a short look-ahead, and rough waits.
#include "timing/GcodeMotionTimer.h"

#include <algorithm>
#include <cmath>

namespace {

constexpr double kJunctionDeviation = 0.02; // mm
constexpr double kMinSpeed = 0.5;           // mm/s: no move is slower
constexpr double kRoomTemperature = 20.0;
constexpr double kHomingSpeed[3] = {50.0, 50.0, 8.0};
constexpr double kHomingSettle = 2.0; // s: bumps and back-offs
constexpr double kProbingSeconds = 30.0;
constexpr double kPi = 3.14159265358979323846;
// Beyond these no printer acts on a value: it is a typo, a broken file or a hostile one.
constexpr double kMaxCoordinate = 1e5; // mm (100 m)
constexpr double kMaxFeed = 1e7;       // mm/min
constexpr double kMaxDwell = 86400.0;  // s
constexpr double kMaxTemperature = 1000.0;
constexpr double kMinLimit = 0.1; // mm/s, mm/s^2: slower would plan a move for days
constexpr double kMaxLimit = 1e7;

bool within(double v, double low, double high) {
    return std::isfinite(v) && v >= low && v <= high;
}

// Seconds for a move of `length` that enters at v0, leaves at v1, cruises at most at vmax and speeds up
// and slows down at `accel`.
double trapezoidSeconds(double length, double v0, double v1, double vmax, double accel) {
    v0 = std::min(v0, vmax);
    v1 = std::min(v1, vmax);
    const double up = (vmax * vmax - v0 * v0) / (2.0 * accel);
    const double down = (vmax * vmax - v1 * v1) / (2.0 * accel);
    // Full trapezoid when ramping up and down fits inside the move. Example: length 10, v0 = v1 =
    // 0, vmax 50, accel 1000 gives up = down = 1.25, so 0.05 + 0.05 + 7.5/50 = 0.25 s.
    if (up + down <= length)
        return (vmax - v0) / accel + (vmax - v1) / accel + (length - up - down) / vmax;
    // Never reaches cruising speed: a triangle up to the peak.
    const double peak = std::max({std::sqrt(accel * length + 0.5 * (v0 * v0 + v1 * v1)), v0, v1});
    return (peak - v0) / accel + (peak - v1) / accel;
}

} // namespace

// Limits are held per axis in X, Y, Z, E order. Heater 0 is driven by M104/M109 and heater 1 by
// M140/M190, and both start at room temperature at time zero.
GcodeMotionTimer::GcodeMotionTimer()
    : maxFeed_{300.0, 300.0, 12.0, 120.0}, maxAccel_{3000.0, 3000.0, 200.0, 5000.0}, printAccel_(1500.0),
      travelAccel_(1500.0), retractAccel_(1500.0), feed_(50.0), feedPercent_(100.0),
      units_(1.0), heaters_{Heater{kRoomTemperature, kRoomTemperature, 0.0, 2.5},
                            Heater{kRoomTemperature, kRoomTemperature, 0.0, 0.6}} {}

// The sink may stay null, since every add is guarded.
void GcodeMotionTimer::setSink(SampledTimeline* sink) {
    sink_ = sink;
}

// Values out of range are dropped as if the word were missing, so that no line can make a move or a wait
// last for ever or make the plan's total infinite.
GcodeMotionTimer::Params GcodeMotionTimer::sane(char letter, int number, const Params& params) {
    // Works on a copy, so the caller's params stay untouched and only this command's view loses
    // words.
    Params p = params;
    for (char key = 'A'; key <= 'Z'; ++key) {
        if (!p.has(key))
            continue;
        const double v = p.get(key);
        bool ok = std::isfinite(v);
        if (letter == 'G' && number == 4)
            ok = ok && within(v, 0.0, key == 'P' ? kMaxDwell * 1000.0 : kMaxDwell);
        else if (letter == 'G')
            ok = ok && (key == 'F' ? within(v, 0.0, kMaxFeed) : within(std::fabs(v), 0.0, kMaxCoordinate));
        else if (number == 104 || number == 109 || number == 140 || number == 190)
            ok = ok && within(v, 0.0, kMaxTemperature);
        else if (number == 201 || number == 203 || number == 204)
            ok = ok && within(v, kMinLimit, kMaxLimit);
        else if (number == 220)
            ok = ok && within(v, 1.0, 10000.0);
        // Words of commands not listed above are kept whenever they are finite.
        if (!ok)
            p.drop(key);
    }
    return p;
}

void GcodeMotionTimer::command(char letter, int number, const Params& params, uint64_t beginOffset,
                               uint64_t endOffset) {
    // Offsets are stored before dispatch so that queued moves, waits and homing stamp this line's
    // byte range.
    const Params p = sane(letter, number, params);
    lineBegin_ = beginOffset;
    lineEnd_ = endOffset;
    if (letter == 'G') {
        switch (number) {
        case 0:
        case 1:
            move(p, false, false);
            break;
        case 2:
        case 3:
            move(p, true, number == 2);
            break;
        case 4:
            // P in milliseconds wins over S in seconds. With neither, the wait is zero but it
            // still flushes the look-ahead.
            wait(p.has('P') ? p.get('P') / 1000.0 : (p.has('S') ? p.get('S') : 0.0));
            break;
        case 20:
            // units_ scales every coordinate, arc word and F, so 25.4 turns inch values into
            // millimetres.
            units_ = 25.4;
            break;
        case 21:
            units_ = 1.0;
            break;
        case 28:
            home(p);
            break;
        case 29:
            wait(kProbingSeconds);
            break;
        case 90:
            relative_ = false;
            relativeE_ = false;
            break;
        case 91:
            relative_ = true;
            // G91 also makes E relative, while M82/M83 change only E.
            relativeE_ = true;
            break;
        case 92: {
            // With no axis named, all four positions become zero. Otherwise only the named axes
            // are set, in current units.
            const bool any = p.has('X') || p.has('Y') || p.has('Z') || p.has('E');
            const char axes[4] = {'X', 'Y', 'Z', 'E'};
            for (size_t i = 0; i < 4; ++i)
                if (!any || p.has(axes[i]))
                    position_[i] = any ? p.get(axes[i]) * units_ : 0.0;
            break;
        }
        default:
            break;
        }
        return;
    }
    switch (number) {
    case 82:
        relativeE_ = false;
        break;
    case 83:
        relativeE_ = true;
        break;
    case 104:
        heat(0, p, false);
        break;
    case 109:
        heat(0, p, true);
        break;
    case 140:
        heat(1, p, false);
        break;
    case 190:
        heat(1, p, true);
        break;
    case 201:
    case 203: {
        std::array<double, 4>& limits = number == 201 ? maxAccel_ : maxFeed_;
        const char axes[4] = {'X', 'Y', 'Z', 'E'};
        for (size_t i = 0; i < 4; ++i)
            if (p.has(axes[i]) && p.get(axes[i]) > 0.0)
                limits[i] = p.get(axes[i]);
        break;
    }
    case 204:
        if (p.has('S') && p.get('S') > 0.0)
            printAccel_ = travelAccel_ = p.get('S');
        if (p.has('P') && p.get('P') > 0.0)
            printAccel_ = p.get('P');
        if (p.has('T') && p.get('T') > 0.0)
            travelAccel_ = p.get('T');
        if (p.has('R') && p.get('R') > 0.0)
            retractAccel_ = p.get('R');
        break;
    case 220:
        if (p.has('S') && p.get('S') > 0.0)
            feedPercent_ = p.get('S');
        break;
    case 400:
        // Commits every queued move, ending the last one at rest.
        flush();
        break;
    default:
        break;
    }
}

void GcodeMotionTimer::move(const Params& p, bool arc, bool clockwise) {
    if (p.has('F') && p.get('F') > 0.0)
        feed_ = p.get('F') * units_ / 60.0;
    std::array<double, 4> target = position_;
    const char axes[4] = {'X', 'Y', 'Z', 'E'};
    for (size_t i = 0; i < 4; ++i) {
        if (!p.has(axes[i]))
            continue;
        const double v = p.get(axes[i]) * units_;
        const bool rel = i == 3 ? relativeE_ : relative_;
        target[i] = rel ? position_[i] + v : v;
    }
    const double dx = target[0] - position_[0];
    const double dy = target[1] - position_[1];
    const double dz = target[2] - position_[2];
    const double de = target[3] - position_[3];
    // E does not count toward the length. Arcs replace this value below.
    double length = std::sqrt(dx * dx + dy * dy + dz * dz);
    if (arc) {
        double cx = 0.0;
        double cy = 0.0;
        double radius = 0.0;
        if (p.has('R')) {
            // R-form arc: the angle comes from chord and radius alone. half is clamped to 1, so a
            // chord longer than the diameter gives a half circle instead of NaN.
            radius = std::fabs(p.get('R') * units_);
            const double chord = std::sqrt(dx * dx + dy * dy);
            // The arc through both ends with that radius; the short one unless R is negative.
            const double half = std::min(1.0, chord / (2.0 * std::max(radius, 1e-9)));
            // Example: chord 10, R 10 gives half 0.5, an angle of π/3 and a length of about 10.47.
            double angle = 2.0 * std::asin(half);
            if (p.get('R') < 0.0)
                angle = 2.0 * kPi - angle;
            // A helix: arc length and Z rise are combined like the sides of a right triangle.
            length = std::sqrt(std::pow(radius * angle, 2) + dz * dz);
        } else {
            cx = position_[0] + p.get('I') * units_;
            cy = position_[1] + p.get('J') * units_;
            radius = std::hypot(position_[0] - cx, position_[1] - cy);
            const double a0 = std::atan2(position_[1] - cy, position_[0] - cx);
            const double a1 = std::atan2(target[1] - cy, target[0] - cx);
            double sweep = clockwise ? a0 - a1 : a1 - a0;
            // Wraps the sweep into (0, 2π], so equal end points count as a full circle. Example:
            // clockwise with a0 = 0 and a1 = π/2 starts at −π/2 and becomes 3π/2.
            while (sweep <= 1e-9)
                sweep += 2.0 * kPi;
            length = std::sqrt(std::pow(radius * sweep, 2) + dz * dz);
        }
    }
    // Any E change makes this a printing move, which selects printAccel_ in queue.
    const bool travel = std::fabs(de) < 1e-12;
    // Position is updated even for empty moves, so later relative moves start from it.
    position_ = target;
    if (length < 1e-9 && std::fabs(de) < 1e-9)
        return;
    sawMotion_ = true;
    queue(dx, dy, dz, de, length, travel);
}

void GcodeMotionTimer::queue(double dx, double dy, double dz, double de, double length, bool travel) {
    // Extruder-only moves such as retracts are measured by their E distance and use retractAccel_.
    const bool extruderOnly = length < 1e-9;
    const double span = extruderOnly ? std::fabs(de) : length;
    const double deltas[4] = {std::fabs(dx), std::fabs(dy), std::fabs(dz), std::fabs(de)};
    double speed = feed_ * feedPercent_ / 100.0;
    double accel = extruderOnly ? retractAccel_ : (travel ? travelAccel_ : printAccel_);
    for (size_t i = 0; i < 4; ++i) {
        if (deltas[i] <= 0.0)
            continue;
        // Each axis's cap is scaled by that axis's share of the move. Example: span 10, dz 2 and a
        // Z max feed of 12 allow at most 60 mm/s.
        speed = std::min(speed, maxFeed_[i] * span / deltas[i]);
        accel = std::min(accel, maxAccel_[i] * span / deltas[i]);
    }
    speed = std::max(speed, kMinSpeed);
    accel = std::max(accel, 1.0);

    std::array<double, 3> unit{};
    if (!extruderOnly)
        unit = {dx / length, dy / length, dz / length};
    double corner = 0.0;
    // A zero lastUnit_ means no previous direction. That is the case at start, after a flush and
    // after an extruder-only move, so the corner speed stays 0.
    const bool hadDirection = lastUnit_[0] != 0.0 || lastUnit_[1] != 0.0 || lastUnit_[2] != 0.0;
    if (!extruderOnly && hadDirection) {
        // Negated dot product: going straight on gives −1 and the full limit, while a full
        // reversal gives +1 and leaves the corner at 0.
        const double cosTheta = -(unit[0] * lastUnit_[0] + unit[1] * lastUnit_[1] + unit[2] * lastUnit_[2]);
        const double limit = std::min(speed, lastMaxSpeed_);
        if (cosTheta < -0.999999) {
            corner = limit;
        } else if (cosTheta < 0.999999) {
            const double sinHalf = std::sqrt(0.5 * (1.0 - cosTheta));
            // Example: a 90° turn gives cosTheta 0 and sinHalf ≈ 0.707. With accel 1500 that is
            // sqrt(1500·0.02·0.707/0.293) ≈ 8.5 mm/s.
            corner = std::min(limit, std::sqrt(accel * kJunctionDeviation * sinHalf / (1.0 - sinHalf)));
        }
    }
    lastUnit_ = unit;
    lastMaxSpeed_ = speed;

    // A full ring commits its oldest move first, as though the newest one stops, so that its slot
    // is free.
    if (count_ == kLookAhead)
        commitFirst(-1.0);
    // The corner speed is stored as the move's maximum entry speed.
    ring_[(head_ + count_) % kLookAhead] = Move{span, speed, accel, corner, lineBegin_, lineEnd_};
    ++count_;
}

// Times the oldest move in the look-ahead. lastExit < 0: the moves behind it decide how fast it may
// leave, assuming the last one stops; otherwise the buffer ends in that speed.
void GcodeMotionTimer::commitFirst(double lastExit) {
    // Backwards: the fastest each move may enter so that every later one can still slow down in time.
    double exitOfNext = lastExit < 0.0 ? 0.0 : lastExit;
    double exitOfFirst = exitOfNext;
    // Walks from the newest move down to index 1, bounding each entry by its corner and by braking
    // over its length to the next entry. With one move queued it stops at once with the end speed.
    for (size_t k = count_; k-- > 0;) {
        const Move& m = ring_[(head_ + k) % kLookAhead];
        if (k == 0) {
            exitOfFirst = exitOfNext;
            break;
        }
        exitOfNext = std::min(m.maxEntry, std::sqrt(exitOfNext * exitOfNext + 2.0 * m.accel * m.length));
    }
    const Move& first = ring_[head_];
    // Entry cannot exceed the speed the previous committed move actually left at.
    const double entry = std::min(exitSpeed_, first.maxSpeed);
    const double exit =
        std::min({exitOfFirst, std::sqrt(entry * entry + 2.0 * first.accel * first.length), first.maxSpeed});
    // The move's time passes over its own line, none before it.
    if (sink_)
        sink_->add(first.beginOffset, committed_);
    committed_ += trapezoidSeconds(first.length, entry, exit, first.maxSpeed, first.accel);
    committedOffset_ = first.endOffset;
    if (sink_)
        sink_->add(committedOffset_, committed_);
    // Becomes the entry bound for the next committed move.
    exitSpeed_ = exit;
    head_ = (head_ + 1) % kLookAhead;
    --count_;
}

void GcodeMotionTimer::flush() {
    while (count_ > 0)
        commitFirst(-1.0);
    // The machine is at rest with no direction carried over, so the next move starts from zero
    // speed with no corner.
    exitSpeed_ = 0.0;
    lastUnit_ = {};
}

void GcodeMotionTimer::finish() {
    // Moves still in the look-ahead count toward committed_ only after this or another flush.
    flush();
}

void GcodeMotionTimer::wait(double seconds) {
    flush();
    sawMotion_ = true;
    if (sink_)
        sink_->add(lineBegin_, committed_);
    // Negative durations add nothing.
    committed_ += std::max(0.0, seconds);
    committedOffset_ = lineEnd_;
    if (sink_)
        sink_->add(committedOffset_, committed_);
}

void GcodeMotionTimer::home(const Params& p) {
    flush();
    const bool any = p.has('X') || p.has('Y') || p.has('Z');
    const char axes[3] = {'X', 'Y', 'Z'};
    double seconds = 0.0;
    for (size_t i = 0; i < 3; ++i) {
        if (any && !p.has(axes[i]))
            continue;
        // Where the axis really is before homing is unknown; what the file last said is the best guess.
        seconds += std::fabs(position_[i]) / kHomingSpeed[i] + kHomingSettle;
        position_[i] = 0.0;
    }
    wait(seconds);
}

double GcodeMotionTimer::heaterTemperature(int heater) const {
    const Heater& h = heaters_[size_t(heater)];
    // A linear ramp from the start value, clamped at the target. Cooling runs at half the heating
    // rate.
    const double since = std::max(0.0, committed_ - h.setAt);
    if (h.target >= h.from)
        return std::min(h.target, h.from + h.rate * since);
    return std::max(h.target, h.from - 0.5 * h.rate * since);
}

void GcodeMotionTimer::heat(int heater, const Params& p, bool waitForIt) {
    if (waitForIt)
        flush();
    Heater& h = heaters_[size_t(heater)];
    // Read before the target changes, so a new target set mid-ramp starts from the temperature
    // reached so far.
    const double now = heaterTemperature(heater);
    const bool hasTarget = p.has('S') || p.has('R');
    if (hasTarget) {
        h.from = now;
        // S takes precedence over R when both are given.
        h.target = p.has('S') ? p.get('S') : p.get('R');
        h.setAt = committed_;
    }
    if (!waitForIt)
        return;
    // M109 S waits only for heating; R waits for cooling as well.
    const double target = h.target;
    double seconds = 0.0;
    if (target > now)
        seconds = (target - now) / h.rate;
    else if (p.has('R') && target < now)
        seconds = (now - target) / (0.5 * h.rate);
    wait(seconds);
}

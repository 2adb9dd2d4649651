// G-code interpretation and timing of the stand-in printer.
#include "printer/GcodeMotion.h"

#include <algorithm>
#include <cmath>
#include <limits>

namespace korvosim {

namespace {

// The stand-in firmware's settings until the file sets its own: a small printer's.
constexpr std::array<double, 4> kMaxFeed = {200.0, 200.0, 12.0, 80.0};       // mm/s, X Y Z E (M203)
constexpr std::array<double, 4> kMaxAccel = {1000.0, 1000.0, 100.0, 2000.0}; // mm/s² (M201)
constexpr double kPrintAccel = 1000.0;                                       // M204 P
constexpr double kRetractAccel = 1500.0;                                     // M204 R
constexpr double kTravelAccel = 1000.0;                                      // M204 T
constexpr double kDefaultFeed = 25.0;                                        // mm/s until the first F
// Settings from a file stay within these, so that no value makes a move last for ages.
constexpr double kLowestLimit = 1.0;
constexpr double kHighestLimit = 1e6;
// A longer extrusion in one move is not made, as firmware guards against a runaway extruder (mm).
constexpr double kLongestExtrusion = 200.0;
// An arc of a larger radius is drawn as the straight line it nearly is (mm).
constexpr double kLargestArcRadius = 1000.0;
constexpr double kLongestDwell = 3600.0;
// Homing: each axis runs to its switch at its homing speed, then backs off and touches it again slowly.
constexpr std::array<double, 3> kHomingSpeed = {50.0, 50.0, 8.0}; // mm/s
constexpr double kHomingBump = 5.0;                               // mm, touched again at half the speed
constexpr double kTiny = 1e-9;

constexpr int kX = 0, kY = 1, kZ = 2, kE = 3;
constexpr char kAxisLetters[4] = {'X', 'Y', 'Z', 'E'};

// One line's words: the command and its parameters by letter (NaN: the letter came without a number).
struct Words {
    char command = 0; // 'G' or 'M'; 0 when the line is not a command
    int code = -1;
    std::array<bool, 26> has{};
    std::array<double, 26> value;

    Words() { value.fill(std::numeric_limits<double>::quiet_NaN()); }

    bool present(char letter) const { return has[static_cast<size_t>(letter - 'A')]; }
    // Present with a usable number.
    bool number(char letter, double& out) const {
        const size_t i = static_cast<size_t>(letter - 'A');
        if (!has[i] || !std::isfinite(value[i]))
            return false;
        out = value[i];
        return true;
    }
};

// A plain decimal: sign, digits, point, digits; whatever the process's locale says about points.
bool readNumber(std::string_view text, size_t& pos, double& out) {
    size_t i = pos;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+'))
        negative = text[i++] == '-';
    double value = 0.0;
    bool digits = false;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
        value = value * 10.0 + (text[i++] - '0');
        digits = true;
    }
    if (i < text.size() && text[i] == '.') {
        ++i;
        double scale = 0.1;
        while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
            value += (text[i++] - '0') * scale;
            scale *= 0.1;
            digits = true;
        }
    }
    if (!digits)
        return false;
    pos = i;
    out = negative ? -value : value;
    return true;
}

Words parse(std::string_view line) {
    Words w;
    size_t i = 0;
    bool first = true;
    while (i < line.size()) {
        const char c = line[i];
        if (c == ';' || c == '*')
            break; // a comment, or the checksum of a numbered line
        if (c == '(') {
            const size_t close = line.find(')', i);
            if (close == std::string_view::npos)
                break;
            i = close + 1;
            continue;
        }
        const char letter = static_cast<char>(c >= 'a' && c <= 'z' ? c - 'a' + 'A' : c);
        if (letter < 'A' || letter > 'Z') {
            if (c != ' ' && c != '\t' && c != '\r')
                return Words{}; // not G-code
            ++i;
            continue;
        }
        ++i;
        double value = std::numeric_limits<double>::quiet_NaN();
        const bool numbered = readNumber(line, i, value);
        if (first && letter == 'N') // the line number of a numbered line
            continue;
        if (first) {
            first = false;
            if ((letter != 'G' && letter != 'M') || !numbered || value < 0 || value > 1000 ||
                value != std::floor(value))
                return Words{}; // T (tool changes), sub-codes and the like: nothing this printer does
            w.command = letter;
            w.code = static_cast<int>(value);
            continue;
        }
        w.has[static_cast<size_t>(letter - 'A')] = true;
        w.value[static_cast<size_t>(letter - 'A')] = value;
    }
    return w;
}

double limited(double value) {
    return std::clamp(value, kLowestLimit, kHighestLimit);
}

double length(const std::array<double, 4>& v, int axes) {
    double sum = 0.0;
    for (int i = 0; i < axes; ++i)
        sum += v[static_cast<size_t>(i)] * v[static_cast<size_t>(i)];
    return std::sqrt(sum);
}

} // namespace

GcodeMotion::GcodeMotion(double speedFactor)
    : speedFactor_(std::isfinite(speedFactor) && speedFactor > 0 ? speedFactor : 1.0), feed_(kDefaultFeed),
      maxFeed_(kMaxFeed), maxAccel_(kMaxAccel), printAccel_(kPrintAccel), retractAccel_(kRetractAccel),
      travelAccel_(kTravelAccel) {}

void GcodeMotion::feed(std::string_view line, uint64_t end) {
    PrintStep step;
    step.end = end;
    const Words w = parse(line);
    double v = 0.0;
    if (w.command == 'G') {
        switch (w.code) {
        case 0:
        case 1:
            move(w.value.data(), false, false, step);
            return;
        case 2:
        case 3:
            move(w.value.data(), true, w.code == 2, step);
            return;
        case 4:
            planner_.flush();
            step.kind = PrintStep::Kind::Wait;
            if (w.number('S', v))
                step.seconds = std::clamp(v, 0.0, kLongestDwell);
            else if (w.number('P', v))
                step.seconds = std::clamp(v / 1000.0, 0.0, kLongestDwell);
            planner_.add(step);
            return;
        case 20:
            unit_ = 25.4;
            break;
        case 21:
            unit_ = 1.0;
            break;
        case 28: {
            planner_.flush();
            unsigned axes = 0;
            for (int a = kX; a <= kZ; ++a)
                if (w.present(kAxisLetters[a]))
                    axes |= 1u << a;
            home(axes == 0 ? 7u : axes, step); // without axes: all of them
            return;
        }
        case 90:
            relative_ = false;
            extrusionRelative_ = false;
            break;
        case 91:
            relative_ = true;
            extrusionRelative_ = true;
            break;
        case 92: {
            bool any = false;
            for (int a = 0; a < kAxes; ++a)
                any = any || w.present(kAxisLetters[a]);
            for (int a = 0; a < kAxes; ++a) {
                const size_t i = static_cast<size_t>(a);
                double to = 0.0;
                if (any && !w.number(kAxisLetters[a], to))
                    continue;
                // The head stays where it is; the file's coordinates move under it.
                origin_[i] += to * unit_ - position_[i];
                position_[i] = to * unit_;
            }
            break;
        }
        default:
            break;
        }
    } else if (w.command == 'M') {
        switch (w.code) {
        case 82:
            extrusionRelative_ = false;
            break;
        case 83:
            extrusionRelative_ = true;
            break;
        case 104:
        case 140:
            if (w.number('S', v)) {
                step.kind = w.code == 104 ? PrintStep::Kind::HotendTarget : PrintStep::Kind::BedTarget;
                step.value = std::max(0.0, v);
            }
            break;
        case 109:
        case 190:
            planner_.flush();
            step.kind = w.code == 109 ? PrintStep::Kind::HotendWait : PrintStep::Kind::BedWait;
            if (w.number('R', v)) {
                step.value = std::max(0.0, v);
                step.coolingToo = true;
            } else if (w.number('S', v)) {
                step.value = std::max(0.0, v);
            }
            break;
        case 201:
            for (int a = 0; a < kAxes; ++a)
                if (w.number(kAxisLetters[a], v) && v > 0)
                    maxAccel_[static_cast<size_t>(a)] = limited(v);
            break;
        case 203:
            for (int a = 0; a < kAxes; ++a)
                if (w.number(kAxisLetters[a], v) && v > 0)
                    maxFeed_[static_cast<size_t>(a)] = limited(v);
            break;
        case 204:
            if (w.number('S', v) && v > 0)
                printAccel_ = travelAccel_ = limited(v);
            if (w.number('P', v) && v > 0)
                printAccel_ = limited(v);
            if (w.number('R', v) && v > 0)
                retractAccel_ = limited(v);
            if (w.number('T', v) && v > 0)
                travelAccel_ = limited(v);
            break;
        case 400:
            planner_.flush();
            break;
        default:
            break;
        }
    }
    planner_.add(step);
}

void GcodeMotion::finish() {
    planner_.flush();
}

void GcodeMotion::move(const double* value, bool arc, bool clockwise, PrintStep step) {
    std::array<double, kAxes> target = position_;
    for (int a = 0; a < kAxes; ++a) {
        const double v = value[kAxisLetters[a] - 'A'];
        if (!std::isfinite(v))
            continue; // not given (or given without a number)
        const bool relative = a == kE ? extrusionRelative_ : relative_;
        const size_t i = static_cast<size_t>(a);
        target[i] = relative ? position_[i] + v * unit_ : v * unit_;
    }
    const double f = value['F' - 'A'];
    if (std::isfinite(f) && f > 0)
        feed_ = limited(f * unit_ / 60.0);
    // The head stays inside the build volume, as the firmware's software end stops keep it.
    for (int a = kX; a <= kZ; ++a) {
        const size_t i = static_cast<size_t>(a);
        target[i] = std::clamp(target[i] - origin_[i], 0.0, kVolume[i]) + origin_[i];
    }
    std::array<double, kAxes> delta{};
    for (size_t i = 0; i < delta.size(); ++i)
        delta[i] = target[i] - position_[i];
    if (std::abs(delta[kE]) > kLongestExtrusion)
        delta[kE] = 0.0;
    const std::array<double, kAxes> from = position_;
    position_ = target;

    MotionPlanner::Move m;
    const double straight = length(delta, 3);
    double planar = std::hypot(delta[kX], delta[kY]);
    if (arc) {
        const double around = arcLength(from, target, value, clockwise, m.startDirection, m.endDirection);
        if (around > 0) {
            planar = around;
            m.length = std::hypot(around, delta[kZ]);
        } else {
            arc = false;
        }
    }
    if (!arc) {
        m.length = straight;
        if (straight > kTiny) {
            for (int a = kX; a <= kZ; ++a)
                m.startDirection[static_cast<size_t>(a)] = delta[static_cast<size_t>(a)] / straight;
        } else if (std::abs(delta[kE]) > kTiny) {
            m.length = std::abs(delta[kE]); // the extruder alone: a retraction or its undoing
            m.startDirection[kE] = delta[kE] > 0 ? 1.0 : -1.0;
        }
        m.endDirection = m.startDirection;
    }
    if (m.length <= kTiny) {
        planner_.add(step); // nowhere to go: only the feed rate changed
        return;
    }
    // Each axis's share of the path bounds the speed and acceleration by that axis's limits; on an arc
    // either of X and Y may at some point carry all of the planar part.
    std::array<double, kAxes> share{};
    if (arc) {
        share[kX] = share[kY] = planar / m.length;
    } else {
        share[kX] = std::abs(delta[kX]) / m.length;
        share[kY] = std::abs(delta[kY]) / m.length;
    }
    share[kZ] = std::abs(delta[kZ]) / m.length;
    share[kE] = std::abs(delta[kE]) / m.length;
    const bool extruderOnly = straight <= kTiny && !arc;
    double nominal = feed_;
    double accel = extruderOnly ? retractAccel_ : delta[kE] != 0.0 ? printAccel_ : travelAccel_;
    for (size_t i = 0; i < share.size(); ++i)
        if (share[i] > kTiny) {
            nominal = std::min(nominal, maxFeed_[i] / share[i]);
            accel = std::min(accel, maxAccel_[i] / share[i]);
        }
    m.nominal = nominal * speedFactor_;
    m.accel = accel * speedFactor_ * speedFactor_;
    step.kind = PrintStep::Kind::Move;
    planner_.add(step, m);
}

double GcodeMotion::arcLength(const std::array<double, 4>& from, const std::array<double, 4>& to, const double* value,
                              bool clockwise, std::array<double, 4>& startDirection,
                              std::array<double, 4>& endDirection) const {
    const double dx = to[kX] - from[kX];
    const double dy = to[kY] - from[kY];
    const double i = value['I' - 'A'];
    const double j = value['J' - 'A'];
    const double r = value['R' - 'A'];
    double cx = 0.0;
    double cy = 0.0;
    if (std::isfinite(i) || std::isfinite(j)) {
        cx = from[kX] + (std::isfinite(i) ? i * unit_ : 0.0);
        cy = from[kY] + (std::isfinite(j) ? j * unit_ : 0.0);
    } else if (std::isfinite(r)) {
        // The centre on the chord's perpendicular bisector; a negative radius takes the longer way round.
        const double chord = std::hypot(dx, dy);
        const double radius = std::abs(r * unit_);
        if (chord <= kTiny || chord > 2.0 * radius)
            return 0.0;
        const double offset = std::sqrt(radius * radius - chord * chord / 4.0);
        const double side = (clockwise ? 1.0 : -1.0) * (r < 0 ? -1.0 : 1.0);
        cx = from[kX] + dx / 2.0 + side * dy / chord * offset;
        cy = from[kY] + dy / 2.0 - side * dx / chord * offset;
    } else {
        return 0.0;
    }
    const double r0x = from[kX] - cx, r0y = from[kY] - cy;
    const double r1x = to[kX] - cx, r1y = to[kY] - cy;
    const double radius = std::hypot(r0x, r0y);
    if (radius <= kTiny || radius > kLargestArcRadius)
        return 0.0;
    constexpr double kTurn = 2.0 * 3.14159265358979323846;
    double angle = std::atan2(r1y, r1x) - std::atan2(r0y, r0x);
    if (clockwise)
        angle = -angle;
    while (angle <= 1e-9) // the same point again: a whole circle
        angle += kTurn;
    const double sign = clockwise ? -1.0 : 1.0;
    const double r1 = std::hypot(r1x, r1y) > kTiny ? std::hypot(r1x, r1y) : radius;
    startDirection = {-sign * r0y / radius, sign * r0x / radius, 0.0, 0.0};
    endDirection = {-sign * r1y / r1, sign * r1x / r1, 0.0, 0.0};
    return angle * radius;
}

void GcodeMotion::home(unsigned axes, PrintStep step) {
    step.kind = PrintStep::Kind::Wait;
    for (int a = kX; a <= kZ; ++a) {
        if ((axes & (1u << a)) == 0)
            continue;
        const size_t i = static_cast<size_t>(a);
        const double from = std::clamp(position_[i] - origin_[i], 0.0, kVolume[i]);
        step.seconds += from / kHomingSpeed[i] + kHomingBump / kHomingSpeed[i] * 3.0;
        position_[i] = 0.0;
        origin_[i] = 0.0;
    }
    planner_.add(step);
}

} // namespace korvosim

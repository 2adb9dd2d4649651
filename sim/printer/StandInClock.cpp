// Simulated time for the stand-in printer.
#include "printer/StandInClock.h"

#include <algorithm>
#include <cmath>

namespace korvosim {

namespace {
// Far enough for any wait, near enough that time_point arithmetic cannot overflow.
constexpr double kLongestSpan = 24.0 * 3600.0;
} // namespace

// An invalid or non-positive speed is ignored and the member's default is kept.
StandInClock::StandInClock(double speed) : realBase_(RealClock::now()) {
    if (std::isfinite(speed) && speed > 0)
        speed_ = speed;
}

// For example, with simBase_ 10, speed 2 and 3 real seconds since realBase_, the result is 16
// simulated seconds.
double StandInClock::simAtLocked(RealClock::time_point real) const {
    return simBase_ + std::chrono::duration<double>(real - realBase_).count() * speed_;
}

double StandInClock::now() const {
    std::lock_guard<std::mutex> lock(m_);
    return simAtLocked(RealClock::now());
}

double StandInClock::speed() const {
    std::lock_guard<std::mutex> lock(m_);
    return speed_;
}

// The clock is rebased at the current moment so that simulated time continues without a jump when
// the rate changes.
void StandInClock::setSpeed(double speed) {
    if (!std::isfinite(speed) || speed <= 0)
        return;
    std::lock_guard<std::mutex> lock(m_);
    const RealClock::time_point real = RealClock::now();
    simBase_ = simAtLocked(real);
    realBase_ = real;
    speed_ = speed;
}

// The max stops the clock from ever going backwards: a target already passed only rebases it.
void StandInClock::advanceTo(double seconds) {
    if (!std::isfinite(seconds))
        return;
    std::lock_guard<std::mutex> lock(m_);
    const RealClock::time_point real = RealClock::now();
    simBase_ = std::max(seconds, simAtLocked(real));
    realBase_ = real;
}

// A moment already past clamps to 0 and maps to realBase_, which is in the past, so it is due at
// once.
StandInClock::RealClock::time_point StandInClock::realTimeAt(double seconds) const {
    std::lock_guard<std::mutex> lock(m_);
    const double realSeconds = std::clamp((seconds - simBase_) / speed_, 0.0, kLongestSpan);
    // Rounded up, so that work due at `seconds` never runs a hair early and finds nothing due yet.
    return realBase_ + std::chrono::duration_cast<RealClock::duration>(std::chrono::duration<double>(realSeconds) +
                                                                       std::chrono::microseconds(1));
}

// This converts a simulated duration to a real one. For example, 10 s at speed 4 gives 2.5 s, and
// negative spans become 0.
StandInClock::RealClock::duration StandInClock::realSpan(double seconds) const {
    std::lock_guard<std::mutex> lock(m_);
    const double realSeconds = std::clamp(seconds / speed_, 0.0, kLongestSpan);
    return std::chrono::duration_cast<RealClock::duration>(std::chrono::duration<double>(realSeconds));
}

} // namespace korvosim

// The stand-in printer's clock: simulated time that runs at a settable multiple of real time.
#pragma once

#include <chrono>
#include <mutex>

namespace korvosim {

// Simulated time is counted in seconds since the clock was made. Changing the speed changes only the
// rate from then on, so simulated time never jumps (only advanceTo moves it on, never back); timed work
// scheduled at the old rate is simply rescheduled by its owner.
class StandInClock {
public:
    using RealClock = std::chrono::steady_clock;

    explicit StandInClock(double speed);

    double now() const;
    double speed() const;
    // Non-positive or non-finite factors are ignored.
    void setSpeed(double speed);
    // Moves simulated time on to `seconds` at once, as if that much more had passed (never back).
    void advanceTo(double seconds);
    // When simulated time reaches `seconds` at the current speed (a past moment when it already has).
    RealClock::time_point realTimeAt(double seconds) const;
    // A simulated span as real time at the current speed.
    RealClock::duration realSpan(double seconds) const;

private:
    double simAtLocked(RealClock::time_point real) const;

    mutable std::mutex m_;
    RealClock::time_point realBase_;
    double simBase_ = 0.0;
    double speed_ = 1.0;
};

} // namespace korvosim

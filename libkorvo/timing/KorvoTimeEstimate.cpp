// The live time-left estimate: the plan's remainder at the printer's measured pace, or a straight line.
#include "korvo/KorvoTimeEstimate.h"

#include <algorithm>
#include <cmath>
#include <utility>

namespace {

// How much planned time must be measured before the measured pace counts as much as the prior of 1,
// as a share of the plan (within the bounds below): small, since a print is already judged by the time
// the owner looks twice, yet enough to ride out one late status report.
constexpr double kTrustShare = 0.01;
constexpr double kTrustMin = 2.0;
constexpr double kTrustMax = 60.0;
// Older measurements fade with the planned time printed since, over this share of the plan: a changed
// speed shows through, while the slicer's own errors between parts of the file still average out.
constexpr double kMemoryShare = 0.3;
// A step that takes this many times its planned time at the pace so far, and this many seconds more,
// is a wait rather than slowness.
constexpr double kStallFactor = 3.0;
constexpr double kStallSeconds = 30.0;
// Only against nonsense: a pace is printer seconds per planned second, and the printer's clock may run
// at any speed against the host's (a stand-in sped up, the owner's speed knob).
constexpr double kMinPace = 1e-4;
constexpr double kMaxPace = 1e4;

} // namespace

KorvoTimeEstimate::KorvoTimeEstimate(KorvoPrintPlan plan) : plan_(std::move(plan)) {
    Restart();
}

bool KorvoTimeEstimate::HasPlan() const {
    return plan_.IsValid();
}

const KorvoPrintPlan& KorvoTimeEstimate::Plan() const {
    return plan_;
}

void KorvoTimeEstimate::Restart() {
    started_ = false;
    startPercent_ = 0.0;
    measuring_ = false;
    lastPlanned_ = 0.0;
    lastElapsed_ = 0.0;
    lastPercent_ = 0.0;
    planSum_ = 0.0;
    realSum_ = 0.0;
    measuredPlan_ = 0.0;
    pace_ = 1.0;
    secondsLeft_ = -1.0;
}

double KorvoTimeEstimate::Update(double percent, double elapsedSeconds) {
    if (!std::isfinite(percent) || !std::isfinite(elapsedSeconds))
        return secondsLeft_;
    percent = std::clamp(percent, 0.0, 100.0);
    if (!started_) {
        started_ = true;
        startPercent_ = percent;
        lastPercent_ = percent;
        lastElapsed_ = elapsedSeconds;
    }
    if (!HasPlan()) {
        const double done = percent - startPercent_;
        if (done != 0.0) {
            // Whole milliseconds per percent first, as the printer's tools have always shown it.
            const long long perPercent = std::llround(elapsedSeconds * 1000.0) * 1000 / std::llround(done * 1000.0);
            secondsLeft_ = double(perPercent) * (100.0 - percent) / 1000.0;
        }
        return secondsLeft_;
    }

    const double total = plan_.TotalSeconds();
    const double planned = plan_.SecondsAtPercent(percent);
    if (percent != lastPercent_) {
        if (!measuring_) {
            // Progress moved for the first time: the pace is measured from here, so that whatever the
            // printer did before its first percent (heating, homing) is not taken for slowness.
            measuring_ = true;
            lastPlanned_ = planned;
            lastElapsed_ = elapsedSeconds;
        } else if (planned > lastPlanned_) {
            const double dp = planned - lastPlanned_;
            const double dr = std::max(0.0, elapsedSeconds - lastElapsed_);
            // Far longer than the plan and the pace so far allow: the printer waited for something the
            // file does not say (a heater, a cold bed). Such a wait is over and says nothing about the
            // pace of what is left.
            const bool stalled = dr > kStallFactor * std::max(1.0, pace_) * dp + kStallSeconds;
            // And the other way round: a wait the file plans that the printer did not make (it heated
            // before the build, while calibrating) says nothing about its pace either.
            const bool skipped = dp > kStallFactor * std::max(1.0, 1.0 / pace_) * dr + kStallSeconds;
            if (!stalled && !skipped) {
                const double fade = std::exp(-dp / std::max(1.0, kMemoryShare * total));
                planSum_ = planSum_ * fade + dp;
                realSum_ = realSum_ * fade + dr;
                measuredPlan_ += dp;
            }
            lastPlanned_ = planned;
            lastElapsed_ = elapsedSeconds;
        } else if (planned < lastPlanned_) {
            // Progress went back (a restarted count): measure again from here.
            lastPlanned_ = planned;
            lastElapsed_ = elapsedSeconds;
        }
        // Progress that moved through a stretch with no planned time keeps the earlier mark, so the
        // real time spent there still counts with the next planned time.
        lastPercent_ = percent;
    }
    const double measured = planSum_ > 0.0 ? realSum_ / planSum_ : 1.0;
    const double trust = std::clamp(kTrustShare * total, kTrustMin, kTrustMax);
    const double weight = measuredPlan_ / (measuredPlan_ + trust);
    // Blended on a log scale, so that a pace far from the prior (a printer clock that runs many times
    // faster than the plan's) comes through as readily as one near it.
    pace_ = std::clamp(std::exp(weight * std::log(std::clamp(measured, kMinPace, kMaxPace))), kMinPace, kMaxPace);
    secondsLeft_ = std::max(0.0, total - planned) * pace_;
    return secondsLeft_;
}

double KorvoTimeEstimate::Join(double percent, double elapsedSeconds) {
    Restart();
    if (!std::isfinite(percent) || !std::isfinite(elapsedSeconds))
        return secondsLeft_;
    percent = std::clamp(percent, 0.0, 100.0);
    started_ = true;
    startPercent_ = 0.0;
    lastPercent_ = percent;
    lastElapsed_ = elapsedSeconds;
    return Update(percent, elapsedSeconds);
}

double KorvoTimeEstimate::SecondsLeft() const {
    return secondsLeft_;
}

double KorvoTimeEstimate::Pace() const {
    return HasPlan() ? pace_ : 1.0;
}

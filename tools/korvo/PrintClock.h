// How long a print has been building and how long it still needs: the build time less the pauses,
// against the job file's plan when there is one, otherwise extrapolated linearly from the progress made
// since the build started. The library's estimate, as in the desktop program, so both show the same
// time left.
#pragma once

#include "StatusView.h"

#include "korvo/KorvoTimeEstimate.h"

#include <chrono>
#include <cstdint>
#include <string>

class PrintClock {
public:
    using Clock = std::chrono::steady_clock;

    // The planned timing of the job followed (an invalid plan: the linear estimate).
    void setPlan(KorvoPrintPlan plan);
    // One status report, taken at now.
    void onReport(StatusView::State state, int progress, Clock::time_point now);

    bool started() const;
    // Since the build started, pauses included; zero before.
    std::chrono::milliseconds elapsed(Clock::time_point now) const;
    // The estimate in milliseconds; -1 while there is none (not building; without a plan, no progress
    // since the build started). Without a plan, progress that went backwards gives a negative
    // estimate, as in the program.
    int64_t remainingMs() const;

    // "elapsed 1:02  left 3:04" for people ("left --:--" without an estimate).
    std::string describe(Clock::time_point now) const;
    // "1:02:03", or "2:03" under an hour.
    static std::string format(std::chrono::milliseconds duration);

private:
    void stateChanged(StatusView::State state, StatusView::State old, int progress, Clock::time_point now);
    void estimate(int progress, Clock::time_point now);

    bool seenAny_ = false;
    StatusView::State state_ = StatusView::State::Unknown;
    int progress_ = -1;
    bool started_ = false;
    Clock::time_point buildStart_;
    bool pauseStarted_ = false;
    Clock::time_point pauseStart_;
    int64_t pausedMs_ = 0;
    int64_t remainingMs_ = -1;
    KorvoTimeEstimate estimate_;
};

// Build time and time left of a followed print.
#include "PrintClock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace {

using State = StatusView::State;

bool isPause(State state) {
    return state == State::Pausing || state == State::Paused || state == State::Unpaused;
}

int64_t millisecondsBetween(PrintClock::Clock::time_point from, PrintClock::Clock::time_point to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

} // namespace

void PrintClock::setPlan(KorvoPrintPlan plan) {
    estimate_ = KorvoTimeEstimate(std::move(plan));
}

void PrintClock::onReport(State state, int progress, Clock::time_point now) {
    const State old = state_;
    const bool changed = !seenAny_ || state != old;
    seenAny_ = true;
    state_ = state;
    if (changed)
        stateChanged(state, old, progress, now);
    // Progress counts only while building, and only when it moved: the printer repeats it in every
    // report, and an estimate taken again at the same progress would drift with the clock.
    const bool moved = progress != progress_;
    progress_ = progress;
    if (state != State::Building || !moved)
        return;
    estimate(progress, now);
}

void PrintClock::estimate(int progress, Clock::time_point now) {
    const int64_t elapsed = millisecondsBetween(buildStart_, now) - pausedMs_;
    const double left = estimate_.Update(progress, static_cast<double>(elapsed) / 1000.0);
    remainingMs_ = left == -1.0 ? -1 : std::llround(left * 1000.0);
}

void PrintClock::stateChanged(State state, State old, int progress, Clock::time_point now) {
    if (isPause(state)) {
        if (old == State::Building) {
            pauseStarted_ = true;
            pauseStart_ = now;
        }
        return;
    }
    if (state != State::Building) {
        remainingMs_ = -1;
        return;
    }
    if (isPause(old)) {
        if (pauseStarted_)
            pausedMs_ += millisecondsBetween(pauseStart_, now);
        return;
    }
    remainingMs_ = -1;
    pausedMs_ = 0;
    started_ = true;
    buildStart_ = now;
    estimate_.Restart();
    // With a plan there is a time left from the first report; without, the first call only marks the
    // start.
    estimate(progress, now);
}

bool PrintClock::started() const {
    return started_;
}

std::chrono::milliseconds PrintClock::elapsed(Clock::time_point now) const {
    if (!started_)
        return std::chrono::milliseconds(0);
    return std::chrono::milliseconds(millisecondsBetween(buildStart_, now));
}

int64_t PrintClock::remainingMs() const {
    return remainingMs_;
}

std::string PrintClock::describe(Clock::time_point now) const {
    const std::string left = remainingMs_ < 0 ? std::string("--:--") : format(std::chrono::milliseconds(remainingMs_));
    return "elapsed " + format(elapsed(now)) + "  left " + left;
}

std::string PrintClock::format(std::chrono::milliseconds duration) {
    const long long total = std::max<long long>(0, duration.count() / 1000);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    return text;
}

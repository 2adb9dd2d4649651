// Build time and time left of a followed print.
#include "PrintClock.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

void PrintClock::setPlan(KorvoPrintPlan plan) {
    clock_.SetPlan(std::move(plan));
}

// The library clock gets steady_clock time as seconds since that clock's epoch, where only
// differences mean anything. started_ latches: once any report shows a build phase it stays true,
// even after the phase returns to NoBuild.
void PrintClock::onReport(const KorvoJobInterface::StatusMsg& status, Clock::time_point now) {
    clock_.Update(status, std::chrono::duration<double>(now.time_since_epoch()).count());
    started_ = started_ || clock_.Phase() != KorvoBuildClock::NoBuild;
}

bool PrintClock::started() const {
    return started_;
}

std::chrono::milliseconds PrintClock::elapsed() const {
    // Rounded to the nearest millisecond.
    return std::chrono::milliseconds(std::llround(clock_.ElapsedSeconds() * 1000.0));
}

int64_t PrintClock::remainingMs() const {
    const double left = clock_.SecondsLeft();
    // -1.0 is the only value read as "no estimate". Other negatives pass through, e.g. 2.5 s left
    // gives 2500 and -2.5 s gives -2500.
    return left == -1.0 ? -1 : std::llround(left * 1000.0);
}

std::string PrintClock::describe() const {
    const int64_t left = remainingMs();
    // Any negative estimate is shown as "--:--", including one from progress that went backwards.
    const std::string shown = left < 0 ? std::string("--:--") : format(std::chrono::milliseconds(left));
    return "elapsed " + format(elapsed()) + "  left " + shown;
}

std::string PrintClock::format(std::chrono::milliseconds duration) {
    // Truncates to whole seconds, and negatives show as zero. For example, 3723400 ms gives 3723
    // s, shown as "1:02:03", and 123999 ms gives 123 s, shown as "2:03".
    const long long total = std::max<long long>(0, duration.count() / 1000);
    char text[32];
    if (total >= 3600)
        std::snprintf(text, sizeof text, "%lld:%02lld:%02lld", total / 3600, total / 60 % 60, total % 60);
    else
        std::snprintf(text, sizeof text, "%lld:%02lld", total / 60, total % 60);
    return text;
}

// How long a print has been building and how long it still needs, on the printer's own clock: the library's
// build clock and estimate (against the job file's plan when there is one, otherwise a straight line from
// the progress), as in the desktop program, so both show the same time left.
#pragma once

#include "korvo/KorvoBuildClock.h"
#include "korvo/KorvoJobInterface.h"

#include <chrono>
#include <cstdint>
#include <string>

class PrintClock {
public:
    using Clock = std::chrono::steady_clock;

    // The planned timing of the job followed (an invalid plan: the linear estimate).
    void setPlan(KorvoPrintPlan plan);
    // One status report, received at now. The host's time stands in only for a printer that reports no
    // elapsed time.
    void onReport(const KorvoJobInterface::StatusMsg& status, Clock::time_point now);

    bool started() const;
    // The job's time so far as the printer counts it, holds included; zero before a build.
    std::chrono::milliseconds elapsed() const;
    // The estimate in milliseconds of the printer's clock; -1 while there is none (not building or held;
    // without a plan, no progress since the build started). Without a plan, progress that went backwards
    // gives a negative estimate, as in the program.
    int64_t remainingMs() const;

    // "elapsed 1:02  left 3:04" for people ("left --:--" without an estimate).
    std::string describe() const;
    // "1:02:03", or "2:03" under an hour.
    static std::string format(std::chrono::milliseconds duration);

private:
    bool started_ = false;
    KorvoBuildClock clock_;
};

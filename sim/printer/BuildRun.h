// A print job as the stand-in printer builds it: the file's lines carried out one after the other in
// build time, and how much of the file has been taken in.
#pragma once

#include "printer/GcodeMotion.h"
#include "printer/HeaterModel.h"
#include "printer/PrintStep.h"

#include <cstdint>
#include <deque>
#include <functional>
#include <optional>
#include <string>

namespace korvosim {

// Build time counts the seconds the printer has been building (pauses left out), from 0 at the start of
// the build. A line is taken in when the printer starts carrying it out, so the progress is the percent of
// the file's bytes up to the line at work, as printers printing from storage count it. The file is read
// a line at a time as the build gets to it. Not thread-safe.
class BuildRun {
public:
    // A heater wait is over within this of the target (°C).
    static constexpr double kHeaterBand = 2.0;
    // And gives up after this long (s), as a controller that never gets there would.
    static constexpr double kLongestHeaterWait = 900.0;

    struct Heaters {
        HeaterModel& hotend;
        HeaterModel& bed;
        // The simulated moment of a moment in build time, at which the heaters are set or read.
        std::function<double(double buildTime)> simulatedAt;
    };

    BuildRun(std::string file, double speedFactor);

    // Percent of the file taken in (100 for an empty file).
    int percent() const;
    uint64_t consumed() const { return consumed_; }
    bool finished() const { return finished_; }
    // The next moment in build time at which the percent changes, a heater is set or waited for, or the
    // build ends: whatever the printer must act on. Nothing once the build is over.
    std::optional<double> nextEvent();
    // Carries out every line whose turn has come by `buildTime`.
    void advance(double buildTime, const Heaters& heaters);

private:
    // Whether step `index` (0 the front) exists, reading more of the file if need be.
    bool ensure(size_t index);
    void start(PrintStep& step, double at, const Heaters& heaters);
    int percentAt(uint64_t offset) const;

    std::string file_;
    uint64_t read_ = 0; // offset of the first line not yet given to the interpreter
    bool endOfFile_ = false;
    GcodeMotion motion_;
    std::deque<PrintStep> steps_;
    double frontStart_ = 0.0;   // build time at which the front step starts
    bool frontStarted_ = false; // and whether it has
    uint64_t consumed_ = 0;
    bool finished_ = false;
    std::optional<double> next_; // nextEvent's answer until the run moves on
};

} // namespace korvosim

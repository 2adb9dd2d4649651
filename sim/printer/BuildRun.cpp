// The stand-in printer's build of a job, line by line.
#include "printer/BuildRun.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace korvosim {

namespace {
// Build times compared across a conversion to simulated time and back may differ in the last bits.
constexpr double kSlack = 1e-6;
} // namespace

BuildRun::BuildRun(std::string file, double speedFactor) : file_(std::move(file)), motion_(speedFactor) {}

// Integer division rounds down, so 100 appears only once the offset reaches the file size; for
// example, offset 150 of a 400-byte file gives 37.
int BuildRun::percentAt(uint64_t offset) const {
    if (file_.empty())
        return 100;
    return static_cast<int>(offset * 100 / file_.size());
}

int BuildRun::percent() const {
    return percentAt(consumed_);
}

// Fills steps_ from the interpreter's ready queue, feeding it one more line whenever that queue
// runs dry; at the end of the file it calls finish once so held steps come out, and reports false
// only when nothing more can come.
bool BuildRun::ensure(size_t index) {
    std::deque<PrintStep>& ready = motion_.ready();
    while (steps_.size() <= index) {
        if (!ready.empty()) {
            steps_.push_back(ready.front());
            ready.pop_front();
            continue;
        }
        if (endOfFile_)
            return false;
        if (read_ >= file_.size()) {
            endOfFile_ = true;
            motion_.finish();
            continue;
        }
        const char* begin = file_.data() + read_;
        const size_t left = file_.size() - read_;
        const void* newline = std::memchr(begin, '\n', left);
        const size_t length = newline ? static_cast<size_t>(static_cast<const char*>(newline) - begin) : left;
        // The newline is skipped, and a last line without one takes the rest of the file; read_ is
        // handed on as the offset the resulting steps end at.
        read_ += length + (newline ? 1 : 0);
        motion_.feed(std::string_view(begin, length), read_);
    }
    return true;
}

std::optional<double> BuildRun::nextEvent() {
    if (finished_)
        return std::nullopt;
    if (next_)
        return next_;
    // A started front step ends at frontStart_ plus its duration, so the walk begins there from
    // step 1; otherwise it begins at the front's own start.
    double at = frontStart_;
    size_t i = 0;
    uint64_t consumed = consumed_;
    if (frontStarted_) {
        at += steps_.front().seconds;
        i = 1;
    }
    for (;; ++i) {
        if (!ensure(i))
            break; // the end of the build
        const PrintStep& step = steps_[i];
        const bool heater = step.kind == PrintStep::Kind::HotendTarget || step.kind == PrintStep::Kind::HotendWait ||
                            step.kind == PrintStep::Kind::BedTarget || step.kind == PrintStep::Kind::BedWait;
        // A heater step, or one that moves the percent, stops the walk at its start; for example,
        // with 400 bytes and 100 consumed (25%), a step ending at 103 is summed, while one ending
        // at 104 (26%) stops it.
        if (heater || percentAt(step.end) != percentAt(consumed))
            break;
        consumed = step.end;
        at += step.seconds;
    }
    // Cached until advance moves the run on and resets it.
    next_ = at;
    return next_;
}

// Each front step passes through two phases: it is started once its start time has come, then
// popped once its whole duration fits by buildTime; kSlack absorbs rounding, and the loop returns
// as soon as the next phase lies ahead.
void BuildRun::advance(double buildTime, const Heaters& heaters) {
    while (!finished_) {
        if (!frontStarted_) {
            if (!ensure(0)) {
                finished_ = true;
                next_.reset();
                return;
            }
            if (frontStart_ > buildTime + kSlack)
                return;
            PrintStep& step = steps_.front();
            // Bytes are counted as taken in when the step starts, so progress includes the line at
            // work.
            consumed_ = step.end;
            start(step, frontStart_, heaters);
            frontStarted_ = true;
            next_.reset();
        }
        const PrintStep& step = steps_.front();
        if (frontStart_ + step.seconds > buildTime + kSlack)
            return;
        frontStart_ += step.seconds;
        steps_.pop_front();
        frontStarted_ = false;
        next_.reset();
    }
}

// Only the four heater kinds act; a value of 0 turns the heater off, a positive value heats to it,
// and a negative one leaves the target as it was.
void BuildRun::start(PrintStep& step, double buildTime, const Heaters& heaters) {
    const bool hotend = step.kind == PrintStep::Kind::HotendTarget || step.kind == PrintStep::Kind::HotendWait;
    const bool wait = step.kind == PrintStep::Kind::HotendWait || step.kind == PrintStep::Kind::BedWait;
    if (!hotend && !wait && step.kind != PrintStep::Kind::BedTarget)
        return;
    HeaterModel& heater = hotend ? heaters.hotend : heaters.bed;
    const double at = heaters.simulatedAt(buildTime);
    if (step.value == 0.0)
        heater.turnOff(at);
    else if (step.value > 0.0)
        heater.heatTo(at, step.value);
    if (!wait || !heater.isOn())
        return;
    // Waiting to heat up, or also to cool down when the file asks for that.
    const double now = heater.temperature(at);
    // Without coolingToo, a heater already at or above target minus the band (198 for a target of
    // 200) keeps the step's own duration.
    if (!step.coolingToo && now >= heater.target() - kHeaterBand)
        return;
    const std::optional<double> reached = heater.reachesTargetAt(at, kHeaterBand);
    // A wait step's duration is rewritten to the time until the heater is within the band, capped
    // at kLongestHeaterWait, which is also used when no reach time is given; advance reads the
    // duration only after this call.
    step.seconds = std::clamp(reached.value_or(at + kLongestHeaterWait) - at, 0.0, kLongestHeaterWait);
}

} // namespace korvosim

// The build clock: running and held time on the printer's clock, joining builds under way, the time left.
#include "korvo/KorvoBuildClock.h"

#include "korvo/KorvoTimeEstimate.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace {

constexpr size_t kStatePrefix = 6;

struct StateWord {
    const char* word;
    KorvoBuildClock::Activity_t activity;
};

// The firmware's states. Pausing and resuming take a moment in which the printer does not build.
const StateWord kStates[] = {
    {"BUILDING", KorvoBuildClock::Building},
    {"EXEC_PAUSE_CMD", KorvoBuildClock::Holding},
    {"PAUSED", KorvoBuildClock::Holding},
    {"UNPAUSED", KorvoBuildClock::Holding},
    {"FILAMENT_OUT", KorvoBuildClock::Holding},
    {"LOADFIL_HEATING", KorvoBuildClock::Aside},
    {"LOADFIL_EXTRUDING", KorvoBuildClock::Aside},
    {"REMFIL_HEATING", KorvoBuildClock::Aside},
    {"REMFIL_RETRACTING", KorvoBuildClock::Aside},
    {"HOMING_INIT", KorvoBuildClock::Aside},
    {"HOMING_HEATING", KorvoBuildClock::Aside},
    {"HOMING_COOLING", KorvoBuildClock::Aside},
    {"HOMING_XY", KorvoBuildClock::Aside},
    {"HOMING_Z_ROUGH", KorvoBuildClock::Aside},
    {"HOMING_Z_FINE", KorvoBuildClock::Aside},
    {"HOMING_COMPLETE", KorvoBuildClock::Aside},
    {"IDLE", KorvoBuildClock::NoJob},
    {"PRE_INIT", KorvoBuildClock::NoJob},
    {"INIT_MECH", KorvoBuildClock::NoJob},
    {"FILE_RX", KorvoBuildClock::NoJob},
    {"JOB_QUEUED", KorvoBuildClock::NoJob},
    {"JOB_PREP", KorvoBuildClock::NoJob},
};

} // namespace

struct KorvoBuildClock::Impl {
    KorvoPrintPlan nextPlan;
    KorvoTimeEstimate estimate;

    bool seenAny = false;
    Phase_t phase = NoBuild;
    bool joined = false;
    int progress = -1;
    std::string jobId;
    // The previous report's times.
    int32_t lastPrinter = 0;
    double lastHost = 0.0;
    // Whether the printer has reported the build's elapsed time: then the host's clock never stands in
    // for it, not even for a report without it (the one that ends the job, say).
    bool printerKeepsTime = false;

    double elapsed = 0.0;
    double build = 0.0;
    double held = 0.0;
    double secondsLeft = -1.0;
};

namespace {

// Free functions rather than members: members of the record would be exported with the class.
void startBuild(KorvoBuildClock::Impl& d, const KorvoBuildClock::Report_t& report) {
    KorvoTimeEstimate& estimate = d.estimate;
    estimate = KorvoTimeEstimate(d.nextPlan);
    d.held = 0.0;
    d.progress = report.progress;
    d.jobId = report.jobId;
    d.elapsed = report.printerElapsed > 0 ? double(report.printerElapsed) : 0.0;
    d.printerKeepsTime = report.printerElapsed > 0;
    // Progress already made with the printer's time for it: the build is joined where it stands, as if it
    // had been followed from 0 % at 0 s. A printer that keeps no time gives nothing to join from, so its
    // build is followed from here.
    d.joined = report.progress > 0 && report.printerElapsed > 0;
    d.build = d.joined ? d.elapsed : 0.0;
    d.phase = report.activity == KorvoBuildClock::Building ? KorvoBuildClock::Running : KorvoBuildClock::Held;
    d.secondsLeft = d.joined ? estimate.Join(report.progress, d.build) : estimate.Update(report.progress, d.build);
}

void estimateAt(KorvoBuildClock::Impl& d, int percent) {
    d.progress = percent;
    d.secondsLeft = d.estimate.Update(percent, d.build);
}

} // namespace

KorvoBuildClock::Activity_t KorvoBuildClock::ActivityOf(const std::string& state) {
    if (state.size() <= kStatePrefix)
        return UnknownActivity;
    const char* word = state.c_str() + kStatePrefix;
    for (const StateWord& known : kStates)
        if (std::strcmp(word, known.word) == 0)
            return known.activity;
    return UnknownActivity;
}

KorvoBuildClock::KorvoBuildClock(KorvoPrintPlan plan) : d_(new Impl) {
    d_->nextPlan = std::move(plan);
}

KorvoBuildClock::~KorvoBuildClock() = default;
KorvoBuildClock::KorvoBuildClock(KorvoBuildClock&& other) noexcept = default;
KorvoBuildClock& KorvoBuildClock::operator=(KorvoBuildClock&& other) noexcept = default;

void KorvoBuildClock::SetPlan(KorvoPrintPlan plan) {
    d_->nextPlan = std::move(plan);
    Impl& d = *d_;
    // A plan that was read more slowly than the upload and the start: taken over where the build stands.
    if (d.phase != NoBuild && !d.estimate.HasPlan() && d.nextPlan.IsValid()) {
        d.estimate = KorvoTimeEstimate(d.nextPlan);
        d.secondsLeft = d.estimate.Update(std::max(0, d.progress), d.build);
    }
}

bool KorvoBuildClock::UsesPlan() const {
    return d_->phase != NoBuild ? d_->estimate.HasPlan() : d_->nextPlan.IsValid();
}

void KorvoBuildClock::Update(const KorvoJobInterface::StatusMsg& status, double hostSeconds) {
    Report_t report;
    report.activity = ActivityOf(status.state);
    report.progress = status.progress;
    report.printerElapsed = status.time_elapsed;
    report.jobId = status.job_id;
    Update(report, hostSeconds);
}

void KorvoBuildClock::Update(const Report_t& report, double hostSeconds) {
    Impl& d = *d_;
    const bool first = !d.seenAny;
    const bool printerTimed = report.printerElapsed > 0 && d.lastPrinter > 0;

    if (d.phase != NoBuild) {
        // Another job than the one followed: the printer's count of its time started again, or its id
        // changed. The build followed is over, and the one now reported is joined below.
        const bool otherJob = (printerTimed && report.printerElapsed + 1 < d.lastPrinter) ||
                              (!report.jobId.empty() && !d.jobId.empty() && report.jobId != d.jobId);
        if (otherJob) {
            d.phase = NoBuild;
            d.secondsLeft = -1.0;
        } else {
            // The time since the last report passed in the state that report gave.
            double step = 0.0;
            if (printerTimed)
                step = double(report.printerElapsed - d.lastPrinter);
            else if (!d.printerKeepsTime && std::isfinite(hostSeconds))
                step = hostSeconds - d.lastHost;
            step = std::isfinite(step) ? std::max(0.0, step) : 0.0;
            if (d.phase == Running)
                d.build += step;
            else
                d.held += step;
            if (report.printerElapsed > 0)
                d.elapsed = std::max(d.elapsed, double(report.printerElapsed));
            else
                d.elapsed += step;
            if (d.jobId.empty())
                d.jobId = report.jobId;
            d.printerKeepsTime = d.printerKeepsTime || report.printerElapsed > 0;
        }
    }
    d.seenAny = true;
    d.lastPrinter = report.printerElapsed;
    if (std::isfinite(hostSeconds))
        d.lastHost = hostSeconds;

    const Activity_t activity = report.activity;
    if (d.phase == NoBuild) {
        // A build starts, or one under way is seen for the first time (a hold with progress made).
        const bool heldUnderWay =
            (activity == Holding || activity == Aside) && report.progress > 0 && (first || report.printerElapsed > 0);
        if (activity == Building || heldUnderWay)
            startBuild(d, report);
        return;
    }
    switch (activity) {
    case Building:
        if (d.phase != Running) {
            d.phase = Running;
            // The estimate stood still during the hold; progress reported meanwhile counts from here.
            if (report.progress != d.progress)
                estimateAt(d, report.progress);
        } else if (report.progress != d.progress) {
            // Only when it moved: the printer repeats its progress in every report, and an estimate taken
            // again at the same progress would drift with the clock.
            estimateAt(d, report.progress);
        }
        return;
    case Holding:
    case Aside:
        d.phase = Held;
        return;
    case NoJob:
        d.phase = NoBuild;
        d.secondsLeft = -1.0;
        return;
    case UnknownActivity:
        return;
    }
}

void KorvoBuildClock::Reset() {
    KorvoPrintPlan plan = std::move(d_->nextPlan);
    d_.reset(new Impl);
    d_->nextPlan = std::move(plan);
}

KorvoBuildClock::Phase_t KorvoBuildClock::Phase() const {
    return d_->phase;
}

bool KorvoBuildClock::Joined() const {
    return d_->phase != NoBuild && d_->joined;
}

double KorvoBuildClock::ElapsedSeconds() const {
    return d_->elapsed;
}

double KorvoBuildClock::BuildSeconds() const {
    return d_->build;
}

double KorvoBuildClock::HeldSeconds() const {
    return d_->held;
}

double KorvoBuildClock::SecondsLeft() const {
    return d_->secondsLeft;
}

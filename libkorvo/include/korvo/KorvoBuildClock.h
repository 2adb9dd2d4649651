// The build under way on one printer, timed by the printer's own clock: building, held, resumed, and the time left.
#pragma once

#include "korvo/KorvoExport.h"
#include "korvo/KorvoJobInterface.h"
#include "korvo/KorvoPrintPlan.h"

#include <cstdint>
#include <memory>
#include <string>

// Fed every status report of one printer, in order. Time is what the printer reports as the job's elapsed
// time (time_elapsed), so that the elapsed time, the time left and the end agree with each other and hold
// when the host sleeps, lags or reads the reports late, and on a printer whose clock runs at another speed.
// Only while the printer reports no elapsed time does the host's monotonic time given with each report
// stand in for it.
//
// Between two reports the time counts for the state of the first one: building time while the printer
// builds, held time while it holds the job without building (pausing, paused, resuming, out of filament,
// and loading or calibrating meanwhile). The build time leaves the held time out, never goes back and
// never drops after a hold; the estimate (KorvoTimeEstimate) runs on it.
//
// A build is seen from its start when its first report has progress 0. A build whose first report shows
// progress already made (the program started, or the printer was plugged in, mid-print) is joined where
// it stands: its build time starts at the printer's elapsed time, and there is a time left at once.
//
// Not thread-safe.
class KORVO_EXPORT KorvoBuildClock {
public:
    enum Phase_t {
        NoBuild = 0,
        Running = 1, // building
        Held = 2,    // the job is held without building
    };

    // What a printer state means for a build; states are the firmware's words after their six-character
    // prefix ("PRNST_BUILDING").
    enum Activity_t {
        UnknownActivity = 0, // a state this library does not know: the phase stays as it was
        Building = 1,
        Holding = 2, // pausing, paused, resuming, out of filament
        Aside = 3,   // loading, unloading, calibrating: a hold during a build, nothing otherwise
        NoJob = 4,   // idle, starting up, taking or preparing a job: no build under way
    };
    static Activity_t ActivityOf(const std::string& state);

    // The printer's facts that time a build.
    struct Report_t {
        Activity_t activity = UnknownActivity;
        int progress = 0;           // percent of the job file
        int32_t printerElapsed = 0; // the job's seconds as the printer counts them; 0 when it does not say
        std::string jobId;          // empty when the printer does not say
    };

    explicit KorvoBuildClock(KorvoPrintPlan plan = KorvoPrintPlan());
    ~KorvoBuildClock();
    KorvoBuildClock(KorvoBuildClock&& other) noexcept;
    KorvoBuildClock& operator=(KorvoBuildClock&& other) noexcept;
    KorvoBuildClock(const KorvoBuildClock&) = delete;
    KorvoBuildClock& operator=(const KorvoBuildClock&) = delete;

    // The plan of the next build (an invalid plan: the straight line). A build under way without a plan
    // takes it from here on; one that follows a plan keeps its own to the end.
    void SetPlan(KorvoPrintPlan plan);
    // Whether the build under way (or else the next one) is estimated by a plan.
    bool UsesPlan() const;

    // One report. hostSeconds: any monotonic host clock in seconds, used only while the printer reports no
    // elapsed time.
    void Update(const KorvoJobInterface::StatusMsg& status, double hostSeconds);
    void Update(const Report_t& report, double hostSeconds);
    // Forgets the printer: the next report is the first one seen (a printer plugged in again).
    void Reset();

    Phase_t Phase() const;
    // Whether the build under way was joined after it had started.
    bool Joined() const;
    // The job's time so far as the printer counts it (holds included; 0 before a build), kept after the
    // build ends until the next one starts.
    double ElapsedSeconds() const;
    // Of that, the time spent building, and the time the job was held.
    double BuildSeconds() const;
    double HeldSeconds() const;
    // Seconds left, on the printer's clock; -1 while there is no estimate (no build; without a plan, no
    // progress yet since the start).
    double SecondsLeft() const;

    // The clock's record, defined inside the library only.
    struct Impl;

private:
    std::unique_ptr<Impl> d_;
};

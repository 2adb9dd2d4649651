// The time a print still needs, from its progress and the time it has taken so far.
#pragma once

#include "korvo/KorvoExport.h"
#include "korvo/KorvoPrintPlan.h"

// With a plan, the printer's pace is measured as real time over planned time for the part printed
// since progress first moved (so a wait before the first byte, like an unannounced heat-up, does not
// count), with older parts weighing less so that a changed speed shows through. The time left is the
// planned remainder times that pace. Until enough has been measured, the pace is blended with 1: the
// estimate is the plan's own time left from the first report and moves smoothly from there.
//
// Without a valid plan it extrapolates linearly: the time since the build started, per percent of
// progress made since then (in whole milliseconds), times the percent still to go; progress below the
// start gives a negative figure.
//
// Progress is in percent of the file's bytes; elapsed time is the build's time so far with pauses left
// out, in seconds, on whatever clock the printer runs: the pace is a ratio of that clock to the plan's,
// so a printer whose clock runs faster than the host's (or a host that reads its reports late) is
// estimated in the printer's own seconds. Not thread-safe.
class KORVO_EXPORT KorvoTimeEstimate {
public:
    explicit KorvoTimeEstimate(KorvoPrintPlan plan = KorvoPrintPlan());

    bool HasPlan() const;
    const KorvoPrintPlan& Plan() const;

    // Forgets the build followed so far; the next Update starts a new one.
    void Restart();
    // One report. Returns the seconds left, as SecondsLeft.
    double Update(double percent, double elapsedSeconds);
    // Starts over on a build already under way, at this progress after this much build time, as if it had
    // been followed from 0 % at 0 s: the straight line has a time left at once; with a plan the pace is
    // measured from the next percent on. Returns the seconds left.
    double Join(double percent, double elapsedSeconds);
    // Seconds left, or -1 while there is no estimate (linear: no progress yet since the start).
    double SecondsLeft() const;
    // Real seconds per planned second as used for the last estimate (1 without a plan).
    double Pace() const;

private:
    KorvoPrintPlan plan_;
    bool started_;
    double startPercent_;
    bool measuring_;
    double lastPlanned_;
    double lastElapsed_;
    double lastPercent_;
    double planSum_;
    double realSum_;
    double measuredPlan_;
    double pace_;
    double secondsLeft_;
};

// Print events from changes of state, and their push-channel messages.
#include "HostPrintEvents.h"

#include "HostJson.h"

namespace {
using S = HostPrinterState;

// A job is attached in these six states, from Printing through Finishing; Offline, Idle, Busy and
// Error hold none.
bool holds_job(S state)
{
    switch (state) {
    case S::Printing:
    case S::Pausing:
    case S::Paused:
    case S::Resuming:
    case S::Cancelling:
    case S::Finishing:
        return true;
    default:
        return false;
    }
}

// Resuming counts as running and Pausing as paused, so Paused to Resuming reads as a resume and
// Printing to Pausing as a pause.
bool running(S state) { return state == S::Printing || state == S::Resuming; }
bool paused(S state) { return state == S::Pausing || state == S::Paused; }

HostPrintEvent event(const char *type, const HostPrinterInfo &job, const char *reason = "")
{
    HostPrintEvent e;
    e.type = type;
    e.name = job.job_name;
    // A job that did not come through this host has no stored path, so its name is sent as its
    // path.
    e.path = job.job_path.empty() ? job.job_name : job.job_path;
    e.reason = reason;
    e.time = job.print_time;
    return e;
}
} // namespace

std::vector<HostPrintEvent> HostPrintEvents::between(const HostPrinterInfo &before, const HostPrinterInfo &now)
{
    std::vector<HostPrintEvent> events;
    const S was = before.state;
    const S is = now.state;
    // Same state and same job name means nothing to tell, even when progress or path changed.
    if (was == is && before.job_name == now.job_name)
        return events;
    // The job that ends is the one the printer held before; its name may be gone by now.
    const HostPrinterInfo &ended = before.job_name.empty() ? now : before;
    // Cancelling and Finishing are left out because their end was already told when they began:
    // Finishing to Idle yields nothing, and Cancelling has its own branch.
    const bool held = holds_job(was) && was != S::Cancelling && was != S::Finishing;

    // Progress of at least 0.999 counts as done. For example, Printing a.gcode at 0.5 followed by
    // Printing b.gcode gives PrintFailed(a, error) and then PrintStarted(b).
    if (held && holds_job(is) && !before.job_name.empty() && !now.job_name.empty() &&
        before.job_name != now.job_name) {
        // Another job in place of the last one: the last one ended unseen.
        events.push_back(before.progress >= 0.999 ? event("PrintDone", before)
                                                  : event("PrintFailed", before, "error"));
        events.push_back(event("PrintStarted", now));
        return events;
    }
    // From no job to a running or paused one; a job first seen already Finishing or Cancelling
    // starts nothing.
    if (!holds_job(was) && holds_job(is) && is != S::Finishing && is != S::Cancelling) {
        events.push_back(event("PrintStarted", now));
        if (paused(is))
            events.push_back(event("PrintPaused", now));
        return events;
    }
    // At most one branch of this chain fires. Pausing to Paused adds no second PrintPaused, and
    // Resuming to Printing tells nothing.
    if (running(was) && paused(is) && !paused(was))
        events.push_back(event("PrintPaused", now));
    else if (paused(was) && running(is))
        events.push_back(event("PrintResumed", now));
    else if (held && is == S::Finishing)
        events.push_back(event("PrintDone", ended));
    else if (held && is == S::Cancelling)
        events.push_back(event("PrintCancelling", ended));
    else if (was == S::Cancelling && !holds_job(is)) {
        // PrintFailed with reason "cancelled" always goes before PrintCancelled.
        events.push_back(event("PrintFailed", ended, "cancelled"));
        events.push_back(event("PrintCancelled", ended));
    } else if (held && is == S::Error)
        events.push_back(event("PrintFailed", ended, "error"));
    else if (held && !holds_job(is)) {
        // An unknown progress (-1) falls short of 0.999, so a job that vanishes without any
        // progress is reported as failed.
        events.push_back(before.progress >= 0.999 ? event("PrintDone", ended)
                                                  : event("PrintFailed", ended, "error"));
    }
    return events;
}

std::string HostPrintEvents::message(const HostPrintEvent &event)
{
    HostJsonWriter w;
    w.begin_object().key("event").begin_object();
    w.key("type").value(event.type);
    w.key("payload").begin_object();
    w.key("name").value(event.name).key("path").value(event.path).key("origin").value("local");
    if (!event.reason.empty())
        w.key("reason").value(event.reason);
    // For example, PrintDone for a.gcode with time 3600 and no reason gives
    // {"event":{"type":"PrintDone","payload":{"name":"a.gcode","path":"a.gcode","origin":"local","time":3600}}};
    // a negative time is left out.
    if (event.time >= 0 && (event.type == "PrintDone" || event.type == "PrintFailed"))
        w.key("time").value(event.time);
    w.end_object().end_object().end_object();
    return w.text();
}

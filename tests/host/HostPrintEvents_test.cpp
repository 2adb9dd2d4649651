// The print events read from two looks at a printer, and their messages.
#include "HostPrintEvents.h"

#include <gtest/gtest.h>

namespace {
using S = HostPrinterState;

// One look at printer P1. The defaults, an empty job name and progress -1, give a look with no
// job. print_time is fixed at 90, so only state, job and progress differ between the two looks.
HostPrinterInfo look(S state, const std::string &job = {}, double progress = -1)
{
    HostPrinterInfo p;
    p.id = "P1";
    p.state = state;
    p.job_name = job;
    p.progress = progress;
    p.print_time = 90;
    return p;
}

// Flattens each event to type, an optional reason in brackets, then the name. For example, a
// cancelled print becomes "PrintFailed(cancelled):a.gcode", so a whole list compares as one
// vector.
std::vector<std::string> types(const std::vector<HostPrintEvent> &events)
{
    std::vector<std::string> out;
    for (const auto &e : events)
        out.push_back(e.type + (e.reason.empty() ? "" : "(" + e.reason + ")") + ":" + e.name);
    return out;
}

struct Case {
    const char *what;
    HostPrinterInfo before, now;
    std::vector<std::string> events;
};
} // namespace

TEST(HostPrintEventsTest, EachChangeOfStateGivesTheEventsAClientClosesItsJobOn)
{
    // Progress moving or idle turning busy gives no event. When the job vanishes without a
    // finishing state, the last progress decides: 1 gives done and 0.5 gives failed. A different
    // job in place of the last fails the old one before it starts the new one.
    const Case cases[] = {
        {"nothing changed", look(S::Printing, "a.gcode", 0.3), look(S::Printing, "a.gcode", 0.4), {}},
        {"idle to busy is no print", look(S::Idle), look(S::Busy), {}},
        {"a print starts", look(S::Idle), look(S::Printing, "a.gcode", 0), {"PrintStarted:a.gcode"}},
        {"it pauses", look(S::Printing, "a.gcode"), look(S::Paused, "a.gcode"), {"PrintPaused:a.gcode"}},
        {"pausing, then paused, is one pause", look(S::Pausing, "a.gcode"), look(S::Paused, "a.gcode"), {}},
        {"it resumes", look(S::Paused, "a.gcode"), look(S::Printing, "a.gcode"), {"PrintResumed:a.gcode"}},
        {"it ends", look(S::Printing, "a.gcode", 0.99), look(S::Finishing, "a.gcode", 1), {"PrintDone:a.gcode"}},
        {"finishing, then idle, ends nothing more", look(S::Finishing, "a.gcode"), look(S::Idle), {}},
        {"a cancel begins", look(S::Paused, "a.gcode"), look(S::Cancelling, "a.gcode"),
         {"PrintCancelling:a.gcode"}},
        {"the cancel is over, the job's name already gone", look(S::Cancelling, "a.gcode"), look(S::Idle),
         {"PrintFailed(cancelled):a.gcode", "PrintCancelled:a.gcode"}},
        {"an error mid-print", look(S::Printing, "a.gcode", 0.5), look(S::Error), {"PrintFailed(error):a.gcode"}},
        {"unseen end at the last percent", look(S::Printing, "a.gcode", 1), look(S::Idle),
         {"PrintDone:a.gcode"}},
        {"unseen end halfway", look(S::Printing, "a.gcode", 0.5), look(S::Offline),
         {"PrintFailed(error):a.gcode"}},
        {"another job in place of the last", look(S::Printing, "a.gcode", 0.5), look(S::Printing, "b.gcode", 0),
         {"PrintFailed(error):a.gcode", "PrintStarted:b.gcode"}},
    };
    // between takes the earlier look first, and its events are expected in exactly the listed
    // order.
    for (const Case &c : cases)
        EXPECT_EQ(types(HostPrintEvents::between(c.before, c.now)), c.events) << c.what;
}

TEST(HostPrintEventsTest, MessagesCarryTheFileAndEscapeIt)
{
    HostPrintEvent e;
    e.type = "PrintFailed";
    e.name = "a\"b.gcode";
    e.path = "a\"b.gcode";
    e.reason = "cancelled";
    e.time = 12;
    // The quote in name and path is escaped with a backslash, origin is written as "local", the
    // reason is carried as given, and time is a bare number.
    EXPECT_EQ(HostPrintEvents::message(e),
              R"({"event":{"type":"PrintFailed","payload":{"name":"a\"b.gcode","path":"a\"b.gcode","origin":"local",)"
              R"("reason":"cancelled","time":12}}})");
}

// The mapping of our printer states to OctoPrint's state text and flags, on its own: the words
// clients compare and the rules farm managers read the flags by.
#include "HostStateTable.h"

#include <gtest/gtest.h>

#include <string>

namespace {
struct Expected {
    HostPrinterState state;
    const char *text;
    bool job_on;  // a client should show a job as running (printing or paused)
    bool ready;   // a client may send a new print
};

const Expected cases[] = {
    {HostPrinterState::Offline, "Offline", false, false},
    {HostPrinterState::Idle, "Operational", false, true},
    {HostPrinterState::Busy, "Busy", false, false},
    {HostPrinterState::Printing, "Printing", true, false},
    {HostPrinterState::Pausing, "Pausing", true, false},
    {HostPrinterState::Paused, "Paused", true, false},
    {HostPrinterState::Resuming, "Resuming", true, false},
    {HostPrinterState::Cancelling, "Cancelling", true, false},
    {HostPrinterState::Finishing, "Finishing", true, false},
    {HostPrinterState::Error, "Error", false, false},
};
} // namespace

TEST(HostStateTableTest, EveryStateHasOctoPrintsWordsAndConsistentFlags)
{
    for (const auto &c : cases) {
        SCOPED_TRACE(c.text);
        const HostStateEntry &e = HostStateTable::entry(c.state);
        const HostStateFlags &f = e.flags;
        EXPECT_EQ(e.state, c.state);
        EXPECT_EQ(std::string(e.text), c.text);
        EXPECT_EQ(f.printing || f.paused, c.job_on);
        EXPECT_EQ(f.ready, c.ready);
        EXPECT_FALSE(f.printing && f.paused) << "a job is either running or paused";
        EXPECT_EQ(f.closed_or_error, !f.operational) << "closedOrError is the opposite of operational";
        EXPECT_EQ(f.error, c.state == HostPrinterState::Error);
        EXPECT_EQ(f.pausing, c.state == HostPrinterState::Pausing);
        EXPECT_EQ(f.resuming, c.state == HostPrinterState::Resuming);
        EXPECT_EQ(f.cancelling, c.state == HostPrinterState::Cancelling);
        EXPECT_EQ(f.finishing, c.state == HostPrinterState::Finishing);
    }
}

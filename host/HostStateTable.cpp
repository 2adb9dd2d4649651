// Our printer states in OctoPrint's words. Farm managers key on the flags (printing || paused means a
// job is on), slicers on `ready`; the texts are the ones OctoPrint itself shows.
#include "HostStateTable.h"

namespace {
//                                    oper   print  paused pausng resumg cancel finish error  ready  closedOrError
const HostStateEntry table[] = {
    {HostPrinterState::Offline, "Offline", {false, false, false, false, false, false, false, false, false, true}},
    {HostPrinterState::Idle, "Operational", {true, false, false, false, false, false, false, false, true, false}},
    {HostPrinterState::Busy, "Busy", {true, false, false, false, false, false, false, false, false, false}},
    {HostPrinterState::Printing, "Printing", {true, true, false, false, false, false, false, false, false, false}},
    {HostPrinterState::Pausing, "Pausing", {true, true, false, true, false, false, false, false, false, false}},
    {HostPrinterState::Paused, "Paused", {true, false, true, false, false, false, false, false, false, false}},
    {HostPrinterState::Resuming, "Resuming", {true, true, false, false, true, false, false, false, false, false}},
    {HostPrinterState::Cancelling, "Cancelling", {true, true, false, false, false, true, false, false, false, false}},
    {HostPrinterState::Finishing, "Finishing", {true, true, false, false, false, false, true, false, false, false}},
    {HostPrinterState::Error, "Error", {false, false, false, false, false, false, false, true, false, true}},
};
} // namespace

const HostStateEntry &HostStateTable::entry(HostPrinterState state)
{
    for (const auto &e : table) {
        if (e.state == state)
            return e;
    }
    return table[0];
}

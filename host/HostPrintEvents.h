// The print events a push-channel client is told between two looks at a printer: started, paused,
// resumed, done, cancelling, failed and cancelled, as OctoPrint names them.
#pragma once

#include "HostPrinters.h"

#include <string>
#include <vector>

struct HostPrintEvent {
    std::string type;    // "PrintStarted", "PrintDone", ...
    std::string name;    // the job's file name
    std::string path;
    std::string reason;  // for PrintFailed: "cancelled" or "error"
    int64_t time = -1;   // for PrintDone and PrintFailed: seconds printed, negative while unknown

    bool operator==(const HostPrintEvent &other) const
    {
        return type == other.type && name == other.name && reason == other.reason;
    }
};

// Farm managers close a job only on these events, not on the state alone. The host sees the printers
// only as states, so the events are read from each change of state: a first look tells nothing (the
// client learns the state from the "current" message), a print that ends shows Finishing or Cancelling
// for a moment, and a print that simply stops holding a job ended unseen — done when it had reached its
// end, else failed.
class HostPrintEvents {
public:
    static std::vector<HostPrintEvent> between(const HostPrinterInfo &before, const HostPrinterInfo &now);
    // {"event":{"type":…,"payload":{"name":…,"path":…,"origin":"local",…}}}
    static std::string message(const HostPrintEvent &event);
};

// The one mapping from our printers' states to OctoPrint's state text and flags; every answer that
// tells a state (printer, job, connection) reads it from here.
#pragma once

#include "HostPrinters.h"

struct HostStateFlags {
    bool operational = false;
    bool printing = false;
    bool paused = false;
    bool pausing = false;
    bool resuming = false;
    bool cancelling = false;
    bool finishing = false;
    bool error = false;
    bool ready = false;
    bool closed_or_error = false;
};

struct HostStateEntry {
    HostPrinterState state;
    const char *text;  // OctoPrint's state text, as clients compare it
    HostStateFlags flags;
};

class HostStateTable {
public:
    static const HostStateEntry &entry(HostPrinterState state);
};

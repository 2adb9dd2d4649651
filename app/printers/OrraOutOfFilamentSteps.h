// Which page the out-of-filament assistant shows as the printer and its embedded assistants move on.
#pragma once

#include "printers/OrraDevice.h"

class OrraOutOfFilamentSteps {
public:
    // In the order the owner walks through them.
    enum class Page { Introduction, Unload, LoadNew, Load, Success };
    // Close means the print goes on: the assistant is done.
    enum class Next { Stay, Show, Close };

    struct Step {
        Next next = Next::Stay;
        Page page = Page::Introduction;
    };

    // The printer's state changed while the given page is shown.
    static Step printerState(OrraDevice::State state, Page current);
    // The embedded unload or load assistant ended (completed or interrupted).
    static Step unloadEnded(bool completed);
    static Step loadEnded(bool completed);
};

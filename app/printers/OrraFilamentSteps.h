// What the filament load and unload assistants show and do for each printer state and error.
#pragma once

#include "printers/OrraDevice.h"

// The printer drives both assistants: each state it reports selects a page, ends the assistant or starts
// the temperature ramp. A load or unload that fails comes back as Idle (or Paused) with an error code;
// that is shown as a failure, never as the page of a finished job.
class OrraFilamentSteps {
public:
    enum class Page { Unchanged, Warning, Heating, Extruding, Cleaning, Retracting, Failed };
    enum class Outcome { None, Completed, Interrupted };

    struct Step {
        Page page = Page::Unchanged;
        Outcome outcome = Outcome::None;
        bool startLoad = false;
        bool startUnload = false;
        bool ramp = false; // heating has just begun
        OrraDevice::Error failure = OrraDevice::NoError;

        bool operator==(const Step& other) const {
            return page == other.page && outcome == other.outcome && startLoad == other.startLoad &&
                   startUnload == other.startUnload && ramp == other.ramp && failure == other.failure;
        }
    };

    // The load assistant starts on a printer in this state.
    static Step loadStart(OrraDevice::State state, bool skipBreakWarning, OrraDevice::Error error);
    static Step loadStateChanged(OrraDevice::State state, OrraDevice::State oldState, OrraDevice::Error error);
    // The printer reported a new error while the load assistant runs.
    static Step loadError(OrraDevice::Error error);

    static Step unloadStart(OrraDevice::State state, OrraDevice::Error error);
    static Step unloadStateChanged(OrraDevice::State state, OrraDevice::State oldState, OrraDevice::Error error);
    static Step unloadError(OrraDevice::Error error);

    static bool isLoadFailure(OrraDevice::Error error);
    static bool isUnloadFailure(OrraDevice::Error error);
};

// What the main window shows of the printer: the status-line text and which printer controls are usable.
#pragma once

#include "printers/OrraDevice.h"

#include <QString>

// Plain decisions, kept apart from the window so they can be checked state by state without one.
class OrraPrinterPresentation {
public:
    struct Controls {
        bool printFile = false;
        bool testPrint = false;
        bool wifi = false;
        bool filamentLoad = false;
        bool filamentRetract = false;
        bool firmwareUpdate = false;
    };

    // The status line for the shown printer. activePrinters counts the printers ready on the bus (with
    // more than one, the window shows none of them); remainingMs is the print-time estimate, -1 for none.
    // Texts are looked up in the main window's catalogue context.
    static QString statusText(OrraDevice::State state, int activePrinters, int progress, qint64 remainingMs);

    // fwValid: the printer's firmware is recent enough for the program to drive it.
    static Controls controls(OrraDevice::State state, bool fwValid);

    // Whether the printer is working on a job in this state, from receiving its file to its last move.
    // Homing and filament work happen also without a job, so they are not among them.
    static bool holdsJob(OrraDevice::State state);

    // Whether entering state from oldState should bring up the out-of-filament assistant: only on the
    // way in, so a repeated report does not stack a second assistant over the first.
    static bool opensOutOfFilament(OrraDevice::State state, OrraDevice::State oldState);
};

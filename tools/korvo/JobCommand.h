// korvo print, pause and abort: the printer's job channel.
#pragma once

#include "PrintClock.h"
#include "PrinterSession.h"
#include "StatusView.h"

#include "korvo/KorvoJobFileCheck.h"
#include "korvo/KorvoJobInterface.h"

#include <string>
#include <vector>

class Output;

class JobCommand {
public:
    JobCommand(PrinterSession& session, Output& output);

    // Uploads the file, then (when follow is set) stays with the printer until the print has ended.
    // A file that does not look like G-code is refused unless force is set.
    void print(const std::string& path, bool follow, bool force);
    // Pauses a build, or resumes a paused one (the printer has one message for both), and waits
    // until the printer has done it.
    void pause();
    // Ends the job and waits until the printer is idle.
    void abort();

private:
    KorvoJobInterface::StatusMsg followPrint(const KorvoJobInterface::StatusMsg& before, PrintClock& clock);
    bool waitingForTheJob(PrinterSession::Clock::time_point uploaded, std::chrono::milliseconds patience);
    // One line of the --json stream that follows a print.
    void streamProgress(const KorvoJobInterface::StatusMsg& status, const PrintClock& clock);
    // Follows the reports until the goal state; a state outside onTheWay (when given) is a failure.
    KorvoJobInterface::StatusMsg waitFor(StatusView::State goal, const std::vector<StatusView::State>& onTheWay);
    void finishControl(const std::string& what, const KorvoJobInterface::StatusMsg& last);
    void printResult(const std::string& path, uint64_t bytes, const KorvoJobInterface::StatusMsg* last,
                     const PrintClock* clock);

    PrinterSession& session_;
    Output& output_;
};

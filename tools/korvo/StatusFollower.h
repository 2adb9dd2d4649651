// Follows a printer through its status reports: asks for one every second, takes the ones it sends
// on each state change, and gives up when the printer falls silent.
#pragma once

#include "PrinterSession.h"

#include <functional>
#include <string>

class StatusFollower {
public:
    using StatusMsg = KorvoJobInterface::StatusMsg;

    explicit StatusFollower(PrinterSession& session);

    // Hands every report to onReport until it returns true. stop is asked between reports and ends
    // the follow quietly when it returns true. Throws CliError(TimedOut) when no report came for the
    // answer time-out, and the session's errors on disconnect and Ctrl-C.
    void follow(const std::function<bool(const StatusMsg&)>& onReport, const std::function<bool()>& stop = {});

private:
    PrinterSession& session_;
};

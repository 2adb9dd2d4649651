// korvo status and korvo version: what the printer says about itself, once or as it changes.
#pragma once

#include "korvo/KorvoJobInterface.h"

class Output;
class PrinterSession;

class StatusCommand {
public:
    StatusCommand(PrinterSession& session, Output& output);

    void status();
    // Follows the printer's reports until Ctrl-C, showing each one that differs from the last shown.
    void watch();
    void version();

private:
    void show(const KorvoJobInterface::StatusMsg& status, bool timestamped);

    PrinterSession& session_;
    Output& output_;
};

// korvo gcode: runs one line of G-code on the printer at once, outside any job.
#pragma once

#include <string>

class Output;
class PrinterSession;

class GcodeCommand {
public:
    GcodeCommand(PrinterSession& session, Output& output);
    void run(const std::string& line);

private:
    PrinterSession& session_;
    Output& output_;
};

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
    // What a report command (M105, M114, M115) asked for; empty for any other command word.
    std::string reportAnswer(const std::string& word);

    PrinterSession& session_;
    Output& output_;
};

// korvo console: one session on one printer, kept open between commands. Reads commands and G-code
// lines with line editing and history on a terminal (plain lines from a pipe), and shows the
// printer's state changes while it waits at the prompt.
#pragma once

#include "PrintClock.h"
#include "PrinterSession.h"
#include "QueuedJobHint.h"

#include <deque>
#include <optional>
#include <ostream>
#include <string>

class Output;

class Console {
public:
    Console(PrinterSession& session, Output& output, std::ostream& out, std::ostream& err, bool terminal);
    ~Console();
    Console(const Console&) = delete;
    Console& operator=(const Console&) = delete;

    // Returns the exit code: 0 after quit or end of input, the failure's when the printer went away.
    int run();

private:
    using StatusMsg = PrinterSession::StatusMsg;

    static void onLine(char* line);
    // Ctrl-C at the prompt: the half-typed line goes, the prompt stays.
    void dropTypedLine();
    void readTerminal();
    void readPipe();
    void runLine(const std::string& line);
    // Takes the reports that came, asks for one every second, and shows what changed.
    void watch();
    void showReport(const StatusMsg& status);
    // A line above the prompt, which is drawn again below it.
    void show(const std::string& text);
    void prompt(bool on);

    PrinterSession& session_;
    Output& output_;
    std::ostream& out_;
    std::ostream& err_;
    bool terminal_;
    std::string promptText_;
    bool promptOn_ = false;
    bool quit_ = false;
    bool inputEnded_ = false;
    std::string pipeBuffer_;
    std::deque<std::string> lines_;

    PrinterSession::Clock::time_point nextPoll_;
    PrinterSession::Clock::time_point lastHeard_;
    bool silent_ = false;
    bool receiving_ = false;
    // After a command, which shows its own outcome, the next report only sets what counts as news.
    bool quietNext_ = false;
    std::optional<StatusMsg> shown_;
    PrintClock clock_;
    QueuedJobHint buttonHint_;

    static Console* active_;
};

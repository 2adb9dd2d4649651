// Ctrl-C and termination requests, turned into a flag that the tool's waits look at.
#pragma once

#include <string>

class Interrupt {
public:
    // SIGINT and SIGTERM set the flag. Signals that come together (timeout(1) signals the tool and
    // then its whole process group) count as one request. A request repeated later ends the process
    // at once with the last words set below, for when the tool is stuck in a call it cannot leave
    // early (a command's reply wait, up to 15 s).
    static void install();
    static bool requested();
    // The request has been dealt with without ending the tool (korvo console goes on).
    static void clear();

    // What a forced end prints: a line for standard error and, under --json, a document for standard
    // output (either may be empty). The phase that is running sets them, so that however the
    // interruption ends, it ends with that phase's message and the interrupted exit code.
    static void setLastWords(const std::string& errorLine, const std::string& document);
};

// Ctrl-C and termination requests, turned into a flag that the tool's waits look at.
#pragma once

class Interrupt {
public:
    // The first SIGINT or SIGTERM sets the flag; a second one ends the process the usual way, for
    // the case where the tool is stuck in a call it cannot leave early (a command's reply wait).
    static void install();
    static bool requested();
};

// The korvo command line: parses it, runs the chosen command and turns every failure into a message
// on standard error and its own exit code.
#pragma once

#include <ostream>

class KorvoCli {
public:
    // out receives results only; err messages and, when they are terminals, nothing changes but how
    // progress is drawn.
    KorvoCli(std::ostream& out, std::ostream& err, bool inIsTerminal, bool outIsTerminal, bool errIsTerminal);
    int run(int argc, char** argv);

private:
    std::ostream& out_;
    std::ostream& err_;
    bool inIsTerminal_;
    bool outIsTerminal_;
    bool errIsTerminal_;
};

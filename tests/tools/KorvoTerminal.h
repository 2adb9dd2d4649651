// Runs the real korvo binary on a pseudo-terminal, as a person at a terminal would: keys go in,
// everything it draws comes out of the one terminal; a run that outlives its limit is killed.
#pragma once

#include "KorvoProcess.h"

#include <chrono>
#include <string>
#include <sys/types.h>
#include <vector>

class KorvoTerminal {
public:
    KorvoTerminal(const std::vector<std::string>& args, const KorvoProcess::Environment& environment);
    ~KorvoTerminal();
    KorvoTerminal(const KorvoTerminal&) = delete;
    KorvoTerminal& operator=(const KorvoTerminal&) = delete;

    void type(const std::string& keys);
    // Waits until the screen output after the mark holds text; false when the limit passes first.
    bool waitFor(const std::string& text, std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Later waits look only at what comes after this point.
    void mark();
    // Everything the terminal showed so far.
    const std::string& screen() const;
    // Waits for the end of the process; -1 unless it exited by itself within the limit.
    int finish(std::chrono::milliseconds limit = std::chrono::seconds(30));

private:
    bool pump(std::chrono::milliseconds wait);

    pid_t pid_ = -1;
    int master_ = -1;
    std::string screen_;
    size_t mark_ = 0;
};

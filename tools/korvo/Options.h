// The options every korvo command shares: which printer, how to print results, how long to wait.
#pragma once

#include <chrono>

struct Options {
    int port = -1;         // -1: whichever printer is attached, as long as it is the only one
    bool json = false;     // one JSON document per result instead of text for people
    double timeout = -1.0; // seconds; -1: the defaults below

    // Printers announce themselves within a scan or two of the link starting (500 ms apart).
    std::chrono::milliseconds attachTimeout() const { return seconds(timeout > 0 ? timeout : 3.0); }
    // A status report normally follows its request within milliseconds; a busy printer may take longer.
    std::chrono::milliseconds answerTimeout() const { return seconds(timeout > 0 ? timeout : 10.0); }

private:
    static std::chrono::milliseconds seconds(double s) {
        return std::chrono::milliseconds(static_cast<long long>(s * 1000.0));
    }
};

// The options every korvo command shares: which printer, how to print results, how long to wait.
#pragma once

#include <algorithm>
#include <chrono>
#include <optional>
#include <string>

struct Options {
    int port = -1;         // -1: whichever printer is attached, as long as it is the only one
    bool json = false;     // one JSON document per result instead of text for people
    double timeout = -1.0; // seconds; -1: the defaults below

    // Printers announce themselves within a scan or two of the link starting (500 ms apart).
    std::chrono::milliseconds attachTimeout() const { return seconds(timeout > 0 ? timeout : 3.0); }
    // A status report normally follows its request within milliseconds; a busy printer may take longer.
    std::chrono::milliseconds answerTimeout() const { return seconds(timeout > 0 ? timeout : 10.0); }
    bool timeoutGiven() const { return timeout > 0; }

    // The seconds in text, or why they are not usable (nullopt and the reason in why).
    static std::optional<double> parseTimeout(const std::string& text, std::string& why);

private:
    // Longer waits than this are as good as none, and time points further out would overflow.
    static constexpr double kLongestWait = 30.0 * 24 * 3600;

    static std::chrono::milliseconds seconds(double s) {
        return std::chrono::milliseconds(static_cast<long long>(std::min(s, kLongestWait) * 1000.0));
    }
};

// Progress of an upload or a print: a bar redrawn in place on a terminal, whole-percent lines elsewhere.
#pragma once

#include <ostream>
#include <string>

class ProgressBar {
public:
    // out may be null: nothing is shown.
    ProgressBar(std::ostream* out, bool redraw, std::string label);
    ~ProgressBar();
    ProgressBar(const ProgressBar&) = delete;
    ProgressBar& operator=(const ProgressBar&) = delete;

    // detail follows the percentage ("215.0 C  elapsed 1:02"). Off a terminal a line is written per
    // whole percent, so that a log does not fill up with lines that differ only in their clocks.
    void update(double percent, const std::string& detail = "");
    // Ends the bar's line; later updates start a new one.
    void finish();

private:
    std::ostream* out_;
    bool redraw_;
    std::string label_;
    int shown_ = -1;     // whole percent last drawn
    std::string detail_; // detail last drawn
    size_t drawnWidth_ = 0;
    bool open_ = false;
};

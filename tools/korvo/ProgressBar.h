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

    void update(double percent);
    // Ends the bar's line; later updates start a new one.
    void finish();

private:
    std::ostream* out_;
    bool redraw_;
    std::string label_;
    int shown_ = -1; // whole percent last drawn
    bool open_ = false;
};

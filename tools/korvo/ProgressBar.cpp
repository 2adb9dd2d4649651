// Upload and print progress for people.
#include "ProgressBar.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int kWidth = 30;
}

// A null out makes update and finish do nothing.
ProgressBar::ProgressBar(std::ostream* out, bool redraw, std::string label)
    : out_(out), redraw_(redraw), label_(std::move(label)) {}

ProgressBar::~ProgressBar() {
    finish();
}

void ProgressBar::update(double percent, const std::string& detail) {
    if (!out_)
        return;
    // Whole percent, truncated: 99.9 is not done.
    const int whole = static_cast<int>(std::clamp(std::floor(percent), 0.0, 100.0));
    // Without redraw, a new line is printed only when the whole percent changes, and detail
    // changes are ignored. With redraw, a changed detail also redraws.
    if (whole == shown_ && (!redraw_ || detail == detail_))
        return;
    shown_ = whole;
    detail_ = detail;
    const std::string tail = detail.empty() ? "" : "  " + detail;
    // Without redraw each change is a line of its own, e.g. "Upload 45%".
    if (!redraw_) {
        *out_ << label_ << ' ' << whole << '%' << tail << std::endl;
        return;
    }
    // For example, 45% fills 45 * 30 / 100 = 13 of the 30 cells with '#' and leaves 17 as '.'.
    const int filled = whole * kWidth / 100;
    std::string line = label_ + " [" + std::string(static_cast<size_t>(filled), '#') +
                       std::string(static_cast<size_t>(kWidth - filled), '.') + "] ";
    // Pads the percent to three characters: "  5%", " 45%", "100%".
    if (whole < 100)
        line += ' ';
    if (whole < 10)
        line += ' ';
    line += std::to_string(whole) + '%' + tail;
    // A shorter line than the last one must not leave the end of that one behind.
    const size_t width = line.size();
    if (width < drawnWidth_)
        line += std::string(drawnWidth_ - width, ' ');
    // The '\r' below returns to the start of the same line. No newline is written until finish.
    drawnWidth_ = width;
    *out_ << '\r' << line << std::flush;
    open_ = true;
}

// The bar is left ready for another run: the next update draws afresh. The destructor calls this,
// so an open bar line is always ended.
void ProgressBar::finish() {
    if (out_ && open_)
        *out_ << std::endl;
    open_ = false;
    shown_ = -1;
    detail_.clear();
    drawnWidth_ = 0;
}

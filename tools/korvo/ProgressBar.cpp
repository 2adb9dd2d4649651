// Upload and print progress for people.
#include "ProgressBar.h"

#include <algorithm>
#include <cmath>

namespace {
constexpr int kWidth = 30;
}

ProgressBar::ProgressBar(std::ostream* out, bool redraw, std::string label)
    : out_(out), redraw_(redraw), label_(std::move(label)) {}

ProgressBar::~ProgressBar() {
    finish();
}

void ProgressBar::update(double percent) {
    if (!out_)
        return;
    // Whole percent, truncated: 99.9 is not done.
    const int whole = static_cast<int>(std::clamp(std::floor(percent), 0.0, 100.0));
    if (whole == shown_)
        return;
    shown_ = whole;
    if (!redraw_) {
        *out_ << label_ << ' ' << whole << '%' << std::endl;
        return;
    }
    const int filled = whole * kWidth / 100;
    *out_ << '\r' << label_ << " [" << std::string(static_cast<size_t>(filled), '#')
          << std::string(static_cast<size_t>(kWidth - filled), '.') << "] ";
    if (whole < 100)
        *out_ << ' ';
    if (whole < 10)
        *out_ << ' ';
    *out_ << whole << '%' << std::flush;
    open_ = true;
}

void ProgressBar::finish() {
    if (out_ && open_)
        *out_ << std::endl;
    open_ = false;
    shown_ = -1;
}

// When a queued job waits for the button.
#include "QueuedJobHint.h"

namespace {
// A printer that starts jobs by itself does so within a couple of seconds of queueing them.
constexpr std::chrono::seconds kWaiting{3};
} // namespace

bool QueuedJobHint::due(StatusView::State state, Clock::time_point now) {
    if (state != StatusView::State::JobQueued) {
        since_.reset();
        told_ = false;
        return false;
    }
    if (!since_)
        since_ = now;
    if (told_ || now - *since_ < kWaiting)
        return false;
    told_ = true;
    return true;
}

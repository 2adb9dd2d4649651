// When to tell the person at the printer that a job waits for the front-panel button: only once it
// has actually waited, since a printer set to start jobs by itself passes through the queue.
#pragma once

#include "StatusView.h"

#include <chrono>
#include <optional>

class QueuedJobHint {
public:
    using Clock = std::chrono::steady_clock;

    static constexpr const char* kText = "The job is queued: press the button on the printer to start it.";

    // True once per queued job, at the first report that shows it still queued after the wait.
    bool due(StatusView::State state, Clock::time_point now);

private:
    std::optional<Clock::time_point> since_;
    bool told_ = false;
};

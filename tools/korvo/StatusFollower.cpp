// Following a printer through its status reports.
#include "StatusFollower.h"

#include "CliError.h"
#include "StatusView.h"

namespace {
constexpr std::chrono::milliseconds kPollInterval{1000};
}

StatusFollower::StatusFollower(PrinterSession& session) : session_(session) {}

void StatusFollower::follow(const std::function<bool(const StatusMsg&)>& onReport, const std::function<bool()>& stop) {
    using Clock = PrinterSession::Clock;
    const uint8_t port = session_.port();
    const auto silence = session_.options().answerTimeout();
    auto lastHeard = Clock::now();
    auto nextPoll = lastHeard;
    bool receiving = false;
    while (!(stop && stop())) {
        const auto now = Clock::now();
        if (now >= nextPoll) {
            // While the printer takes a job upload, a request on the job channel would land among
            // the job's bytes; it reports the end of that state by itself.
            if (!receiving)
                session_.onJobChannel([&] { session_.client().RequestStatus(port); });
            nextPoll = now + kPollInterval;
        }
        if (std::optional<StatusMsg> status = session_.nextReport(std::min(nextPoll, lastHeard + silence))) {
            lastHeard = Clock::now();
            receiving = StatusView::state(status->state) == StatusView::State::FileRx;
            if (onReport(*status))
                return;
        } else if (Clock::now() >= lastHeard + silence) {
            throw CliError(ExitCode::TimedOut, "the printer on port " + std::to_string(port) + " sent no status for " +
                                                   PrinterSession::seconds(silence));
        }
    }
}

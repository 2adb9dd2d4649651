// The tool's library client.
#include "PrinterClient.h"

#include "Interrupt.h"

#include <algorithm>

namespace {
// A printer that chatters while nobody reads must not grow the queue without end.
constexpr size_t kMaxQueuedReports = 256;
// Waits wake this often to notice Ctrl-C, which a signal handler cannot signal through a condition.
constexpr std::chrono::milliseconds kInterruptPoll{100};
} // namespace

// start_notices runs in the body, after lock_, changed_ and the containers exist, so callbacks
// reaching them find them constructed.
PrinterClient::PrinterClient() : KorvoClient(NoticesDeferred) {
    start_notices();
}

PrinterClient::~PrinterClient() {
    // shutdown runs before the members are destroyed.
    shutdown();
}

// Each change wakes waitForPrinters and nextReport, which then recheck under the lock.
void PrinterClient::device_connected(uint8_t port) {
    std::lock_guard<std::mutex> lock(lock_);
    connected_.insert(port);
    changed_.notify_all();
}

void PrinterClient::device_disconnected(uint8_t port) {
    std::lock_guard<std::mutex> lock(lock_);
    connected_.erase(port);
    changed_.notify_all();
}

void PrinterClient::StatusReceived(uint8_t port, StatusMsg status) {
    // When the queue is full, the oldest report of any port is dropped. A chatty port can
    // therefore push out another port's unread reports.
    std::lock_guard<std::mutex> lock(lock_);
    if (reports_.size() >= kMaxQueuedReports)
        reports_.pop_front();
    reports_.emplace_back(port, std::move(status));
    changed_.notify_all();
}

std::set<uint8_t> PrinterClient::connected() const {
    std::lock_guard<std::mutex> lock(lock_);
    return connected_;
}

bool PrinterClient::waitForPrinters(const std::function<bool(const std::set<uint8_t>&)>& done,
                                    Clock::time_point deadline) {
    std::unique_lock<std::mutex> lock(lock_);
    // The predicate is checked before the deadline, so a set that already satisfies it returns
    // true even when the deadline has passed. Each wait lasts at most kInterruptPoll, so Ctrl-C is
    // noticed within about 100 ms.
    while (!done(connected_)) {
        const auto now = Clock::now();
        if (now >= deadline || Interrupt::requested())
            return false;
        changed_.wait_for(lock, std::min<Clock::duration>(deadline - now, kInterruptPoll));
    }
    return true;
}

// Used before a request, so that an older queued report is not taken as the answer.
void PrinterClient::dropReports(uint8_t port) {
    std::lock_guard<std::mutex> lock(lock_);
    reports_.erase(std::remove_if(reports_.begin(), reports_.end(), [port](const auto& r) { return r.first == port; }),
                   reports_.end());
}

PrinterClient::Wait PrinterClient::nextReport(uint8_t port, Clock::time_point deadline, StatusMsg& status) {
    std::unique_lock<std::mutex> lock(lock_);
    for (;;) {
        // Reports that arrived before the unplug are still the printer's last word: hand them out first.
        auto found = std::find_if(reports_.begin(), reports_.end(), [port](const auto& r) { return r.first == port; });
        if (found != reports_.end()) {
            status = std::move(found->second);
            reports_.erase(found);
            return Wait::Report;
        }
        // Only once the port's reports are used up is the outcome checked, in this order:
        // disconnect, then interrupt, then the deadline.
        if (!connected_.count(port))
            return Wait::Disconnected;
        if (Interrupt::requested())
            return Wait::Interrupted;
        const auto now = Clock::now();
        if (now >= deadline)
            return Wait::TimedOut;
        changed_.wait_for(lock, std::min<Clock::duration>(deadline - now, kInterruptPoll));
    }
}

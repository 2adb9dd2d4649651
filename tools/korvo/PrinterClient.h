// The tool's library client: remembers which printers have announced themselves and queues their
// status reports for the command that waits on them.
#pragma once

#include "korvo/KorvoClient.h"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <utility>

class PrinterClient : public KorvoClient {
public:
    using Clock = std::chrono::steady_clock;

    enum class Wait { Report, TimedOut, Disconnected, Interrupted };

    PrinterClient();
    ~PrinterClient() override;

    void device_connected(uint8_t port) override;
    void device_disconnected(uint8_t port) override;
    void StatusReceived(uint8_t port, StatusMsg status) override;

    std::set<uint8_t> connected() const;
    // Waits until done(ports announced so far) holds; false when the deadline passes or the user
    // interrupts first. done is called with the client's lock held and must not call back into it.
    bool waitForPrinters(const std::function<bool(const std::set<uint8_t>&)>& done, Clock::time_point deadline);

    // Forgets the reports of the port that nobody has taken yet.
    void dropReports(uint8_t port);
    // The port's oldest report not yet taken, as soon as there is one.
    Wait nextReport(uint8_t port, Clock::time_point deadline, StatusMsg& status);

private:
    mutable std::mutex lock_;
    std::condition_variable changed_;
    std::set<uint8_t> connected_;
    std::deque<std::pair<uint8_t, StatusMsg>> reports_;
};

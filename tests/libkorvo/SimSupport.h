// Shared helpers of the library tests on the simulated bus: a recording transport, waiting for a
// condition, and standard-output capture.
#pragma once

#include "korvo/korvo.h"
#include "korvosim/SimBus.h"
#include "korvosim/StandInPrinter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace korvotest {

using namespace std::chrono_literals;

// Polls the predicate until it holds or the time-out passes.
inline bool waitUntil(const std::function<bool()>& predicate, std::chrono::milliseconds timeout = 5000ms) {
    // The deadline is fixed once, so slow predicates eat into the time-out rather than extending
    // it.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    while (!predicate()) {
        // Past the deadline the predicate gets one last try, so a condition that became true
        // during the final sleep still counts as success.
        if (std::chrono::steady_clock::now() > deadline)
            return predicate();
        std::this_thread::sleep_for(5ms);
    }
    return true;
}

// One connect or disconnect notice, with the thread it was delivered on, so tests can check which
// thread the library used.
struct Notice {
    bool connected;
    uint8_t port;
    std::thread::id thread;
};

// A transport that records its connect and disconnect notices.
class RecordingTransport : public KorvoTransport {
public:
    // start_notices runs in this constructor's body, where virtual calls already reach record(),
    // so no notice can bypass the recording overrides.
    RecordingTransport() : KorvoTransport(NoticesDeferred) { start_notices(); }
    // Shutting down here keeps the mutex and vector alive while the transport's threads may still
    // deliver notices.
    ~RecordingTransport() override { shutdown_transport(); }
    void stop() { shutdown_transport(); }

    void device_connected(uint8_t port) override { record(true, port); }
    void device_disconnected(uint8_t port) override { record(false, port); }

    // Returns a copy taken under the lock, so callers can iterate while notices keep arriving.
    std::vector<Notice> notices() const {
        std::lock_guard<std::mutex> lock(mutex_);
        return notices_;
    }
    // Counts from a snapshot rather than under the lock, which keeps the polling in waitFor from
    // holding the mutex between checks.
    int count(bool connected, uint8_t port) const {
        auto all = notices();
        return static_cast<int>(std::count_if(all.begin(), all.end(), [&](const Notice& n) {
            return n.connected == connected && n.port == port;
        }));
    }
    // Counts are cumulative, so times means the n-th notice: a reconnect test waits with times 2
    // for the second connect, because the first connect already satisfies 1.
    bool waitFor(bool connected, uint8_t port, int times = 1, std::chrono::milliseconds timeout = 5000ms) const {
        return waitUntil([&] { return count(connected, port) >= times; }, timeout);
    }

private:
    void record(bool connected, uint8_t port) {
        std::lock_guard<std::mutex> lock(mutex_);
        notices_.push_back({connected, port, std::this_thread::get_id()});
    }
    mutable std::mutex mutex_;
    std::vector<Notice> notices_;
};

// Captures what the library writes to standard output (its diagnostics) during a scope.
class StdoutCapture {
public:
    // Capture starts at construction, so only output written inside the scope is seen.
    StdoutCapture() { testing::internal::CaptureStdout(); }
    // An untaken capture is still ended here, so the next StdoutCapture or gtest's own stdout is
    // not left redirected.
    ~StdoutCapture() {
        if (!taken_)
            testing::internal::GetCapturedStdout();
    }
    // Ends the capture; a second call would find no capture open, which is why taken_ stops the
    // destructor from ending it again.
    std::string take() {
        taken_ = true;
        return testing::internal::GetCapturedStdout();
    }

private:
    bool taken_ = false;
};

// Every test starts on an empty bus and leaves no libusb object behind (the bus aborts otherwise).
class SimTest : public testing::Test {
protected:
    // Resetting on both sides means a test that fails part-way still leaves the next one an empty
    // bus.
    void SetUp() override { korvosim::SimBus::instance().reset(); }
    void TearDown() override { korvosim::SimBus::instance().reset(); }
    korvosim::SimBus& bus() { return korvosim::SimBus::instance(); }
};

} // namespace korvotest

#if __has_include("korvo/KorvoClient.h")
namespace korvotest {

// A client that records what the printer tells it: connects, status reports, job-channel objects and
// events, each with the thread it arrived on.
class RecordingClient : public KorvoClient {
public:
    // As in RecordingTransport, notices start only once this object's overrides are in place.
    RecordingClient() : KorvoClient(NoticesDeferred) { start_notices(); }
    ~RecordingClient() override { shutdown(); }

    void device_connected(uint8_t port) override { push(connects_, port); }
    void device_disconnected(uint8_t port) override { push(disconnects_, port); }
    void StatusReceived(uint8_t port, StatusMsg status) override {
        std::lock_guard<std::mutex> lock(mutex_);
        statuses_.emplace_back(port, status);
    }
    void JobDataReceived(uint8_t, const uint8_t* data, unsigned length) override {
        std::lock_guard<std::mutex> lock(mutex_);
        objects_.emplace_back(reinterpret_cast<const char*>(data), length);
    }
    void debug_event(uint8_t port, std::shared_ptr<char> text) override {
        std::lock_guard<std::mutex> lock(mutex_);
        debug_.emplace_back(port, text);
    }
    void servo_dc_trace_event(uint8_t port, servo_trace_msg trace) override {
        std::lock_guard<std::mutex> lock(mutex_);
        traces_.emplace_back(port, trace);
    }
    // Feeds job-channel bytes as the link would.
    void receiveJobBytes(const std::string& bytes, uint8_t port) {
        std::string copy = bytes;
        // data_received takes a non-const pointer, so it gets a private copy of the caller's bytes
        // rather than the const string.
        KorvoJobInterface::data_received(reinterpret_cast<uint8_t*>(&copy[0]), static_cast<unsigned>(copy.size()),
                                         port);
    }

    bool waitConnected(uint8_t port) {
        return waitUntil([&] { return count(connects_, port) > 0; });
    }
    // Copies the member under the lock, so each accessor below returns a consistent snapshot while
    // handlers keep appending.
    template <typename T> T snapshot(const T& member) {
        std::lock_guard<std::mutex> lock(mutex_);
        return member;
    }
    std::vector<std::pair<uint8_t, StatusMsg>> statuses() { return snapshot(statuses_); }
    std::vector<std::string> objects() { return snapshot(objects_); }
    std::vector<std::pair<uint8_t, std::shared_ptr<char>>> debugs() { return snapshot(debug_); }
    std::vector<std::pair<uint8_t, servo_trace_msg>> traces() { return snapshot(traces_); }
    int connects(uint8_t port) { return count(connects_, port); }
    int disconnects(uint8_t port) { return count(disconnects_, port); }

private:
    void push(std::vector<uint8_t>& list, uint8_t port) {
        std::lock_guard<std::mutex> lock(mutex_);
        list.push_back(port);
    }
    // Counts occurrences of the port, so a printer plugged twice has two connects.
    int count(std::vector<uint8_t>& list, uint8_t port) {
        std::lock_guard<std::mutex> lock(mutex_);
        return static_cast<int>(std::count(list.begin(), list.end(), port));
    }
    std::mutex mutex_;
    std::vector<uint8_t> connects_, disconnects_;
    std::vector<std::pair<uint8_t, StatusMsg>> statuses_;
    std::vector<std::string> objects_;
    std::vector<std::pair<uint8_t, std::shared_ptr<char>>> debug_;
    std::vector<std::pair<uint8_t, servo_trace_msg>> traces_;
};

} // namespace korvotest
#endif

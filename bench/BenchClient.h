// The client the benchmarks drive: joins the link once built and lets a benchmark wait for a printer.
#pragma once

#include "korvo/korvo.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

class BenchClient : public KorvoClient {
public:
    BenchClient() : KorvoClient(NoticesDeferred) { start_notices(); }
    ~BenchClient() override { shutdown(); }
    void device_connected(uint8_t) override {
        std::lock_guard<std::mutex> lock(mutex_);
        connected_ = true;
        changed_.notify_all();
    }
    bool waitConnected() {
        std::unique_lock<std::mutex> lock(mutex_);
        return changed_.wait_for(lock, std::chrono::seconds(5), [this] { return connected_; });
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    bool connected_ = false;
};

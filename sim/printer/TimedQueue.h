// A worker thread that runs tasks when they fall due.
// Due order, posting order among equal times. The stand-in printer answers through it, so a slow answer
// never holds up the host's writing thread; a device model with a clock can schedule its own work here.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

namespace korvosim {

class TimedQueue {
public:
    using Clock = std::chrono::steady_clock;
    using Task = std::function<void()>;

    TimedQueue();
    // Stops the worker; tasks not yet due are dropped.
    ~TimedQueue();
    TimedQueue(const TimedQueue&) = delete;
    TimedQueue& operator=(const TimedQueue&) = delete;

    void post(Clock::time_point due, Task task);
    // Drops every task not yet started.
    void clear();
    // Waits for a running task to end, then joins the worker. Not from a task (it would wait for itself).
    void stop();

private:
    void run();

    std::mutex m_;
    std::condition_variable cv_;
    std::map<std::pair<Clock::time_point, uint64_t>, Task> tasks_;
    uint64_t nextSeq_ = 0;
    bool stopping_ = false;
    std::thread worker_; // last: starts once the members above exist
};

} // namespace korvosim

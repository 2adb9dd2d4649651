// A worker thread that runs tasks when they fall due.
// Due order, posting order among equal times. The stand-in printer answers through it, so a slow answer
// never holds up the host's writing thread; a device model with a clock can schedule its own work here.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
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
    // Waits for a running task to end, then joins the worker. Called from a task (the last owner of the
    // queue's owner can be a task), it lets the worker finish on its own instead of waiting for itself.
    void stop();

private:
    // Shared with the worker, so a worker left to finish on its own never touches a destroyed queue.
    struct State {
        std::mutex m;
        std::condition_variable cv;
        std::map<std::pair<Clock::time_point, uint64_t>, Task> tasks;
        uint64_t nextSeq = 0;
        bool stopping = false;
    };
    static void run(std::shared_ptr<State> state);

    std::shared_ptr<State> s_;
    std::thread worker_; // last: starts once the state exists
};

} // namespace korvosim

// Worker thread with a queue of timed tasks.
#include "printer/TimedQueue.h"

namespace korvosim {

TimedQueue::TimedQueue() : worker_([this] { run(); }) {}

TimedQueue::~TimedQueue() {
    stop();
}

void TimedQueue::post(Clock::time_point due, Task task) {
    {
        std::lock_guard<std::mutex> lock(m_);
        if (stopping_)
            return;
        tasks_.emplace(std::make_pair(due, nextSeq_++), std::move(task));
    }
    cv_.notify_all();
}

void TimedQueue::clear() {
    std::map<std::pair<Clock::time_point, uint64_t>, Task> dropped;
    std::lock_guard<std::mutex> lock(m_);
    dropped.swap(tasks_); // destroyed after the unlock: a task may own things that post here
}

void TimedQueue::stop() {
    {
        std::lock_guard<std::mutex> lock(m_);
        stopping_ = true;
    }
    cv_.notify_all();
    if (worker_.joinable())
        worker_.join();
    std::map<std::pair<Clock::time_point, uint64_t>, Task> dropped;
    std::lock_guard<std::mutex> lock(m_);
    dropped.swap(tasks_);
}

void TimedQueue::run() {
    std::unique_lock<std::mutex> lock(m_);
    while (!stopping_) {
        if (tasks_.empty()) {
            cv_.wait(lock);
            continue;
        }
        auto first = tasks_.begin();
        // A copy: the wait lets go of the lock, and clear() may free the task's node meanwhile.
        const Clock::time_point due = first->first.first;
        if (Clock::now() < due) {
            cv_.wait_until(lock, due);
            continue;
        }
        Task task = std::move(first->second);
        tasks_.erase(first);
        lock.unlock();
        task();
        task = nullptr;
        lock.lock();
    }
}

} // namespace korvosim

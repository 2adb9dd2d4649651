// Worker thread with a queue of timed tasks.
#include "printer/TimedQueue.h"

namespace korvosim {

TimedQueue::TimedQueue() : s_(std::make_shared<State>()), worker_([state = s_] { run(state); }) {}

TimedQueue::~TimedQueue() {
    stop();
}

void TimedQueue::post(Clock::time_point due, Task task) {
    {
        std::lock_guard<std::mutex> lock(s_->m);
        if (s_->stopping)
            return;
        s_->tasks.emplace(std::make_pair(due, s_->nextSeq++), std::move(task));
    }
    s_->cv.notify_all();
}

void TimedQueue::clear() {
    std::map<std::pair<Clock::time_point, uint64_t>, Task> dropped;
    std::lock_guard<std::mutex> lock(s_->m);
    dropped.swap(s_->tasks); // destroyed after the unlock: a task may own things that post here
}

void TimedQueue::stop() {
    {
        std::lock_guard<std::mutex> lock(s_->m);
        s_->stopping = true;
    }
    s_->cv.notify_all();
    if (worker_.joinable()) {
        if (worker_.get_id() == std::this_thread::get_id())
            worker_.detach();
        else
            worker_.join();
    }
    std::map<std::pair<Clock::time_point, uint64_t>, Task> dropped;
    {
        std::lock_guard<std::mutex> lock(s_->m);
        dropped.swap(s_->tasks);
    }
}

void TimedQueue::run(std::shared_ptr<State> s) {
    std::unique_lock<std::mutex> lock(s->m);
    while (!s->stopping) {
        if (s->tasks.empty()) {
            s->cv.wait(lock);
            continue;
        }
        auto first = s->tasks.begin();
        // A copy: the wait lets go of the lock, and clear() may free the task's node meanwhile.
        const Clock::time_point due = first->first.first;
        if (Clock::now() < due) {
            s->cv.wait_until(lock, due);
            continue;
        }
        Task task = std::move(first->second);
        s->tasks.erase(first);
        lock.unlock();
        task();
        task = nullptr; // may drop the last owner of the queue's owner, and so stop this very queue
        lock.lock();
    }
}

} // namespace korvosim

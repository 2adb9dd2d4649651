// Counting semaphore used by senders waiting for replies.
#include "korvo/KorvoSemaphore.h"

#include <chrono>

KorvoSemaphore::KorvoSemaphore(int count) : count_(count) {}

KorvoSemaphore::~KorvoSemaphore() = default;

// Blocks until the count is positive, then takes one. The predicate absorbs spurious wake-ups.
void KorvoSemaphore::wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    condition_.wait(lock, [this] { return count_ > 0; });
    --count_;
}

// A notify with no waiter is kept in the count, so the next wait returns at once.
void KorvoSemaphore::notify() {
    std::lock_guard<std::mutex> lock(mutex_);
    ++count_;
    condition_.notify_one();
}

// On time-out the count is left untouched. The predicate is checked once more at the deadline, so
// a notify that has just arrived still counts.
bool KorvoSemaphore::wait_for(unsigned seconds) {
    std::unique_lock<std::mutex> lock(mutex_);
    if (!condition_.wait_for(lock, std::chrono::seconds(seconds), [this] { return count_ > 0; }))
        return false;
    --count_;
    return true;
}

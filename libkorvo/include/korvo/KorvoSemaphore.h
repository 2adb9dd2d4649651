// Counting semaphore on which a sender waits for its reply.
#pragma once

#include "korvo/KorvoExport.h"

#include <condition_variable>
#include <cstdint>
#include <mutex>

class KORVO_EXPORT KorvoSemaphore {
public:
    explicit KorvoSemaphore(int count = 0);
    ~KorvoSemaphore();
    KorvoSemaphore(const KorvoSemaphore&) = delete;
    KorvoSemaphore& operator=(const KorvoSemaphore&) = delete;

    void wait();
    void notify();
    // Takes one count if one is available within the given number of seconds; false on time-out,
    // leaving the count unchanged.
    bool wait_for(unsigned seconds);

private:
    std::mutex mutex_;
    std::condition_variable condition_;
    int32_t count_;
};

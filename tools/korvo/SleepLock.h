// Keeps the PC from suspending while korvo sends a job or flashes firmware, through logind's sleep lock.
#pragma once

#include <string>

class Output;

// The lock is logind's file descriptor: held while it is open, so it goes with the process however that
// ends. Where logind is absent or refuses, the work goes on and the person is told once.
class SleepLock {
public:
    // why names the printer and the work, as the desktop's "what keeps the PC awake" lists it.
    SleepLock(const std::string& why, Output& output);
    ~SleepLock();
    SleepLock(const SleepLock&) = delete;
    SleepLock& operator=(const SleepLock&) = delete;

    bool held() const { return fd_ >= 0; }

    // Who the desktop names as holding the lock.
    static const char* const Who;

private:
    int fd_ = -1;
};

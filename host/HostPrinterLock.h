// One process drives the USB printers at a time: VantixTool and `korvo serve` each hold this lock
// while they run, and the second one to start is told who has the printers.
#pragma once

#include <string>
#include <sys/types.h>

class HostPrinterLock {
public:
    // Tries to take the lock for `program` (a name people know, "korvo serve"); see acquired().
    // The lock file is `path`, or default_path() when empty.
    explicit HostPrinterLock(const std::string &program, std::string path = {});
    ~HostPrinterLock();  // releases it

    HostPrinterLock(const HostPrinterLock &) = delete;
    HostPrinterLock &operator=(const HostPrinterLock &) = delete;

    bool acquired() const { return fd_ >= 0 && held_; }
    // Who holds the lock when acquired() is false, as the holder wrote it; empty/0 when unknown.
    const std::string &holder() const { return holder_; }
    pid_t holder_pid() const { return holder_pid_; }
    // "The printers are taken by VantixTool (process 1234)", for the one refused.
    std::string refusal() const;

    // $KORVO_PRINTER_LOCK when set (tests give each run its own); otherwise one file for the whole
    // machine in /run/lock, so that a desktop session and the system service see each other.
    static std::string default_path();

private:
    std::string path_;
    int error_ = 0;  // errno when the lock file could not be opened
    int fd_ = -1;
    bool held_ = false;
    std::string holder_;
    pid_t holder_pid_ = 0;
};

// Synchronous driver for the external dfu-util program: lists printers in DFU mode and flashes firmware.
#pragma once

#include "korvo/KorvoExport.h"

#include <sys/types.h>

#include <cstdio>
#include <list>
#include <string>

// Which program runs, looked up at every call:
//   1. the environment variable KORVO_DFU_UTIL, if set and not empty: the path of the program to run,
//      used as given (for tests and packaging);
//   2. "dfu-util" in the first directory of PATH that holds it as an executable file. Only absolute
//      PATH entries count: the working directory is never searched, also not through an empty or
//      relative entry, so that a dfu-util left in the current folder does not run.
// dfu-util is started directly with an argument vector, never through a shell. Its standard output is
// read through a pipe; its standard error stays connected to ours, so its complaints reach the
// console or log of the host program; its standard input is /dev/null.
//
// Flashing failures throw KorvoException: "Failed to open dfu-util pipe." when the program cannot be
// started, "Failed to update device, pipe log: " followed by the program's standard output when
// flashing printed no percentage at all. Listing never throws: without a program that can be started
// it returns an empty list, and on dfu-util's own errors it returns what it found.
//
// One object must not be used from two threads at once; separate objects may run concurrently.
class KORVO_EXPORT KorvoDfu {
public:
    struct DfuDevice_t {
        std::string vid;    // hexadecimal digits as dfu-util prints them
        std::string pid;    // same form
        std::string serial; // letters and digits only
    };
    // May be null. Called on the calling thread of UpdateDevice.
    typedef void (*ProgressCallback_t)(double percent, DfuDevice_t device);

    KorvoDfu();
    // Copies take the tool directory only; a running dfu-util belongs to the object that started it.
    KorvoDfu(const KorvoDfu& other);
    KorvoDfu& operator=(const KorvoDfu& other);
    // Waits for a dfu-util still running under this object.
    ~KorvoDfu();

    // Devices in DFU mode, in dfu-util's output order; empty if none, if dfu-util failed or if it
    // cannot be started (StartError tells the last case apart).
    std::list<DfuDevice_t> GetDfuDevices();

    // Why the last GetDfuDevices or UpdateDevice on this object could not start dfu-util, for example
    // "dfu-util was not found on PATH" or "/opt/dfu-util: Permission denied"; empty when it started.
    const std::string& StartError() const;

    // Flashes firmwareFile into device; returns when dfu-util has ended. The callback gets 0.0 first,
    // then every percentage dfu-util prints, then 100.0 whether or not the run succeeded. Success is
    // judged by whether any percentage was printed, not by dfu-util's exit status.
    // If the callback throws, dfu-util is still allowed to finish before the exception propagates,
    // because cutting its output pipe would kill it half-way through writing the image.
    void UpdateDevice(DfuDevice_t device, std::string firmwareFile, ProgressCallback_t callback);

private:
    FILE* pipe_;
    // Kept for copies and compatibility; the program is not looked up there on this platform.
    std::string toolDirectory_;
    pid_t child_;
    std::string startError_;
};

// Ctrl-C and termination requests as a flag.
#include "Interrupt.h"

#include <atomic>
#include <csignal>

namespace {
std::atomic<bool> flag{false};

void handle(int) {
    flag.store(true);
}
} // namespace

void Interrupt::install() {
    struct sigaction action {};
    action.sa_handler = handle;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESETHAND;
    sigaction(SIGINT, &action, nullptr);
    sigaction(SIGTERM, &action, nullptr);
    // A reader that goes away (korvo status --watch | head -1) shows up as a failed write, which the
    // tool notices and ends on; being killed mid-exchange would leave the printer half-talked-to.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    sigaction(SIGPIPE, &ignore, nullptr);
}

bool Interrupt::requested() {
    return flag.load();
}

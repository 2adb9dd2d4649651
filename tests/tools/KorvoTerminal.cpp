// korvo on a pseudo-terminal.
#include "KorvoTerminal.h"

#include <poll.h>
#include <pty.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>

namespace {
using Clock = std::chrono::steady_clock;
}

// argv and envp are built before forkpty, so the child does nothing after the fork except execve
// or _exit; the window is fixed at 40 rows by 160 columns.
KorvoTerminal::KorvoTerminal(const std::vector<std::string>& args, const KorvoProcess::Environment& environment) {
    std::vector<std::string> argv = args;
    std::vector<std::string> envp = KorvoProcess::environmentWith(environment);
    envp.push_back("TERM=xterm");
    std::vector<char*> argPointers, envPointers;
    for (std::string& arg : argv)
        argPointers.push_back(arg.data());
    argPointers.push_back(nullptr);
    for (std::string& entry : envp)
        envPointers.push_back(entry.data());
    envPointers.push_back(nullptr);

    winsize size{};
    size.ws_row = 40;
    size.ws_col = 160;
    // forkpty makes the terminal the child's standard input, output and error, so stdout and
    // stderr arrive mixed in screen_.
    pid_ = forkpty(&master_, nullptr, nullptr, &size);
    if (pid_ < 0)
        throw std::runtime_error(std::string("forkpty: ") + std::strerror(errno));
    if (pid_ == 0) {
        // execve does no PATH search, so args[0] must be a path; if the exec fails the child exits
        // with 127, which finish returns.
        execve(argPointers[0], argPointers.data(), envPointers.data());
        _exit(127);
    }
}

KorvoTerminal::~KorvoTerminal() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (master_ >= 0)
        close(master_);
}

void KorvoTerminal::type(const std::string& keys) {
    // Key by key, as typing arrives, so that line editing sees each one.
    for (char key : keys) {
        if (write(master_, &key, 1) != 1)
            throw std::runtime_error("cannot type into the terminal");
        // A short pump after each key collects the echo and the redraw before the next key is
        // typed.
        pump(std::chrono::milliseconds(5));
    }
}

// Returns true after a timeout, after data or after EINTR, and false only once the master has been
// closed.
bool KorvoTerminal::pump(std::chrono::milliseconds wait) {
    if (master_ < 0)
        return false;
    pollfd fd{master_, POLLIN, 0};
    if (poll(&fd, 1, static_cast<int>(wait.count())) <= 0)
        return true;
    char buffer[4096];
    const ssize_t n = read(master_, buffer, sizeof buffer);
    if (n > 0) {
        screen_.append(buffer, static_cast<size_t>(n));
        return true;
    }
    if (n < 0 && errno == EINTR)
        return true;
    // EIO: the process has closed its side of the terminal.
    close(master_);
    master_ = -1;
    return false;
}

bool KorvoTerminal::waitFor(const std::string& text, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    // The search starts at mark_, so text that came before the last mark() never satisfies a wait.
    while (screen_.find(text, mark_) == std::string::npos) {
        const auto now = Clock::now();
        if (now >= deadline || !pump(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)))
            return screen_.find(text, mark_) != std::string::npos;
    }
    return true;
}

void KorvoTerminal::mark() {
    mark_ = screen_.size();
}

const std::string& KorvoTerminal::screen() const {
    return screen_;
}

int KorvoTerminal::finish(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    int status = 0;
    for (;;) {
        // The terminal is read while the child is waited on, so the child is never stuck writing
        // to a full terminal.
        pump(std::chrono::milliseconds(50));
        const pid_t done = waitpid(pid_, &status, WNOHANG);
        if (done == pid_)
            break;
        // Past the deadline the child is killed and reaped, and the result is -1 whatever status
        // it left.
        if (Clock::now() >= deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            pid_ = -1;
            return -1;
        }
    }
    pid_ = -1;
    // After the exit, output that is already waiting is drained with zero-wait reads until nothing
    // more is ready or the master closes.
    while (pump(std::chrono::milliseconds(0)) && master_ >= 0) {
        pollfd fd{master_, POLLIN, 0};
        if (poll(&fd, 1, 0) <= 0)
            break;
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

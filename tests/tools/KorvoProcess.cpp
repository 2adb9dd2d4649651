// Running the korvo binary under test.
#include "KorvoProcess.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <sstream>
#include <stdexcept>

// The test's own environment, the base that environmentWith edits.
extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

} // namespace

// Any existing variable named in changes is dropped, then each change that has a value is
// appended; {"HOME": nullopt, "X": "1"} removes HOME, removes any old X and adds "X=1".
std::vector<std::string> KorvoProcess::environmentWith(const Environment& changes) {
    std::vector<std::string> result;
    for (char** entry = environ; *entry; ++entry) {
        const std::string text(*entry);
        const std::string name = text.substr(0, text.find('='));
        if (!changes.count(name))
            result.push_back(text);
    }
    for (const auto& [name, value] : changes)
        if (value)
            result.push_back(name + "=" + *value);
    return result;
}

namespace {

// The pointers point into texts, which must outlive them and stay unchanged; the trailing nullptr
// ends the list as argv and envp require.
std::vector<char*> pointers(std::vector<std::string>& texts) {
    std::vector<char*> result;
    for (std::string& text : texts)
        result.push_back(text.data());
    result.push_back(nullptr);
    return result;
}

} // namespace

// getline splits on '\n' and adds no empty line for a final newline, so "a\nb" and "a\nb\n" both
// give two lines.
std::vector<std::string> KorvoProcess::Result::outLines() const {
    std::vector<std::string> lines;
    std::istringstream stream(out);
    for (std::string line; std::getline(stream, line);)
        lines.push_back(line);
    return lines;
}

KorvoProcess::KorvoProcess(const std::vector<std::string>& args, const Environment& environment,
                           const std::string& input) {
    int in[2], out[2], err[2];
    // O_CLOEXEC keeps the parent's ends out of the child; the dup2 actions give the child its own
    // copies as descriptors 0, 1 and 2.
    if (pipe2(in, O_CLOEXEC) != 0 || pipe2(out, O_CLOEXEC) != 0 || pipe2(err, O_CLOEXEC) != 0)
        throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);

    std::vector<std::string> argv = args;
    std::vector<std::string> envp = environmentWith(environment);
    std::vector<char*> argPointers = pointers(argv);
    std::vector<char*> envPointers = pointers(envp);
    // posix_spawn does no PATH search, so args must be non-empty and args[0] must be a path;
    // args[0] also becomes the child's argv[0].
    const int spawned =
        posix_spawn(&pid_, argv.front().c_str(), &actions, nullptr, argPointers.data(), envPointers.data());
    posix_spawn_file_actions_destroy(&actions);
    // The parent drops the child's ends; if the parent's copy of a write end stayed open, reads
    // would never see end-of-file after the child exits.
    close(in[0]);
    close(out[1]);
    close(err[1]);
    if (spawned != 0) {
        close(in[1]);
        close(out[0]);
        close(err[0]);
        // posix_spawn returns its error code instead of setting errno, hence strerror(spawned).
        throw std::runtime_error("cannot start " + argv.front() + ": " + std::strerror(spawned));
    }
    // Inputs are a line or two: they fit the pipe, so writing them whole cannot block.
    if (!input.empty() && write(in[1], input.data(), input.size()) < 0)
        throw std::runtime_error(std::string("write to child: ") + std::strerror(errno));
    // Closing the write end gives the child end-of-file on standard input after the given input.
    close(in[1]);
    out_ = out[0];
    err_ = err[0];
}

// Only a process that was never finished still has a pid here; it is killed and reaped so that no
// zombie is left behind.
KorvoProcess::~KorvoProcess() {
    if (pid_ > 0) {
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0)
        close(out_);
    if (err_ >= 0)
        close(err_);
}

bool KorvoProcess::pump(std::chrono::milliseconds wait) {
    // poll skips entries whose descriptor is negative, so an end that is already closed is simply
    // never reported ready.
    pollfd fds[2] = {{out_, POLLIN, 0}, {err_, POLLIN, 0}};
    if (out_ < 0 && err_ < 0)
        return false;
    // A timeout or a poll error returns true: the pipes are still open, and the caller may pump
    // again.
    if (poll(fds, 2, static_cast<int>(wait.count())) <= 0)
        return true;
    int* ends[2] = {&out_, &err_};
    std::string* sinks[2] = {&result_.out, &result_.err};
    for (int i = 0; i < 2; ++i) {
        // POLLHUP and POLLERR also lead to a read, which returns 0 or fails and so closes that
        // end.
        if (*ends[i] < 0 || !(fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
            continue;
        char buffer[4096];
        const ssize_t n = read(*ends[i], buffer, sizeof buffer);
        if (n > 0) {
            sinks[i]->append(buffer, static_cast<size_t>(n));
        } else if (n == 0 || errno != EINTR) {
            close(*ends[i]);
            *ends[i] = -1;
        }
    }
    return out_ >= 0 || err_ >= 0;
}

// done is checked once more after the deadline or after both pipes close, so output from the last
// read still counts.
bool KorvoProcess::waitForOutput(const std::function<bool(const std::string&)>& done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done(result_.out)) {
        const auto now = Clock::now();
        if (now >= deadline || !pump(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now)))
            return done(result_.out);
    }
    return true;
}

void KorvoProcess::signal(int number) {
    if (pid_ > 0)
        kill(pid_, number);
}

// Output is drained in slices of at most 200 ms until both pipes close or the deadline passes, at
// which point the child is killed.
KorvoProcess::Result KorvoProcess::finish(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        const auto now = Clock::now();
        if (now >= deadline) {
            result_.timedOut = true;
            kill(pid_, SIGKILL);
            break;
        }
        if (!pump(std::min(std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now),
                           std::chrono::milliseconds(200))))
            break;
    }
    // Both pipes closed: the process is ending; it still gets the rest of its limit to do so.
    int status = 0;
    // The child is reaped every 10 ms; once the deadline is past it is killed and waited on
    // without the WNOHANG flag.
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (Clock::now() >= deadline) {
            result_.timedOut = true;
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        usleep(10000);
    }
    pid_ = -1;
    // A child killed by a signal, including one killed for timing out, reports -1.
    result_.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result_;
}

KorvoProcess::Result KorvoProcess::run(const std::vector<std::string>& args, const Environment& environment,
                                       const std::string& input, std::chrono::milliseconds limit) {
    // The temporary's destructor closes the pipes, and it kills nothing because finish has already
    // cleared pid_.
    return KorvoProcess(args, environment, input).finish(limit);
}

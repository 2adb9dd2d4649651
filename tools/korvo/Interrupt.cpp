// Ctrl-C and termination requests as a flag.
#include "Interrupt.h"

#include "ExitCode.h"

#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>

namespace {

std::atomic<bool> flag{false};
std::atomic<long long> firstAt{0}; // monotonic milliseconds of the first request

// A group-wide signal reaches the tool within moments of the one aimed at it; a person pressing
// Ctrl-C again takes longer than this.
constexpr long long kSameRequestMs = 1000;

// Fixed storage: the handler may only read memory that no allocation moves. Two buffers, so that a
// writer never changes the one the handler may be reading.
struct LastWords {
    char error[1024];
    char document[1536];
};
LastWords words[2] = {{"korvo: interrupted\n", ""}, {"", ""}};
std::atomic<int> current{0};

long long nowMs() {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

void writeAll(int fd, const char* text) {
    size_t left = std::strlen(text);
    while (left > 0) {
        const ssize_t n = ::write(fd, text, left);
        if (n <= 0)
            return;
        text += n;
        left -= static_cast<size_t>(n);
    }
}

void handle(int) {
    const long long now = nowMs();
    if (!flag.exchange(true)) {
        firstAt.store(now);
        return;
    }
    if (now - firstAt.load() < kSameRequestMs)
        return;
    const LastWords& last = words[current.load()];
    writeAll(STDOUT_FILENO, last.document);
    writeAll(STDERR_FILENO, last.error);
    _exit(static_cast<int>(ExitCode::Interrupted));
}

void copyLine(char* target, size_t size, const std::string& text) {
    std::string line = text.empty() || text.back() == '\n' ? text : text + "\n";
    if (line.size() >= size)
        line = line.substr(0, size - 2) + "\n";
    std::memcpy(target, line.c_str(), line.size() + 1);
}

} // namespace

void Interrupt::install() {
    struct sigaction action {};
    action.sa_handler = handle;
    sigemptyset(&action.sa_mask);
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

void Interrupt::clear() {
    flag.store(false);
}

void Interrupt::setLastWords(const std::string& errorLine, const std::string& document) {
    const int next = 1 - current.load();
    copyLine(words[next].error, sizeof words[next].error, errorLine.empty() ? "" : "korvo: " + errorLine);
    copyLine(words[next].document, sizeof words[next].document, document);
    current.store(next);
}

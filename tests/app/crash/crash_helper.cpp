// Test helper: installs the crash-dump writer on a directory, then crashes, aborts or writes dumps on request.
#include "shell/CrashDumpWriter.h"
#include "shell/OrraCrashHandler.h"

#include <QString>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>

#include <sys/resource.h>
#include <unistd.h>

// Plain names so a backtrace shows them as they are written here.
extern "C" {
int* volatile g_nowhere = nullptr;

__attribute__((noinline)) void worker_parked_here(std::atomic<bool>* running) {
    running->store(true);
    for (;;)
        pause();
}

// The null write is the crash under test: an undefined-behaviour check would end the run before it.
__attribute__((noinline, no_sanitize("undefined"))) void crash_here_null_write() {
    *g_nowhere = 42;
    asm volatile("");
}

__attribute__((noinline)) void crash_here_abort() {
    std::abort();
}

__attribute__((noinline)) void crash_here_raise_bus() {
    raise(SIGBUS);
    asm volatile("");
}

int volatile g_neverDeep = -1;

// The unknowable end and a live buffer per frame keep the compiler from turning this into a loop.
__attribute__((noinline)) int crash_here_recursing(int depth) {
    if (depth == g_neverDeep)
        return 0;
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    return crash_here_recursing(depth + 1) + frame[0];
}

__attribute__((noinline)) void crash_here_on_worker() {
    crash_here_null_write();
}

__attribute__((noinline)) bool dump_here_on_request() {
    const bool written = OrraCrashHandler::writeDumpNow();
    asm volatile("");
    return written;
}
}

namespace {
// Reports from inside the signal handler, so only write(2).
bool reportDump(const char* dumpDir, const char* dumpId, void*, bool succeeded) {
    char line[8192];
    std::size_t at = 0;
    for (const char* part : {"callback dir=", dumpDir, " id=", dumpId, succeeded ? " succeeded=1\n" : " succeeded=0\n"})
        for (const char* c = part; *c && at < sizeof line; ++c)
            line[at++] = *c;
    const ssize_t written = write(STDERR_FILENO, line, at);
    (void)written;
    return false;
}
} // namespace

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(
            stderr, "usage: %s <dump dir> segv|abort|bus|overflow|thread|request [--writer [--drop]] [--first <dir>]\n",
            argv[0]);
        return 2;
    }
    // The test wants the exit status, not core files in its working directory.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    const std::string dir = argv[1];
    const std::string mode = argv[2];
    bool bareWriter = false;
    bool drop = false;
    const char* firstDir = nullptr;
    for (int i = 3; i < argc; ++i) {
        if (std::strcmp(argv[i], "--writer") == 0)
            bareWriter = true;
        else if (std::strcmp(argv[i], "--drop") == 0)
            drop = true;
        else if (std::strcmp(argv[i], "--first") == 0 && i + 1 < argc)
            firstDir = argv[++i];
    }

    std::atomic<bool> running{false};
    std::thread(worker_parked_here, &running).detach();
    while (!running.load())
        usleep(1000);

    std::unique_ptr<CrashDumpWriter> first, writer;
    bool installed = false;
    if (bareWriter) {
        if (firstDir)
            first = std::make_unique<CrashDumpWriter>(firstDir, &reportDump, nullptr);
        writer = std::make_unique<CrashDumpWriter>(dir, &reportDump, nullptr);
        installed = writer->isInstalled();
    } else {
        if (firstDir)
            OrraCrashHandler::install(QString::fromLocal8Bit(firstDir));
        installed = OrraCrashHandler::install(QString::fromLocal8Bit(dir.c_str()));
    }
    if (drop) {
        writer.reset();
        first.reset();
        struct sigaction current {};
        sigaction(SIGSEGV, nullptr, &current);
        std::printf("segv-handler=%s\n", current.sa_handler == SIG_DFL ? "default" : "other");
    }
    std::printf("installed=%d\n", installed ? 1 : 0);
    std::fflush(stdout);

    if (mode == "segv") {
        crash_here_null_write();
    } else if (mode == "abort") {
        crash_here_abort();
    } else if (mode == "overflow") {
        crash_here_recursing(0); // needs the alternate signal stack of the installing thread
    } else if (mode == "thread") {
        std::thread(crash_here_on_worker).join(); // a thread without an alternate signal stack
    } else if (mode == "bus") {
        crash_here_raise_bus(); // sent, not raised by the processor: only the handler's re-raise ends the process
    } else if (mode == "request") {
        for (int i = 0; i < 2; ++i)
            std::printf("request=%d\n", dump_here_on_request() ? 1 : 0);
        return 0;
    }
    std::fprintf(stderr, "unknown mode or survived: %s\n", mode.c_str());
    return 3;
}

// Writes standard minidump files of this process when it receives a fatal signal, and on request.
#pragma once

#include <csignal>
#include <string>

// One writer at a time handles the fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT) of the
// process: constructing a writer installs its handlers and takes over from an earlier writer, whose
// handlers it restores first; destroying the active writer restores the handlers it found.
//
// A dump is written to "<dumpDir>/<id>.dmp", where the id is a fresh lowercase GUID
// (8-4-4-4-12 hexadecimal digits); then the callback is told the directory, the id and whether the
// file was written completely. After a fatal signal the default action is restored and the signal
// raised again, so the process ends with that signal's status whatever the callback answers.
//
// The handler runs on an alternate signal stack on the thread that constructed the writer and on
// threads that called prepareCurrentThread(); on other threads it runs on the thread's own stack,
// so a stack overflow there ends the process without a dump.
//
// Of each thread's stack the dump keeps a window from just below the stack pointer upwards, at most
// 64 KiB; never the arguments and environment at the top of the main thread's stack, which hold proxy
// passwords and tokens, while dumps travel with support reports.
//
// Threads other than the one that crashed (or asked for the dump) are stopped and read through
// ptrace by a short-lived child process. Where the system forbids that (a debugger already attached,
// a strict ptrace policy), those threads are listed without registers or stack.
class CrashDumpWriter {
public:
    // Runs after every dump, on the crashing thread inside the signal handler (so it must be
    // async-signal-safe) or on the thread that called writeMinidump().
    using DumpCallback = bool (*)(const char* dumpDir, const char* dumpId, void* context, bool succeeded);

    CrashDumpWriter(const std::string& dumpDir, DumpCallback callback, void* context);
    ~CrashDumpWriter();
    CrashDumpWriter(const CrashDumpWriter&) = delete;
    CrashDumpWriter& operator=(const CrashDumpWriter&) = delete;

    // False when the writer could not prepare itself (path too long, out of memory); an absent
    // directory does not count: the handlers are in place and dumps appear once it exists.
    bool isInstalled() const { return m_installed; }
    const std::string& dumpDirectory() const { return m_dumpDir; }

    // Writes a dump of the running process that records the calling thread as the requesting one,
    // calls the callback, and returns whether the file was written completely.
    bool writeMinidump();

    // Gives the calling thread an alternate signal stack (released when the thread ends), so the
    // handler can still run when that thread overflows its stack.
    static bool prepareCurrentThread();

    struct Workspace;

private:
    bool install();
    void uninstall();
    static void handleSignal(int signo, siginfo_t* info, void* ucontext);

    std::string m_dumpDir;
    DumpCallback m_callback;
    void* m_context;
    Workspace* m_ws = nullptr;
    bool m_installed = false;
};

// Process-wide holder of the crash-dump writer; dumps written on request are renamed so they do not count as crashes.
#pragma once

#include <QString>

#include <atomic>
#include <climits>
#include <cstdint>
#include <memory>

class CrashDumpWriter;

class OrraCrashHandler {
public:
    // Set, both of them, only while a dump is being written on request.
    static constexpr std::uint32_t kRequestMarker1 = 0xfeebdaed;
    static constexpr std::uint32_t kRequestMarker2 = 0xdeadbeef;

    // Replaces an earlier holder. Returns whether dumps can be written now: false when the writer
    // could not be set up or the directory does not exist (its handlers still catch crashes).
    static bool install(const QString& dumpDir);
    // Writes a dump of the running process into the dump directory as "nocrash_<id>.dmp".
    static bool writeDumpNow();
    static OrraCrashHandler* instance();

    ~OrraCrashHandler();
    OrraCrashHandler(const OrraCrashHandler&) = delete;
    OrraCrashHandler& operator=(const OrraCrashHandler&) = delete;

    QString dumpDirectory() const { return m_dumpDir; }

private:
    explicit OrraCrashHandler(const QString& dumpDir);
    static bool onDumpWritten(const char* dumpDir, const char* dumpId, void* context, bool succeeded);

    std::atomic<std::uint32_t> m_marker1{0};
    std::atomic<std::uint32_t> m_marker2{0};
    // The thread that asked: a crash on another thread while the markers are up keeps its name.
    std::atomic<long> m_requestingThread{0};
    QString m_dumpDir;
    std::unique_ptr<CrashDumpWriter> m_writer;
    // The dump callback may run inside a signal handler, so it builds its paths here.
    char m_fromPath[PATH_MAX + 64] = {};
    char m_toPath[PATH_MAX + 64] = {};
};

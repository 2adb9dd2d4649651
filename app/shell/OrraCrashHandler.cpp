// Crash-dump holder: owns the writer, marks dumps written on request and renames them after writing.
#include "shell/OrraCrashHandler.h"

#include "shell/CrashDumpWriter.h"

#include <QFile>
#include <QFileInfo>

#include <cstdio>
#include <sys/syscall.h>
#include <unistd.h>

namespace {
// Never destroyed at exit on purpose: a crash in a global destructor should still leave a dump.
OrraCrashHandler* g_holder = nullptr;

std::size_t append(char* out, std::size_t capacity, std::size_t at, const char* text) {
    while (*text && at + 1 < capacity)
        out[at++] = *text++;
    out[at] = '\0';
    return at;
}
} // namespace

OrraCrashHandler::OrraCrashHandler(const QString& dumpDir)
    : m_dumpDir(dumpDir),
      m_writer(new CrashDumpWriter(QFile::encodeName(dumpDir).toStdString(), &OrraCrashHandler::onDumpWritten, this)) {}

OrraCrashHandler::~OrraCrashHandler() = default;

bool OrraCrashHandler::install(const QString& dumpDir) {
    delete g_holder;
    g_holder = nullptr;
    g_holder = new OrraCrashHandler(dumpDir);
    return g_holder->m_writer->isInstalled() && QFileInfo(dumpDir).isDir();
}

bool OrraCrashHandler::writeDumpNow() {
    OrraCrashHandler* holder = g_holder;
    if (!holder)
        return false;
    holder->m_requestingThread.store(syscall(SYS_gettid));
    holder->m_marker1.store(kRequestMarker1);
    holder->m_marker2.store(kRequestMarker2);
    const bool written = holder->m_writer->writeMinidump();
    holder->m_marker1.store(0);
    holder->m_marker2.store(0);
    holder->m_requestingThread.store(0);
    return written;
}

OrraCrashHandler* OrraCrashHandler::instance() {
    return g_holder;
}

bool OrraCrashHandler::onDumpWritten(const char* dumpDir, const char* dumpId, void* context, bool succeeded) {
    (void)succeeded; // a partial dump written on request must not pass for a crash either
    auto* holder = static_cast<OrraCrashHandler*>(context);
    if (!holder || holder->m_marker1.load() != kRequestMarker1 || holder->m_marker2.load() != kRequestMarker2 ||
        holder->m_requestingThread.load() != syscall(SYS_gettid))
        return false;
    std::size_t at = append(holder->m_fromPath, sizeof holder->m_fromPath, 0, dumpDir);
    at = append(holder->m_fromPath, sizeof holder->m_fromPath, at, "/");
    at = append(holder->m_fromPath, sizeof holder->m_fromPath, at, dumpId);
    append(holder->m_fromPath, sizeof holder->m_fromPath, at, ".dmp");
    at = append(holder->m_toPath, sizeof holder->m_toPath, 0, dumpDir);
    at = append(holder->m_toPath, sizeof holder->m_toPath, at, "/nocrash_");
    at = append(holder->m_toPath, sizeof holder->m_toPath, at, dumpId);
    append(holder->m_toPath, sizeof holder->m_toPath, at, ".dmp");
    // A failed move leaves the dump under its id, where the next start-up takes it for a crash.
    std::rename(holder->m_fromPath, holder->m_toPath);
    return false;
}

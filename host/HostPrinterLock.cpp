// The lock on the USB printers: an flock on a file that also names its holder. The kernel drops the
// flock when the holder ends, however it ends, so a crash never leaves the printers taken.
#include "HostPrinterLock.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

HostPrinterLock::HostPrinterLock(const std::string &program, std::string path)
{
    if (path.empty())
        path = default_path();
    path_ = path;
    // Readable by all, so that another user's program can read who holds it; /run/lock is sticky,
    // and a file made by another user is still lockable through a read-only descriptor.
    fd_ = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
    bool writable = fd_ >= 0;
    if (fd_ < 0)
        fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd_ < 0) {
        error_ = errno;
        return;
    }
    int r;
    do
        r = ::flock(fd_, LOCK_EX | LOCK_NB);
    while (r != 0 && errno == EINTR);
    if (r == 0) {
        held_ = true;
        if (writable) {
            std::string text = std::to_string(::getpid()) + "\n" + program + "\n";
            if (::ftruncate(fd_, 0) == 0)
                (void)!::pwrite(fd_, text.data(), text.size(), 0);
        }
        return;
    }
    char buffer[512];
    ssize_t n = ::pread(fd_, buffer, sizeof buffer - 1, 0);
    std::string text(buffer, n > 0 ? static_cast<size_t>(n) : 0);
    size_t line = text.find('\n');
    if (line != std::string::npos) {
        holder_pid_ = static_cast<pid_t>(std::atol(text.substr(0, line).c_str()));
        size_t end = text.find('\n', line + 1);
        holder_ = text.substr(line + 1, end == std::string::npos ? std::string::npos : end - line - 1);
    }
}

HostPrinterLock::~HostPrinterLock()
{
    if (fd_ >= 0)
        ::close(fd_);  // releases the flock; the file stays for the next holder
}

std::string HostPrinterLock::refusal() const
{
    if (fd_ < 0)
        return "The printer lock " + path_ + " cannot be opened: " + std::strerror(error_);
    std::string who = holder_.empty() ? "another program" : holder_;
    if (holder_pid_ > 0)
        who += " (process " + std::to_string(holder_pid_) + ")";
    return "The printers are taken by " + who;
}

std::string HostPrinterLock::default_path()
{
    if (const char *set = std::getenv("KORVO_PRINTER_LOCK"); set && *set)
        return set;
    struct stat st {};
    if (::stat("/run/lock", &st) == 0 && S_ISDIR(st.st_mode) && ::access("/run/lock", W_OK) == 0)
        return "/run/lock/korvo-printers.lock";
    const char *runtime = std::getenv("XDG_RUNTIME_DIR");
    return std::string(runtime && *runtime ? runtime : "/tmp") + "/korvo-printers.lock";
}

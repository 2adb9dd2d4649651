// Checking files named on the command line.
#include "InputFile.h"

#include "CliError.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

uint64_t InputFile::check(const std::string& path, const std::string& what, uint64_t maxBytes) {
    auto fail = [&](const std::string& why) {
        return CliError(ExitCode::UnreadableFile, "cannot use " + what + " \"" + path + "\": " + why);
    };
    // What is opened is checked, not the path, which may name something else by the time it is opened;
    // without waiting, as a FIFO would otherwise hold the open until some writer came.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw fail(std::strerror(errno));
    struct stat info {};
    const bool known = ::fstat(fd, &info) == 0;
    const int error = errno;
    ::close(fd);
    if (!known)
        throw fail(std::strerror(error));
    // The upload reads the file twice (checksum, then data), which a pipe or device cannot offer.
    if (!S_ISREG(info.st_mode))
        throw fail("not a regular file");
    if (info.st_size == 0)
        throw fail("the file is empty");
    if (static_cast<uint64_t>(info.st_size) > maxBytes)
        throw fail("larger than " + std::to_string(maxBytes) + " bytes");
    return static_cast<uint64_t>(info.st_size);
}

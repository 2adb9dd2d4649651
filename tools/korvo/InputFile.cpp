// Checking files named on the command line.
#include "InputFile.h"

#include "CliError.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

uint64_t InputFile::check(const std::string& path, const std::string& what, uint64_t maxBytes) {
    auto fail = [&](const std::string& why) {
        return CliError(ExitCode::UnreadableFile, "cannot use " + what + " \"" + path + "\": " + why);
    };
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0)
        throw fail(std::strerror(errno));
    // The upload reads the file twice (checksum, then data), which a pipe or device cannot offer.
    if (!S_ISREG(info.st_mode))
        throw fail("not a regular file");
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rb"), std::fclose);
    if (!file)
        throw fail(std::strerror(errno));
    if (info.st_size == 0)
        throw fail("the file is empty");
    if (static_cast<uint64_t>(info.st_size) > maxBytes)
        throw fail("larger than " + std::to_string(maxBytes) + " bytes");
    return static_cast<uint64_t>(info.st_size);
}

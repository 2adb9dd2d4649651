// A file named on the command line (a job, a firmware image), checked before anything is sent so
// that a wrong path fails with a clear message instead of half-way through.
#pragma once

#include <cstdint>
#include <string>

class InputFile {
public:
    // Throws CliError(UnreadableFile) unless path is a readable, non-empty regular file of at most
    // maxBytes; returns its size.
    static uint64_t check(const std::string& path, const std::string& what, uint64_t maxBytes);
};

// Telling G-code from other files by their start.
#include "korvo/KorvoJobFileCheck.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>

namespace {

bool isBlank(uint8_t c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

bool isDigit(uint8_t c) {
    return c >= '0' && c <= '9';
}

bool isLetter(uint8_t c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z');
}

// Bytes that no text file holds: control characters other than white space (and the old end-of-file
// mark some editors still write), and bytes that break UTF-8. Latin-1 accents in a comment count too,
// but a G-code file has few of them.
size_t strangeBytes(const uint8_t* data, size_t length, bool complete) {
    size_t strange = 0;
    size_t at = 0;
    while (at < length) {
        const uint8_t c = data[at];
        if (c < 0x80) {
            if ((c < 0x20 && c != '\n' && !isBlank(c) && c != 0x1a) || c == 0x7f)
                ++strange;
            ++at;
            continue;
        }
        size_t follow = 0;
        if (c >= 0xc2 && c <= 0xdf)
            follow = 1;
        else if (c >= 0xe0 && c <= 0xef)
            follow = 2;
        else if (c >= 0xf0 && c <= 0xf4)
            follow = 3;
        else {
            ++strange;
            ++at;
            continue;
        }
        size_t taken = 1;
        while (taken <= follow && at + taken < length && (data[at + taken] & 0xc0) == 0x80)
            ++taken;
        // A character cut off by the end of the inspected start is not the file's fault.
        if (taken <= follow && !(at + taken == length && !complete)) {
            ++strange;
            ++at;
            continue;
        }
        at += taken;
    }
    return strange;
}

enum class Line { Skip, Command, Other };

Line classify(const uint8_t* line, size_t length) {
    size_t at = 0;
    while (at < length && isBlank(line[at]))
        ++at;
    if (at == length || line[at] == ';' || line[at] == '(' || line[at] == '%')
        return Line::Skip;
    // A line number: N and digits, then the command.
    if ((line[at] == 'N' || line[at] == 'n') && at + 1 < length && isDigit(line[at + 1])) {
        ++at;
        while (at < length && isDigit(line[at]))
            ++at;
        while (at < length && isBlank(line[at]))
            ++at;
        if (at == length)
            return Line::Other;
    }
    const uint8_t letter = line[at];
    if (!isLetter(letter) || at + 1 >= length)
        return Line::Other;
    const uint8_t next = line[at + 1];
    if ((letter == 'G' || letter == 'g' || letter == 'M' || letter == 'm') && isDigit(next))
        return Line::Command;
    // Another G-code word (a tool change, T0) may come before the first G or M command.
    if (isDigit(next) || next == '-' || next == '+' || next == '.')
        return Line::Skip;
    return Line::Other;
}

} // namespace

KorvoJobFileCheck::Verdict KorvoJobFileCheck::CheckData(const uint8_t* data, size_t length, bool complete) {
    if (length == 0)
        return complete ? Empty : NoCommand;
    if (length > kInspectedBytes) {
        length = kInspectedBytes;
        complete = false;
    }
    for (size_t at = 0; at < length; ++at)
        if (data[at] == 0)
            return Binary;
    if (strangeBytes(data, length, complete) * 20 > length)
        return Binary;

    size_t at = 0;
    // A byte-order mark some editors put first.
    if (length >= 3 && data[0] == 0xef && data[1] == 0xbb && data[2] == 0xbf)
        at = 3;
    while (at < length) {
        size_t end = at;
        while (end < length && data[end] != '\n')
            ++end;
        // The last line of a cut-off start may go on past it.
        if (end == length && !complete)
            break;
        switch (classify(data + at, end - at)) {
        case Line::Command:
            return LooksLikeGcode;
        case Line::Other:
            return NoCommand;
        case Line::Skip:
            break;
        }
        at = end + 1;
    }
    return NoCommand;
}

namespace {

struct FdCloser {
    int fd;
    ~FdCloser() {
        if (fd >= 0)
            ::close(fd);
    }
};

// The start of the open file: kInspectedBytes and one more, which tells whether that is the whole file.
KorvoJobFileCheck::Verdict checkOpen(int fd) {
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[KorvoJobFileCheck::kInspectedBytes + 1]);
    size_t length = 0;
    while (length < KorvoJobFileCheck::kInspectedBytes + 1) {
        const ssize_t got = ::read(fd, buffer.get() + length, KorvoJobFileCheck::kInspectedBytes + 1 - length);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            return KorvoJobFileCheck::Unreadable;
        if (got == 0)
            break;
        length += static_cast<size_t>(got);
    }
    return KorvoJobFileCheck::CheckData(buffer.get(), length, length <= KorvoJobFileCheck::kInspectedBytes);
}

} // namespace

KorvoJobFileCheck::Verdict KorvoJobFileCheck::CheckFile(const std::string& path) {
    const JobFile file = InspectJobFile(path);
    if (file.problem == JobFile::CannotOpen || file.problem == JobFile::NotRegular)
        return Unreadable;
    return file.verdict;
}

KorvoJobFileCheck::JobFile KorvoJobFileCheck::InspectJobFile(const std::string& path) {
    JobFile file;
    // What is opened is checked, not the path, which may name something else by then; without waiting,
    // as a FIFO would otherwise hold the open until some writer came.
    FdCloser fd{::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY)};
    if (fd.fd < 0) {
        file.error = errno;
        return file;
    }
    struct stat info {};
    if (::fstat(fd.fd, &info) != 0) {
        file.error = errno;
        return file;
    }
    if (!S_ISREG(info.st_mode)) {
        file.problem = JobFile::NotRegular;
        return file;
    }
    file.size = static_cast<uint64_t>(info.st_size);
    file.modified_ns = static_cast<int64_t>(info.st_mtim.tv_sec) * 1000000000 + info.st_mtim.tv_nsec;
    if (file.size > kMaxJobBytes) {
        file.problem = JobFile::TooLarge;
        return file;
    }
    file.problem = JobFile::NoProblem;
    file.verdict = checkOpen(fd.fd);
    return file;
}

std::string KorvoJobFileCheck::ProblemText(const JobFile& file) {
    switch (file.problem) {
    case JobFile::NoProblem:
        return std::string();
    case JobFile::CannotOpen:
        return std::strerror(file.error ? file.error : EIO);
    case JobFile::NotRegular:
        return "not a regular file";
    case JobFile::TooLarge:
        return "larger than " + std::to_string(kMaxJobBytes) + " bytes";
    }
    return "it cannot be read";
}

std::string KorvoJobFileCheck::Reason(Verdict verdict) {
    switch (verdict) {
    case LooksLikeGcode:
        return std::string();
    case Empty:
        return "the file is empty";
    case Binary:
        return "it holds binary data, not text";
    case NoCommand:
        return "it does not start with G-code: no G or M command ahead of other text in its first " +
               std::to_string(kInspectedBytes / 1024) + " KiB";
    case Unreadable:
        return "it cannot be read";
    }
    return "it does not look like G-code";
}

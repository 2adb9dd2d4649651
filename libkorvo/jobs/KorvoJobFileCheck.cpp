// Telling G-code from other files by their start.
#include "korvo/KorvoJobFileCheck.h"

#include <cstdio>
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

KorvoJobFileCheck::Verdict KorvoJobFileCheck::CheckFile(const std::string& path) {
    std::unique_ptr<FILE, int (*)(FILE*)> file(std::fopen(path.c_str(), "rbe"), &std::fclose);
    if (!file)
        return Unreadable;
    // One byte more than is looked at tells whether the start is the whole file.
    std::unique_ptr<uint8_t[]> buffer(new uint8_t[kInspectedBytes + 1]);
    size_t length = 0;
    while (length < kInspectedBytes + 1) {
        const size_t got = std::fread(buffer.get() + length, 1, kInspectedBytes + 1 - length, file.get());
        if (got == 0)
            break;
        length += got;
    }
    if (std::ferror(file.get()))
        return Unreadable;
    return CheckData(buffer.get(), length, length <= kInspectedBytes);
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

// Whether a job file looks like G-code, judged from its start before anything is sent to a printer.
#pragma once

#include "korvo/KorvoExport.h"

#include <cstddef>
#include <cstdint>
#include <string>

// The printer takes whatever bytes it is sent and starts "printing" them, so a wrong file (a picture,
// an archive, a text that is not G-code) is caught here, where the sender can still ask or refuse.
// Only the start of the file is read: kInspectedBytes of it, generous enough for the long comment
// headers (settings, thumbnails) that slicers write before the first command.
//
// A file looks like G-code when its start holds no NUL byte, is mostly text, and has a G or M command
// (after an optional line number, "N12 G28") before any line that is not G-code. Blank lines, comments
// (";" or "(" at the start of a line), "%" lines and other G-code words (T0) may come first.
class KORVO_EXPORT KorvoJobFileCheck {
public:
    enum Verdict {
        LooksLikeGcode,
        Empty,      // no bytes at all
        Binary,     // NUL bytes, or more than one byte in twenty that no text holds
        NoCommand,  // text, but no G or M command ahead of other text in the inspected start
        Unreadable, // the file could not be opened or read (CheckFile only)
    };

    static constexpr size_t kInspectedBytes = 256 * 1024;

    // Judges the start of a file; length is the number of bytes given (at most kInspectedBytes are
    // looked at), complete tells whether they are the whole file, so that a last line without a line
    // end counts only then.
    static Verdict CheckData(const uint8_t* data, size_t length, bool complete);
    // Reads the start of the file at path and judges it.
    static Verdict CheckFile(const std::string& path);
    // Why a file is not taken for G-code, as the end of a sentence ("it holds binary data, not
    // text"); empty for LooksLikeGcode.
    static std::string Reason(Verdict verdict);

    // The upload header announces the size as a 32-bit number.
    static constexpr uint64_t kMaxJobBytes = UINT32_MAX;

    // Everything that is checked before a job is sent, the same for every sender: what the file is
    // (an upload reads a regular file twice and announces its size first), then its start.
    struct JobFile {
        enum Problem {
            NoProblem,
            CannotOpen, // error holds the reason (errno)
            NotRegular, // a folder, a FIFO, a device: it would block or never end
            TooLarge,   // over kMaxJobBytes
        };
        Problem problem = CannotOpen;
        int error = 0;
        uint64_t size = 0;
        // When the file was last written, in nanoseconds since the epoch: a file still being written
        // (a slicer at work) changes it.
        int64_t modified_ns = 0;
        // The start's verdict; meaningful only without a problem.
        Verdict verdict = Unreadable;
    };
    // Never waits for a writer: a FIFO is refused, not opened for reading.
    static JobFile InspectJobFile(const std::string& path);
    // Why the file cannot be sent at all, as the end of a sentence ("not a regular file"); empty
    // without a problem.
    static std::string ProblemText(const JobFile& file);
};

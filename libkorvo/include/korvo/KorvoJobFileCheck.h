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
};

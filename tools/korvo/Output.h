// Where the tool's results go: text for people on standard output, or JSON documents for scripts,
// with progress and notes kept off a JSON stream.
#pragma once

#include "ExitCode.h"

#include <ostream>
#include <string>

class JsonWriter;

class Output {
public:
    Output(std::ostream& out, std::ostream& err, bool json, bool outIsTerminal, bool errIsTerminal);

    bool json() const;

    // A result for people (ignored with --json, where the command writes a document instead).
    void line(const std::string& text);
    // A result for scripts: the document on one line.
    void document(const JsonWriter& writer);
    // A step on the way to the result, for scripts that follow along (ignored without --json).
    void stream(const JsonWriter& writer);
    // The document a failing run ends with under --json.
    static std::string errorDocument(ExitCode code, const std::string& message);
    // What a run interrupted from now on ends with, message and (under --json) document.
    void onInterrupt(const std::string& message) const;
    // Something a person watching should know that is not a result ("press the button").
    void note(const std::string& text);

    // Where progress is drawn, or null when nobody would see it: standard output for people,
    // standard error under --json, and only to a terminal there.
    std::ostream* progressStream() const;
    // Whether that stream is a terminal, where a bar is redrawn in place.
    bool progressRedraws() const;

    // Whether a document has been written, so that a failure adds one only where none came.
    bool wroteDocument() const;

    // Standard output has failed (its reader went away); following loops end on it.
    bool broken() const;

private:
    std::ostream& out_;
    std::ostream& err_;
    bool json_;
    bool outIsTerminal_;
    bool errIsTerminal_;
    bool wroteDocument_ = false;
};

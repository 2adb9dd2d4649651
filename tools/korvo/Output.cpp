// Results for people or for scripts.
#include "Output.h"

#include "Interrupt.h"
#include "JsonWriter.h"

Output::Output(std::ostream& out, std::ostream& err, bool json, bool outIsTerminal, bool errIsTerminal)
    : out_(out), err_(err), json_(json), outIsTerminal_(outIsTerminal), errIsTerminal_(errIsTerminal) {}

bool Output::json() const {
    return json_;
}

// Text results only. Under --json the command's document carries the result instead.
void Output::line(const std::string& text) {
    if (!json_)
        out_ << text << std::endl;
}

// Written in either mode, and it sets wroteDocument_. That stops KorvoCli's failure path and
// onInterrupt from adding a second document.
void Output::document(const JsonWriter& writer) {
    out_ << writer.text() << std::endl;
    wroteDocument_ = true;
}

// Does not set wroteDocument_, so a run that only streamed steps still ends with an error document
// when it fails.
void Output::stream(const JsonWriter& writer) {
    if (json_)
        out_ << writer.text() << std::endl;
}

std::string Output::errorDocument(ExitCode code, const std::string& message) {
    JsonWriter json;
    json.beginObject()
        .key("error")
        .beginObject()
        .field("exit_code", static_cast<int>(code))
        .field("message", message)
        .endObject()
        .endObject();
    return json.text();
}

void Output::onInterrupt(const std::string& message) const {
    // The last words are fixed at this call. A document written later changes them only if
    // onInterrupt is called again. An empty document string is passed in text mode or once a
    // document has been written.
    Interrupt::setLastWords(message, json_ && !wroteDocument_ ? errorDocument(ExitCode::Interrupted, message) : "");
}

bool Output::wroteDocument() const {
    return wroteDocument_;
}

void Output::note(const std::string& text) {
    // Under --json a note goes to standard error only when a terminal reads it, and never into the
    // JSON on standard output.
    if (!json_)
        out_ << text << std::endl;
    else if (errIsTerminal_)
        err_ << text << std::endl;
}

std::ostream* Output::progressStream() const {
    if (!json_)
        return &out_;
    // Null tells ProgressBar to draw nothing.
    return errIsTerminal_ ? &err_ : nullptr;
}

bool Output::progressRedraws() const {
    // Follows the stream progressStream picks: standard error under --json, standard output
    // otherwise.
    return json_ ? errIsTerminal_ : outIsTerminal_;
}

bool Output::broken() const {
    return out_.fail();
}

// Results for people or for scripts.
#include "Output.h"

#include "JsonWriter.h"

Output::Output(std::ostream& out, std::ostream& err, bool json, bool outIsTerminal, bool errIsTerminal)
    : out_(out), err_(err), json_(json), outIsTerminal_(outIsTerminal), errIsTerminal_(errIsTerminal) {}

bool Output::json() const {
    return json_;
}

void Output::line(const std::string& text) {
    if (!json_)
        out_ << text << std::endl;
}

void Output::document(const JsonWriter& writer) {
    out_ << writer.text() << std::endl;
    wroteDocument_ = true;
}

bool Output::wroteDocument() const {
    return wroteDocument_;
}

void Output::note(const std::string& text) {
    if (!json_)
        out_ << text << std::endl;
    else if (errIsTerminal_)
        err_ << text << std::endl;
}

std::ostream* Output::progressStream() const {
    if (!json_)
        return &out_;
    return errIsTerminal_ ? &err_ : nullptr;
}

bool Output::progressRedraws() const {
    return json_ ? errIsTerminal_ : outIsTerminal_;
}

bool Output::broken() const {
    return out_.fail();
}

// korvo gcode.
#include "GcodeCommand.h"

#include "CliError.h"
#include "JsonWriter.h"
#include "Output.h"
#include "PrinterSession.h"

#include "korvo/KorvoTransport.h"

#include <cstring>

namespace {

// The line travels inside one frame's envelope as a list of character codes, up to four characters
// ("255,") a byte, next to the envelope's own members (well under the room kept for them here).
constexpr size_t kEnvelopeRoom = 512;
constexpr size_t kLongestLine = (KorvoTransport::kMaxText - kEnvelopeRoom) / 4;

std::string resultText(gcode_process_result_t result) {
    switch (result) {
    case GCODE_PROCESS_OK:
        return "ok";
    case GCODE_PROCESS_ERROR:
        return "error";
    case GCODE_PROCESS_BUSY:
        return "busy";
    case GCODE_PROCESS_UNKNOWN_COMMAND:
        return "unknown command";
    }
    return "result " + std::to_string(static_cast<int>(result));
}
// A refused line is quoted in the one-line message; a long one would bury the reason.
std::string quoted(const std::string& line) {
    constexpr size_t kShown = 40;
    if (line.size() <= kShown)
        return "\"" + line + "\"";
    size_t cut = kShown;
    // Not in the middle of a UTF-8 sequence.
    while (cut > 0 && (static_cast<unsigned char>(line[cut]) & 0xC0) == 0x80)
        --cut;
    return "\"" + line.substr(0, cut) + "...\" (" + std::to_string(line.size()) + " bytes)";
}

} // namespace

GcodeCommand::GcodeCommand(PrinterSession& session, Output& output) : session_(session), output_(output) {}

void GcodeCommand::run(const std::string& line) {
    if (line.find_first_not_of(" \t") == std::string::npos)
        throw CliError(ExitCode::Usage, "the G-code line is empty");
    // The firmware takes one line; a second would be cut off at the terminator without a word.
    if (line.find_first_of("\r\n") != std::string::npos || line.find('\0') != std::string::npos)
        throw CliError(ExitCode::Usage, "give one line of G-code at a time");
    // The library would find out only when framing it, and the command would look unanswered.
    if (line.size() > kLongestLine)
        throw CliError(ExitCode::Usage, "the G-code line is " + std::to_string(line.size()) +
                                            " bytes long; one line may have at most " + std::to_string(kLongestLine) +
                                            " bytes");

    const uint8_t port = session_.port();
    std::shared_ptr<char> text(new char[line.size() + 1], std::default_delete<char[]>());
    std::memcpy(text.get(), line.c_str(), line.size() + 1);
    const gcode_process_result_t result = session_.client().gcode_process_command(port, text);
    session_.requireReply("gcode_process_command");

    if (output_.json()) {
        JsonWriter json;
        json.beginObject()
            .field("port", unsigned{port})
            .field("command", line)
            .field("result", static_cast<int>(result))
            .field("result_text", resultText(result))
            .endObject();
        output_.document(json);
    } else if (result == GCODE_PROCESS_OK) {
        output_.line(line + ": " + resultText(result));
    }
    // The error line alone tells a person what was refused.
    if (result != GCODE_PROCESS_OK)
        throw CliError(ExitCode::PrinterError, "the printer on port " + std::to_string(port) + " did not run " +
                                                   quoted(line) + ": " + resultText(result));
}

// korvo gcode.
#include "GcodeCommand.h"

#include "CliError.h"
#include "JsonWriter.h"
#include "Output.h"
#include "PrinterSession.h"
#include "StatusView.h"

#include "korvo/KorvoTransport.h"

#include <cctype>
#include <cstdio>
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

// The command word of a line, upper case ("M105" of "m105 ; temperature").
std::string commandWord(const std::string& line) {
    const size_t start = line.find_first_not_of(" \t");
    if (start == std::string::npos)
        return "";
    std::string word;
    for (size_t i = start; i < line.size() && std::isalnum(static_cast<unsigned char>(line[i])); ++i)
        word += static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
    return word;
}

std::string twoDecimals(double value) {
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", value);
    return text;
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

    // The firmware's reply to a report command is only its result; what was asked for comes from the
    // printer's status report and its axes.
    const std::string answer = result == GCODE_PROCESS_OK ? reportAnswer(commandWord(line)) : std::string();
    if (output_.json()) {
        JsonWriter json;
        json.beginObject()
            .field("port", unsigned{port})
            .field("command", line)
            .field("result", static_cast<int>(result))
            .field("result_text", resultText(result));
        json.key("answer");
        if (answer.empty())
            json.null();
        else
            json.value(answer);
        json.endObject();
        output_.document(json);
    } else if (result == GCODE_PROCESS_OK) {
        output_.line(line + ": " + resultText(result) + (answer.empty() ? "" : "  " + answer));
    }
    // The error line alone tells a person what was refused.
    if (result != GCODE_PROCESS_OK)
        throw CliError(ExitCode::PrinterError, "the printer on port " + std::to_string(port) + " did not run " +
                                                   quoted(line) + ": " + resultText(result));
}

std::string GcodeCommand::reportAnswer(const std::string& word) {
    if (word == "M105") {
        const auto status = session_.requestStatus();
        return "nozzle " + StatusView::temperature(status.extruder_temperature);
    }
    if (word == "M115") {
        const auto status = session_.requestStatus();
        return "firmware " + status.firmware_name + " " + status.firmware_version + ", model " + status.model_name;
    }
    if (word == "M114") {
        const uint8_t port = session_.port();
        std::string text;
        const std::pair<const char*, servo_dc_name_t> axes[] = {
            {"X", SERVO_DC_X}, {"Y", SERVO_DC_Y}, {"Z", SERVO_DC_Z}, {"E", SERVO_DC_EXTRUDER}};
        for (const auto& [letter, servo] : axes) {
            const float position = session_.client().servo_dc_position_get_client(port, servo);
            session_.requireReply("servo_dc_position_get_client");
            text += (text.empty() ? "" : " ") + std::string(letter) + ":" + twoDecimals(position);
        }
        return text;
    }
    return "";
}

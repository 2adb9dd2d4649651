// korvo load and korvo unload.
#include "FilamentCommand.h"

#include "CliError.h"
#include "JsonWriter.h"
#include "Output.h"
#include "PrinterSession.h"
#include "StatusFollower.h"
#include "StatusView.h"

namespace {

using StatusMsg = KorvoJobInterface::StatusMsg;
using State = StatusView::State;

// The status result the printer gives for a request it cannot take now.
constexpr unsigned char kBusy = 2;

std::string onPort(uint8_t port) {
    return "the printer on port " + std::to_string(port);
}

} // namespace

FilamentCommand::FilamentCommand(PrinterSession& session, Output& output) : session_(session), output_(output) {}

void FilamentCommand::run(Direction direction) {
    using Clock = PrinterSession::Clock;
    const bool load = direction == Direction::Load;
    const char* command = load ? "load_initiate" : "unload_initiate";
    const uint8_t port = session_.port();

    // Reports from before the command would tell of the printer's state before it.
    session_.client().dropReports(port);
    const unsigned char result = load ? session_.client().load_initiate(port) : session_.client().unload_initiate(port);
    session_.requireReply(command);
    // The printer refuses at once when it has nothing to do (already loaded, already unloaded) or
    // cannot (busy with a job or another filament change).
    if (result == kBusy)
        throw CliError(ExitCode::PrinterError, onPort(port) + " is busy; it changes filament when it is idle or " +
                                                   "has run out during a print");
    if (result != 0)
        throw CliError(ExitCode::PrinterError,
                       onPort(port) + ": " + StatusView::errorText(result) + " (error " + std::to_string(result) + ")");

    const auto started = Clock::now();
    const auto patience = session_.options().answerTimeout();
    bool inSequence = false;
    std::string shown; // heating and extruding read the same to people
    StatusMsg last;
    StatusFollower(session_).follow([&](const StatusMsg& status) {
        last = status;
        const State now = StatusView::state(status.state);
        const bool part = load ? (now == State::LoadHeating || now == State::LoadExtruding)
                               : (now == State::UnloadHeating || now == State::UnloadRetracting);
        // Reports the printer queued before the command tell of the time before it.
        if ((part || inSequence) && StatusView::stateWords(status.state) != shown) {
            shown = StatusView::stateWords(status.state);
            output_.note("State: " + shown);
        }
        if (part) {
            inSequence = true;
            return false;
        }
        if (inSequence) {
            // The sequence is over, however it ended: idle, back to a held print, or still out of filament.
            if (status.error != 0)
                throw CliError(ExitCode::PrinterError, onPort(port) + ": " + StatusView::errorText(status.error) +
                                                           " (error " + std::to_string(status.error) + ")");
            return true;
        }
        if (Clock::now() - started > patience)
            throw CliError(ExitCode::PrinterError,
                           onPort(port) + " did not start to " + (load ? "load" : "unload") + " filament");
        return false;
    });

    const State end = StatusView::state(last.state);
    if (output_.json()) {
        JsonWriter json;
        json.beginObject()
            .field("port", unsigned{port})
            .field("operation", load ? "load" : "unload")
            .field("done", true);
        json.key("status").beginObject();
        StatusView::writeFields(json, last);
        json.endObject().endObject();
        output_.document(json);
        return;
    }
    output_.line(load ? "Filament loaded." : "Filament unloaded.");
    if (end == State::Paused)
        output_.line("The print that ran out of filament is paused; korvo pause resumes it.");
}

// The printer firmware's 68 commands: each request's effect on the firmware model and its reply.
#pragma once

#include "korvo/KorvoFirmwareTypes.h"
#include "printer/CommandCall.h"
#include "printer/FirmwareModel.h"

#include <memory>
#include <optional>
#include <string>

namespace korvosim {

// What a handler returns for a command of result type R: void commands still answer an int (0), text
// results are built as strings.
template <class R> struct FirmwareReturn { using type = R; };
template <> struct FirmwareReturn<void> { using type = int; };
template <> struct FirmwareReturn<std::shared_ptr<char>> { using type = std::string; };

// One handler per command, declared from the command table itself, so a command added to the table
// without a handler fails to build, and each handler's return type fixes the JSON form of its result.
// Used with the model's lock held, for one request at the model's present moment.
class FirmwareCommands {
public:
    FirmwareCommands(FirmwareModel& model, double now) : m_(model), now_(now) {}

    // Nothing when the call names no command of the table.
    std::optional<FirmwareModel::Reply> run(CommandCall& call);

private:
#define KORVO_COMMAND_0(index, name, result) FirmwareReturn<result>::type name(CommandCall& call);
#define KORVO_COMMAND_1(index, name, result, ...) KORVO_COMMAND_0(index, name, result)
#define KORVO_COMMAND_2(index, name, result, ...) KORVO_COMMAND_0(index, name, result)
#define KORVO_COMMAND_3(index, name, result, ...) KORVO_COMMAND_0(index, name, result)
#include "korvo/KorvoCommandTable.def"

    ServoAxis* servo(const CommandCall& call, const char* key = "servo_name");
    bool clientInterface(const CommandCall& call) const;
    // The firmware drives the heater itself outside IDLE; the host may only watch.
    bool heaterBusy() const;
    gcode_process_result_t runGcode(const std::string& line, CommandCall& call);
    gcode_process_result_t moveAxes(const std::string& line, CommandCall& call);

    FirmwareModel& m_;
    double now_;
    FirmwareModel::Power power_ = FirmwareModel::Power::None;
};

} // namespace korvosim

// Status reports for people and scripts.
#include "StatusView.h"

#include "JsonWriter.h"

#include <cstdio>
#include <ctime>
#include <utility>

namespace {

// Length of the prefix every printer state text carries before its state word; state() and
// stateLabel() both cut exactly this many characters, so "PRNST_BUILDING" leaves "BUILDING".
constexpr size_t kPrefix = 6;

// Maps the word after the prefix to a State. state() scans it in order and takes the first exact,
// case-sensitive match, so a word not listed here falls to State::Unknown.
const std::pair<const char*, StatusView::State> kStates[] = {
    {"PRE_INIT", StatusView::State::PreInit},
    {"INIT_MECH", StatusView::State::Initializing},
    {"IDLE", StatusView::State::Idle},
    {"EXEC_PAUSE_CMD", StatusView::State::Pausing},
    {"PAUSED", StatusView::State::Paused},
    {"UNPAUSED", StatusView::State::Unpaused},
    {"FILE_RX", StatusView::State::FileRx},
    {"JOB_QUEUED", StatusView::State::JobQueued},
    {"JOB_PREP", StatusView::State::PreparingBuild},
    {"BUILDING", StatusView::State::Building},
    {"LOADFIL_HEATING", StatusView::State::LoadHeating},
    {"LOADFIL_EXTRUDING", StatusView::State::LoadExtruding},
    {"REMFIL_HEATING", StatusView::State::UnloadHeating},
    {"REMFIL_RETRACTING", StatusView::State::UnloadRetracting},
    {"HOMING_INIT", StatusView::State::HomingInit},
    {"HOMING_HEATING", StatusView::State::HomingHeating},
    {"HOMING_COOLING", StatusView::State::HomingCooling},
    {"HOMING_XY", StatusView::State::HomingXY},
    {"HOMING_Z_ROUGH", StatusView::State::HomingZRough},
    {"HOMING_Z_FINE", StatusView::State::HomingZFine},
    {"HOMING_COMPLETE", StatusView::State::HomingComplete},
    {"FILAMENT_OUT", StatusView::State::OutOfFilament},
};

// Prints value with the given number of decimals through "%.*f", so fixed(215.26, 1) gives
// "215.3".
std::string fixed(double value, int decimals) {
    char text[64];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

} // namespace

// A text of six characters or fewer has no state word, so it is Unknown without a search;
// "PRNST_FOO" is Unknown too, because "FOO" is not in kStates.
StatusView::State StatusView::state(const std::string& text) {
    if (text.size() <= kPrefix)
        return State::Unknown;
    const std::string word = text.substr(kPrefix);
    for (const auto& [known, value] : kStates)
        if (word == known)
            return value;
    return State::Unknown;
}

// Gives the enumerator's own spelling, which scripts read as state_name; the return after the
// switch covers a value outside the listed enumerators.
const char* StatusView::name(State state) {
    switch (state) {
    case State::Unknown:
        return "Unknown";
    case State::PreInit:
        return "PreInit";
    case State::Initializing:
        return "Initializing";
    case State::Idle:
        return "Idle";
    case State::Pausing:
        return "Pausing";
    case State::Paused:
        return "Paused";
    case State::Unpaused:
        return "Unpaused";
    case State::FileRx:
        return "FileRx";
    case State::JobQueued:
        return "JobQueued";
    case State::PreparingBuild:
        return "PreparingBuild";
    case State::Building:
        return "Building";
    case State::LoadHeating:
        return "LoadHeating";
    case State::LoadExtruding:
        return "LoadExtruding";
    case State::UnloadHeating:
        return "UnloadHeating";
    case State::UnloadRetracting:
        return "UnloadRetracting";
    case State::HomingInit:
        return "HomingInit";
    case State::HomingHeating:
        return "HomingHeating";
    case State::HomingCooling:
        return "HomingCooling";
    case State::HomingXY:
        return "HomingXY";
    case State::HomingZRough:
        return "HomingZRough";
    case State::HomingZFine:
        return "HomingZFine";
    case State::HomingComplete:
        return "HomingComplete";
    case State::OutOfFilament:
        return "OutOfFilament";
    }
    return "Unknown";
}

// Prefers the known name and otherwise falls back on the raw word, so "PRNST_FOO" gives "FOO". A
// text of six characters or fewer comes back whole ("PRNST_" stays "PRNST_"), and only an empty
// text becomes "Unknown".
std::string StatusView::stateLabel(const std::string& text) {
    const State known = state(text);
    if (known != State::Unknown)
        return name(known);
    if (text.size() > kPrefix)
        return text.substr(kPrefix);
    return text.empty() ? "Unknown" : text;
}

// Several states share one phrase: both homing Z steps read "Calibrating carriage", and
// PreparingBuild reads "Calibrating" like Initializing. The words cannot be turned back into a
// state; name() is the one that tells states apart.
const char* StatusView::words(State state) {
    switch (state) {
    case State::Unknown:
        return "Unknown";
    case State::PreInit:
        return "Press the button to start calibration";
    case State::Initializing:
    case State::PreparingBuild:
        return "Calibrating";
    case State::Idle:
        return "Idle";
    case State::Pausing:
        return "Pausing";
    case State::Paused:
        return "Paused";
    case State::Unpaused:
        return "Restarting";
    case State::FileRx:
        return "Sending print job";
    case State::JobQueued:
        return "Press button to start printing";
    case State::Building:
        return "Printing";
    case State::LoadHeating:
    case State::LoadExtruding:
        return "Loading filament";
    case State::UnloadHeating:
    case State::UnloadRetracting:
        return "Unloading filament";
    case State::HomingInit:
        return "Calibration started";
    case State::HomingHeating:
    case State::HomingCooling:
        return "Adjusting hot-end temperature";
    case State::HomingXY:
        return "Calibrating build plate";
    case State::HomingZRough:
    case State::HomingZFine:
        return "Calibrating carriage";
    case State::HomingComplete:
        return "Calibration complete";
    case State::OutOfFilament:
        return "Filament broken or run out";
    }
    return "Unknown";
}

// A known state gets words(); an unknown text goes through stateLabel(), so it shows as its raw
// word rather than as "Unknown".
std::string StatusView::stateWords(const std::string& text) {
    const State known = state(text);
    return known != State::Unknown ? words(known) : stateLabel(text);
}

// Only the exact texts "LOADED" and "UNLOADED" are translated; anything else, including an empty
// text, is passed through unchanged.
std::string StatusView::filamentWords(const std::string& text) {
    if (text == "LOADED")
        return "Loaded";
    if (text == "UNLOADED")
        return "Not loaded";
    return text;
}

// OutOfFilament is counted with the job states; every other state not listed, homing included,
// gives false.
bool StatusView::holdsJob(State state) {
    switch (state) {
    case State::FileRx:
    case State::JobQueued:
    case State::PreparingBuild:
    case State::Building:
    case State::Pausing:
    case State::Paused:
    case State::Unpaused:
    case State::OutOfFilament:
        return true;
    default:
        return false;
    }
}

// True for the seven homing states from HomingInit through HomingComplete, and false for every
// other state.
bool StatusView::isHoming(State state) {
    switch (state) {
    case State::HomingInit:
    case State::HomingHeating:
    case State::HomingCooling:
    case State::HomingXY:
    case State::HomingZRough:
    case State::HomingZFine:
    case State::HomingComplete:
        return true;
    default:
        return false;
    }
}

// Code 0 gives an empty string, which writeFields(), describe() and summary() never show because
// they test for 0 first. Codes 8 and 9 share one text, and any code not listed reads "unknown
// error".
std::string StatusView::errorText(int32_t code) {
    switch (code) {
    case 0:
        return "";
    case 6:
        return "filament already loaded";
    case 8:
    case 9:
        return "filament load timed out";
    case 11:
        return "filament already unloaded";
    case 13:
        return "filament unload timed out";
    default:
        return "unknown error";
    }
}

// Writes members only, with no braces, so the caller must have begun an object and must end it
// afterwards. state_raw keeps the printer's text exactly as it came.
void StatusView::writeFields(JsonWriter& json, const StatusMsg& status) {
    json.field("model", status.model_name)
        .field("cpu_id", status.cpu_id)
        .field("firmware_name", status.firmware_name)
        .field("firmware_version", status.firmware_version)
        .field("accept_version", status.accept_version)
        .field("state", stateWords(status.state))
        .field("state_text", stateWords(status.state))
        .field("state_name", stateLabel(status.state))
        .field("state_raw", status.state)
        .field("build_plate", status.build_plate)
        .field("filament", status.filament)
        .field("temperature", status.extruder_temperature)
        .field("job_id", status.job_id)
        .field("progress", status.progress)
        .field("file", status.file)
        .field("time_elapsed", status.time_elapsed)
        .field("time_boot", status.time_boot)
        .field("time_idle", status.time_idle)
        .field("error", status.error);
    // error_text is JSON null rather than an empty string when there is no error. Any nonzero code
    // gets errorText(), which at worst is "unknown error".
    json.key("error_text");
    if (status.error == 0)
        json.null();
    else
        json.value(errorText(status.error));
}

// Takes the local time of day from localtime_r, the reentrant POSIX form. "%H:%M:%S" needs 8
// characters plus the terminator, well inside the 16-byte buffer.
std::string StatusView::wallClock() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    char text[16];
    std::strftime(text, sizeof text, "%H:%M:%S", &local);
    return text;
}

// Rounds to one decimal through fixed(), so 215.26 becomes "215.3 C" and 20 becomes "20.0 C".
std::string StatusView::temperature(double celsius) {
    return fixed(celsius, 1) + " C";
}

// Joins firmware name and version with a space only when both are present. A name and "1.2" give
// "<name> 1.2", an empty name gives "1.2", and when both are empty orDash shows "-".
std::vector<std::string> StatusView::describe(uint8_t port, const StatusMsg& status) {
    auto orDash = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
    std::string firmware = status.firmware_name;
    if (!status.firmware_version.empty())
        firmware += (firmware.empty() ? "" : " ") + status.firmware_version;
    std::vector<std::string> lines = {
        "Port:         " + std::to_string(port),
        "Model:        " + orDash(status.model_name),
        "Firmware:     " + orDash(firmware),
        "State:        " + stateWords(status.state),
        "Progress:     " + std::to_string(status.progress) + "%",
        "Temperature:  " + temperature(status.extruder_temperature),
        "Error:        " + (status.error == 0 ? std::string("none")
                                              : std::to_string(status.error) + " (" + errorText(status.error) + ")"),
    };
    // The filament and job-file lines appear only when the printer filled those fields in; the
    // seven lines above are always present, in that order.
    if (!status.filament.empty())
        lines.push_back("Filament:     " + filamentWords(status.filament));
    if (!status.file.empty())
        lines.push_back("Job file:     " + status.file);
    return lines;
}

std::string StatusView::summary(const StatusMsg& status) {
    std::string line = stateWords(status.state);
    const State known = state(status.state);
    // Progress is shown in the states where it means something, and also whenever it is nonzero.
    // An Idle report at 0 reads "Idle  20.0 C", while Building at 0 reads "Printing  0%  20.0 C".
    if (known == State::Building || known == State::Paused || known == State::Pausing || status.progress != 0)
        line += "  " + std::to_string(status.progress) + "%";
    line += "  " + temperature(status.extruder_temperature);
    // An error is appended with its code and words, for example "  error 13: filament unload timed
    // out".
    if (status.error != 0)
        line += "  error " + std::to_string(status.error) + ": " + errorText(status.error);
    return line;
}

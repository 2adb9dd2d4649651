// Handlers of the stand-in printer's firmware commands.
#include "printer/FirmwareCommands.h"

#include "printer/RecordJson.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <map>
#include <type_traits>
#include <unordered_map>

namespace korvosim {

namespace {

using State = FirmwareModel::State;

template <class T> void writeResult(JsonWriter& out, const T& value) {
    if constexpr (std::is_same_v<T, std::string>)
        out.text(value);
    else if constexpr (std::is_same_v<T, bool>)
        out.integer(value ? 1 : 0);
    else if constexpr (std::is_same_v<T, float>)
        out.real(value, 9);
    else if constexpr (std::is_integral_v<T> || std::is_enum_v<T>)
        out.integer(static_cast<long long>(value));
    else
        RecordJson::write(out, value);
}

// Builds the name-to-index map once, on first use, from the command table: every arity macro drops
// its extra arguments and expands to an entry such as {"name", index}, with the name stringized.
// The table must be included with the same macros in run so that names and switch cases agree.
const std::unordered_map<std::string, int>& commandIndex() {
    static const std::unordered_map<std::string, int> table = {
#define KORVO_COMMAND_0(index, name, result) {#name, index},
#define KORVO_COMMAND_1(index, name, result, ...) KORVO_COMMAND_0(index, name, result)
#define KORVO_COMMAND_2(index, name, result, ...) KORVO_COMMAND_0(index, name, result)
#define KORVO_COMMAND_3(index, name, result, ...) KORVO_COMMAND_0(index, name, result)
#include "korvo/KorvoCommandTable.def"
    };
    return table;
}

// Blocking commands hold their reply at most this long (simulated seconds), as the firmware's own
// watchdog would.
constexpr double kLongestBlock = 300.0;
// Simulated seconds a Wi-Fi scan refresh holds its reply.
constexpr double kScanSeconds = 1.5;

// One G-code line: its command word ("G1", "M104") and the parameter words by letter.
struct GcodeWords {
    // Normalized command word: "g01" is stored as "G1", since the number goes through a
    // whole-number conversion.
    std::string command;
    // A letter written with no number is stored as 0, and a letter given twice keeps the later
    // value.
    std::map<char, double> params;
    bool has(char letter) const { return params.count(letter) != 0; }
    // The fallback applies only to an absent letter: "G1 X" yields 0 for X, not the fallback.
    double get(char letter, double fallback) const {
        auto it = params.find(letter);
        return it == params.end() ? fallback : it->second;
    }
};

// Nothing for a malformed line.
std::optional<GcodeWords> parseGcode(const std::string& line) {
    // An empty or all-space line comes back as words with an empty command, not as nothing;
    // runGcode treats that as a no-op.
    GcodeWords words;
    size_t i = 0;
    while (i < line.size()) {
        // Letters are uppercased, so "g1 x10" parses the same as "G1 X10".
        const char c = static_cast<char>(std::toupper(static_cast<unsigned char>(line[i])));
        if (std::isspace(static_cast<unsigned char>(c))) {
            ++i;
            continue;
        }
        // Any word that starts with something other than a letter makes the whole line malformed;
        // a sign after a letter is fine, because strtod reads it as part of the number.
        if (!std::isalpha(static_cast<unsigned char>(c)))
            return std::nullopt;
        const char* start = line.c_str() + i + 1;
        char* end = nullptr;
        // strtod starts right after the letter and skips leading spaces, so "X 10" gives X = 10; a
        // huge value such as "X1e400" comes back as HUGE_VAL.
        const double value = std::strtod(start, &end);
        const bool hasNumber = end != start;
        if (words.command.empty()) {
            // A line starts with its command word, a whole number: "G1.5" or "X10" is no command.
            if ((c != 'G' && c != 'M' && c != 'T') || !hasNumber || value != std::floor(value) || value < 0)
                return std::nullopt;
            words.command = std::string(1, c) + std::to_string(static_cast<long>(value));
        } else {
            words.params[c] = hasNumber ? value : 0.0;
        }
        i = static_cast<size_t>(end - line.c_str());
        if (!hasNumber)
            i = static_cast<size_t>(start - line.c_str());
    }
    return words;
}

// Cuts at the first ';', or keeps the whole line when there is none: "G28 ; home" becomes "G28 ",
// and "; note" becomes empty, which runs as a no-op.
std::string withoutComment(const std::string& line) {
    return line.substr(0, line.find(';'));
}

} // namespace

// Unknown names return nothing, so the caller can handle the call in some other way.
std::optional<FirmwareModel::Reply> FirmwareCommands::run(CommandCall& call) {
    auto found = commandIndex().find(call.name());
    if (found == commandIndex().end())
        return std::nullopt;
    // The handler runs first, as the argument of finish, so the reply delay it sets through
    // replyAfter and any power change it makes are both read after it has returned.
    auto finish = [&](const auto& value) {
        FirmwareModel::Reply reply;
        reply.data = call.reply([&](JsonWriter& out) { writeResult(out, value); });
        reply.delay = call.replyDelay();
        reply.power = power_;
        return reply;
    };
    switch (found->second) {
// Each table entry becomes a case that calls the member function named after the command and
// serializes its result.
#define KORVO_COMMAND_0(index, name, result)                                                                           \
    case index:                                                                                                        \
        return finish(name(call));
#define KORVO_COMMAND_1(index, name, result, ...) KORVO_COMMAND_0(index, name, result)
#define KORVO_COMMAND_2(index, name, result, ...) KORVO_COMMAND_0(index, name, result)
#define KORVO_COMMAND_3(index, name, result, ...) KORVO_COMMAND_0(index, name, result)
#include "korvo/KorvoCommandTable.def"
    }
    // Reached only when an index in the map has no case.
    return std::nullopt;
}

// A missing key reads as -1, so it takes the same nullptr path as an out-of-range index; every
// caller checks the pointer.
ServoAxis* FirmwareCommands::servo(const CommandCall& call, const char* key) {
    const long long index = call.integer(key, -1);
    if (index < 0 || index >= static_cast<long long>(m_.servos_.size()))
        return nullptr;
    return &m_.servos_[static_cast<size_t>(index)];
}

// Only calls that name the client interface reach the Wi-Fi model; the others get -1 or an empty
// record from their handlers.
bool FirmwareCommands::clientInterface(const CommandCall& call) const {
    return call.integer("interface_t", -1) == WIFI_INTERFACE_CLIENT;
}

// Any model state other than Idle counts as busy, which blocks G-code, heater on and off, and
// heater variable writes.
bool FirmwareCommands::heaterBusy() const {
    return m_.state_ != State::Idle;
}

// --- identity ------------------------------------------------------------------------------------------

std::string FirmwareCommands::bio_get_version(CommandCall&) {
    return "1.4.0";
}

std::string FirmwareCommands::bio_get_serial(CommandCall&) {
    return m_.serial_;
}

// --- general-purpose pins ------------------------------------------------------------------------------

bool FirmwareCommands::gpio_get_raw(CommandCall& call) {
    // A missing or out-of-range pin reads false rather than failing the call.
    const long long pin = call.integer("gpio", -1);
    return pin >= 0 && pin < static_cast<long long>(m_.gpioOutputs_.size()) &&
           m_.gpioOutputs_[static_cast<size_t>(pin)];
}

// Only the filament input reflects the model; the door, the button and any unknown pin always read
// low.
input_state_t FirmwareCommands::gpio_input_get(CommandCall& call) {
    switch (call.integer("pin", -1)) {
    case GPIO_INPUT_FILAMENT:
        return m_.filamentLoaded_ ? INPUT_STATE_HIGH : INPUT_STATE_LOW;
    case GPIO_INPUT_DOOR:   // closed
    case GPIO_INPUT_BUTTON: // the button is a momentary one: nobody holds it down
    default:
        return INPUT_STATE_LOW;
    }
}

// Out-of-range pins are ignored, and the call still returns 0.
int FirmwareCommands::gpio_output_set(CommandCall& call) {
    const long long pin = call.integer("pin", -1);
    if (pin >= 0 && pin < static_cast<long long>(m_.gpioOutputs_.size()))
        m_.gpioOutputs_[static_cast<size_t>(pin)] = call.flag("value");
    return 0;
}

// Duty is clamped to -100..100, so 150 is stored as 100 and -250 as -100; an out-of-range bridge
// is ignored.
int FirmwareCommands::hbridge_duty_set(CommandCall& call) {
    const long long bridge = call.integer("hbridge", -1);
    if (bridge >= 0 && bridge < static_cast<long long>(m_.hbridgeDuty_.size()))
        m_.hbridgeDuty_[static_cast<size_t>(bridge)] =
            static_cast<int>(std::clamp(call.integer("duty"), -100LL, 100LL));
    return 0;
}

// The on and off counts are truncated to short and stored as a pair for the LED.
int FirmwareCommands::ui_led(CommandCall& call) {
    const long long led = call.integer("led", -1);
    if (led >= 0 && led < static_cast<long long>(m_.leds_.size()))
        m_.leds_[static_cast<size_t>(led)] = {static_cast<short>(call.integer("on_count")),
                                              static_cast<short>(call.integer("off_count"))};
    return 0;
}

// --- G-code ----------------------------------------------------------------------------------------------

gcode_process_result_t FirmwareCommands::gcode_process_command(CommandCall& call) {
    return runGcode(withoutComment(call.text("command")), call);
}

// Refuses while busy before anything else. The name is lowercased, so "Home" matches, and each
// macro maps to a fixed G-code line run through runGcode.
gcode_process_result_t FirmwareCommands::gcode_process_macro(CommandCall& call) {
    if (m_.jobStateLocked() || heaterBusy())
        return GCODE_PROCESS_BUSY;
    std::string name = call.text("macro");
    std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
    if (name == "home")
        return runGcode("G28", call);
    if (name == "park")
        return runGcode("G1 Z150 F600", call);
    if (name == "center")
        return runGcode("G1 X110 Y110 F3000", call);
    if (name == "cooldown")
        return runGcode("M104 S0", call);
    return GCODE_PROCESS_UNKNOWN_COMMAND;
}

// Called only with a line that has already parsed: the one runGcode checked, or the line G28
// builds. Letters X, Y, Z and E map to servos 0 to 3.
gcode_process_result_t FirmwareCommands::moveAxes(const std::string& line, CommandCall&) {
    const std::optional<GcodeWords> words = parseGcode(line);
    const char letters[] = {'X', 'Y', 'Z', 'E'};
    // F is not remembered between lines; with no F the speed is 1800 mm/min, which is 30 mm/s.
    const double speed = words->get('F', 1800.0) / 60.0; // F is in mm/min
    for (size_t i = 0; i < 4; ++i) {
        if (!words->has(letters[i]))
            continue;
        ServoAxis& axis = m_.servos_[i];
        const double value = words->get(letters[i], 0.0);
        // Relative moves count from where the queue leaves the axis; the extruder always moves relative.
        const double from = axis.active(now_) ? axis.target() : axis.position(now_);
        const double to = m_.gcodeRelative_ || letters[i] == 'E' ? from + value : value;
        // An overflowing value such as X1e400 fails here; axes earlier in X, Y, Z, E order have
        // already been queued.
        if (!std::isfinite(to))
            return GCODE_PROCESS_ERROR;
        axis.enqueue(now_, to, speed);
    }
    return GCODE_PROCESS_OK;
}

// Order matters: parse errors and blank lines are answered first, the report commands pass even
// while busy, and only then does the busy check guard the commands that change the machine.
gcode_process_result_t FirmwareCommands::runGcode(const std::string& line, CommandCall& call) {
    const std::optional<GcodeWords> words = parseGcode(line);
    if (!words)
        return GCODE_PROCESS_ERROR;
    const std::string& c = words->command;
    if (c.empty())
        return GCODE_PROCESS_OK; // a blank line or a comment
    if (c == "M105" || c == "M114" || c == "M115")
        return GCODE_PROCESS_OK; // reports only
    if (m_.jobStateLocked() || heaterBusy())
        return GCODE_PROCESS_BUSY; // the printer's own program owns the machine
    if (c == "G0" || c == "G1")
        return moveAxes(line, call);
    if (c == "G4") {
        // P is in milliseconds and S in seconds, and the two add: "G4 P500 S2" holds the reply 2.5
        // s, never more than 300.
        call.replyAfter(std::min(kLongestBlock, words->get('P', 0.0) / 1000.0 + words->get('S', 0.0)));
        return GCODE_PROCESS_OK;
    }
    if (c == "G28") {
        // "G28" alone homes X, Y and Z; "G28 Z" becomes "G1 Z0 F3000".
        const bool all = !words->has('X') && !words->has('Y') && !words->has('Z');
        std::string home = "G1";
        for (char axis : {'X', 'Y', 'Z'})
            if (all || words->has(axis))
                home += std::string(" ") + axis + "0";
        // Absolute mode is forced for the homing move, so it goes to 0 instead of moving by 0; the
        // caller's mode is restored afterwards.
        const bool relative = m_.gcodeRelative_;
        m_.gcodeRelative_ = false;
        const gcode_process_result_t result = moveAxes(home + " F3000", call);
        m_.gcodeRelative_ = relative;
        return result;
    }
    if (c == "G90" || c == "G91") {
        m_.gcodeRelative_ = c == "G91";
        return GCODE_PROCESS_OK;
    }
    if (c == "G92") {
        const char letters[] = {'X', 'Y', 'Z', 'E'};
        // Sets the positions without any motion; letters that are absent leave their axes
        // untouched.
        for (size_t i = 0; i < 4; ++i)
            if (words->has(letters[i]))
                m_.servos_[i].setPosition(now_, words->get(letters[i], 0.0));
        return GCODE_PROCESS_OK;
    }
    if (c == "M104" || c == "M109") {
        const double target = words->get('S', 0.0);
        // A missing S or S0 turns the heater off, and M109 then returns without waiting.
        if (target <= 0.0) {
            m_.heater_.turnOff(now_);
            return GCODE_PROCESS_OK;
        }
        m_.heater_.heatTo(now_, target);
        if (c == "M109") // waits for the temperature
            call.replyAfter(std::min(kLongestBlock, m_.heater_.reachesTargetAt(now_, 2.0).value_or(now_) - now_));
        return GCODE_PROCESS_OK;
    }
    if (c == "M106" || c == "M107") {
        // M106 without S defaults to 255, which turns the fan on; M106 S0 and M107 turn it off.
        m_.gpioOutputs_[GPIO_FAN] = c == "M106" && words->get('S', 255.0) > 0.0;
        return GCODE_PROCESS_OK;
    }
    if (c == "M400") {
        // Waits for the motion queue to drain.
        double settled = now_;
        for (const ServoAxis& axis : m_.servos_)
            settled = std::max(settled, axis.settlesAt().value_or(now_));
        call.replyAfter(std::min(kLongestBlock, settled - now_));
        return GCODE_PROCESS_OK;
    }
    if (c == "M112") {
        // Idles every axis and turns the heater off, at the current simulated time.
        for (ServoAxis& axis : m_.servos_)
            axis.putIdle(now_);
        m_.heater_.turnOff(now_);
        return GCODE_PROCESS_OK;
    }
    return GCODE_PROCESS_UNKNOWN_COMMAND;
}

// --- heater ----------------------------------------------------------------------------------------------

short FirmwareCommands::heater_param_set(CommandCall& call) {
    // A missing param_num passes -1; the heater model decides the result code.
    return m_.heater_.setParam(static_cast<int>(call.integer("param_num", -1)),
                               static_cast<float>(call.real("param_val")));
}

short FirmwareCommands::heater_param_get(CommandCall& call) {
    // An unknown parameter gives -1 with nothing echoed back.
    const std::optional<float> value = m_.heater_.param(static_cast<int>(call.integer("param_num", -1)));
    if (!value)
        return -1;
    // The firmware fills the caller's buffer: the reply carries it back in "param_val".
    call.echoAs("param_val", [v = *value](JsonWriter& out) { out.beginArray().real(v, 9).endArray(); });
    return 0;
}

int FirmwareCommands::heater_param_set_defaults(CommandCall&) {
    m_.heater_.paramDefaults();
    return 0;
}

int FirmwareCommands::heater_var_set_defaults(CommandCall&) {
    // Defaults are applied only while idle, but the call returns 0 either way.
    if (!heaterBusy())
        m_.heater_.varDefaults(now_);
    return 0;
}

// Refused with -1 while the model is busy.
short FirmwareCommands::heater_turn_on(CommandCall&) {
    if (heaterBusy())
        return -1;
    m_.heater_.turnOn(now_);
    return 0;
}

short FirmwareCommands::heater_turn_off(CommandCall&) {
    if (heaterBusy())
        return -1;
    m_.heater_.turnOff(now_);
    return 0;
}

heater_guardband_t FirmwareCommands::heater_in_guardband(CommandCall&) {
    return m_.heater_.guardband(now_);
}

heater_state_t FirmwareCommands::heater_state_get(CommandCall&) {
    return m_.heater_.state(now_);
}

heater_fault_t FirmwareCommands::heater_fault_get(CommandCall&) {
    return m_.heater_.fault();
}

// Refused while busy; otherwise the heater model's own result is returned.
short FirmwareCommands::heater_var_set(CommandCall& call) {
    if (heaterBusy())
        return -1;
    return m_.heater_.setVar(now_, static_cast<int>(call.integer("var_num", -1)),
                             static_cast<float>(call.real("var_val")));
}

short FirmwareCommands::heater_var_get(CommandCall& call) {
    const std::optional<float> value = m_.heater_.var(now_, static_cast<int>(call.integer("var_num", -1)));
    if (!value)
        return -1;
    // Same echo as heater_param_get, under "var_val".
    call.echoAs("var_val", [v = *value](JsonWriter& out) { out.beginArray().real(v, 9).endArray(); });
    return 0;
}

// --- Wi-Fi -----------------------------------------------------------------------------------------------

int FirmwareCommands::wifi_start_wifi(CommandCall& call) {
    return clientInterface(call) ? m_.wifi_.start() : -1;
}

int FirmwareCommands::wifi_stop_wifi(CommandCall& call) {
    return clientInterface(call) ? m_.wifi_.stop() : -1;
}

int FirmwareCommands::wifi_client_connect(CommandCall& call) {
    if (!clientInterface(call))
        return -1;
    // Zero-initialized before the record overlays it, so fields the host leaves out stay zero.
    wifi_client_connect_t request{};
    call.record("connect_t", request);
    // strnlen keeps the read inside the array, so a full, unterminated ssid or key is taken whole.
    const std::string ssid(request.ssid, strnlen(request.ssid, sizeof request.ssid));
    const std::string key(request.key, strnlen(request.key, sizeof request.key));
    const WifiClientModel::Attempt attempt = m_.wifi_.connect(ssid, key);
    // The firmware answers when the attempt is over, never later than the host's time-out asked for.
    const double limit = request.timeout > 0 ? request.timeout / 1000.0 : attempt.seconds;
    call.replyAfter(std::min(attempt.seconds, limit));
    return attempt.result;
}

int FirmwareCommands::wifi_disconnect(CommandCall& call) {
    return clientInterface(call) ? m_.wifi_.disconnect() : -1;
}

wifi_status_t FirmwareCommands::wifi_client_get_status(CommandCall& call) {
    return clientInterface(call) ? m_.wifi_.status() : wifi_status_t{};
}

wifi_config_t FirmwareCommands::wifi_client_get_configuration(CommandCall& call) {
    return clientInterface(call) ? m_.wifi_.configuration() : wifi_config_t{};
}

int FirmwareCommands::wifi_save_configuration(CommandCall& call) {
    return clientInterface(call) ? m_.wifi_.save() : -1;
}

int FirmwareCommands::wifi_set_auto_start_configuration_item(CommandCall& call) {
    return clientInterface(call) ? m_.wifi_.setAutoStart(call.flag("auto_start")) : -1;
}

int FirmwareCommands::wifi_set_auto_connect_configuration_item(CommandCall& call) {
    return clientInterface(call) ? m_.wifi_.setAutoConnect(call.flag("auto_connect")) : -1;
}

int FirmwareCommands::wifi_set_auto_connect_ssid_configuration_item(CommandCall& call) {
    return clientInterface(call) ? m_.wifi_.setAutoConnectSsid(call.text("auto_connect_ssid")) : -1;
}

int FirmwareCommands::wifi_set_auto_connect_key_configuration_item(CommandCall& call) {
    return clientInterface(call) ? m_.wifi_.setAutoConnectKey(call.text("auto_connect_key")) : -1;
}

int FirmwareCommands::wifi_client_configure(CommandCall& call) {
    if (!clientInterface(call))
        return -1;
    wifi_config_t config{};
    // Refused only when there is no config record and cmd is 0; other commands go ahead with the
    // zeroed config, and a missing cmd passes -1.
    if (!call.firstRecord("config", config) && call.integer("cmd", -1) == 0)
        return -1; // nothing to apply
    return m_.wifi_.configure(static_cast<int>(call.integer("cmd", -1)), config);
}

int FirmwareCommands::wifi_client_scan_refresh(CommandCall& call) {
    if (!clientInterface(call))
        return -1;
    // The reply is held for the scan time before the refresh result is returned.
    call.replyAfter(kScanSeconds);
    return m_.wifi_.scanRefresh();
}

wifi_scan_network_t FirmwareCommands::wifi_client_scan_get(CommandCall& call) {
    if (!clientInterface(call))
        return wifi_scan_network_t{};
    // A missing index asks for entry 0.
    return m_.wifi_.scanResult(static_cast<unsigned>(call.integer("index", 0)));
}

// --- servos ----------------------------------------------------------------------------------------------

servo_dc_client_config_t FirmwareCommands::servo_dc_config_get(CommandCall& call) {
    ServoAxis* axis = servo(call);
    return axis ? axis->config() : servo_dc_client_config_t{};
}

int FirmwareCommands::servo_dc_config_set(CommandCall& call) {
    if (ServoAxis* axis = servo(call)) {
        // Reading the current config first means a partial record overwrites only the fields it
        // carries; it is applied only when a record is present, and the call always returns 0.
        servo_dc_client_config_t config = axis->config(); // fields the host left out keep their value
        if (call.record("config", config))
            axis->setConfig(config);
    }
    return 0;
}

servo_dc_move_config_t FirmwareCommands::servo_dc_move_default(CommandCall&) {
    return ServoAxis::defaultMove();
}

servo_move_call_result_t FirmwareCommands::servo_dc_move(CommandCall& call) {
    ServoAxis* axis = servo(call);
    // The default move is overlaid by the host's record. A bad axis or a missing record reports
    // INVALID even while a job holds the machine; the busy check comes after.
    servo_dc_move_config_t move = ServoAxis::defaultMove();
    if (!axis || !call.firstRecord("move_config", move))
        return SERVO_MOVE_CALL_INVALID;
    if (m_.jobStateLocked())
        return SERVO_MOVE_CALL_BUSY;
    return axis->move(now_, move);
}

int FirmwareCommands::servo_dc_move_start_sync(CommandCall&) {
    // Starts synchronized motion on every axis at the same simulated time.
    for (ServoAxis& axis : m_.servos_)
        axis.startSync(now_);
    return 0;
}

bool FirmwareCommands::servo_dc_move_active(CommandCall& call) {
    ServoAxis* axis = servo(call);
    return axis && axis->active(now_);
}

bool FirmwareCommands::servo_dc_put_idle(CommandCall& call) {
    ServoAxis* axis = servo(call);
    return axis && axis->putIdle(now_);
}

unsigned char FirmwareCommands::servo_dc_move_modify(CommandCall& call) {
    servo_dc_move_modifier_data_t data{};
    // Returns 1 when the record is missing or its servo_name is out of range; otherwise the axis's
    // own result.
    if (!call.firstRecord("modifer_data", data))
        return 1;
    const long long index = data.servo_name;
    if (index < 0 || index >= static_cast<long long>(m_.servos_.size()))
        return 1;
    return m_.servos_[static_cast<size_t>(index)].modify(now_, data, call.flag("validate"));
}

bool FirmwareCommands::servo_dc_move_modifier_validate(CommandCall& call) {
    servo_dc_move_modifier_data_t data{};
    // Same lookup as servo_dc_move_modify, but only validates, changing nothing.
    if (!call.firstRecord("modifier_data", data))
        return false;
    const long long index = data.servo_name;
    return index >= 0 && index < static_cast<long long>(m_.servos_.size()) &&
           m_.servos_[static_cast<size_t>(index)].validate(data);
}

servo_dc_move_metrics_t FirmwareCommands::servo_dc_move_metrics_get(CommandCall& call) {
    ServoAxis* axis = servo(call);
    return axis ? axis->metrics() : servo_dc_move_metrics_t{};
}

servo_dc_move_dir_t FirmwareCommands::servo_dc_move_dir_get(CommandCall& call) {
    ServoAxis* axis = servo(call);
    return axis ? axis->direction(now_) : SERVO_DC_MOVE_DIR_NONE;
}

// Native units; the _client variants report in client units.
int FirmwareCommands::servo_dc_position_get(CommandCall& call) {
    ServoAxis* axis = servo(call);
    return axis ? axis->positionNative(now_) : 0;
}

float FirmwareCommands::servo_dc_position_get_client(CommandCall& call) {
    ServoAxis* axis = servo(call);
    return axis ? static_cast<float>(axis->position(now_)) : 0.0f;
}

int FirmwareCommands::servo_dc_position_set(CommandCall& call) {
    // The native position is converted to client units before it is stored, so both setters store
    // the same kind of value.
    if (ServoAxis* axis = servo(call))
        axis->setPosition(now_, axis->toClient(static_cast<int32_t>(call.integer("position"))));
    return 0;
}

int FirmwareCommands::servo_dc_position_set_client(CommandCall& call) {
    if (ServoAxis* axis = servo(call))
        axis->setPosition(now_, static_cast<float>(call.real("position")));
    return 0;
}

float FirmwareCommands::servo_dc_target_get_client(CommandCall& call) {
    ServoAxis* axis = servo(call);
    return axis ? static_cast<float>(axis->target()) : 0.0f;
}

int FirmwareCommands::servo_dc_units_client_to_native(CommandCall& call) {
    ServoAxis* axis = servo(call);
    // A missing axis converts to 0 in either direction.
    return axis ? axis->toNative(static_cast<float>(call.real("pos_client"))) : 0;
}

float FirmwareCommands::servo_dc_units_native_to_client(CommandCall& call) {
    ServoAxis* axis = servo(call);
    return axis ? static_cast<float>(axis->toClient(static_cast<int32_t>(call.integer("pos_native")))) : 0.0f;
}

std::string FirmwareCommands::servo_dc_name_str_get(CommandCall& call) {
    ServoAxis* axis = servo(call);
    return axis ? axis->label() : "";
}

int FirmwareCommands::servo_dc_backlash_set(CommandCall& call) {
    if (ServoAxis* axis = servo(call))
        axis->setBacklash(static_cast<int16_t>(call.integer("backlash_value")));
    return 0;
}

int FirmwareCommands::servo_dc_trace_enable(CommandCall& call) {
    if (ServoAxis* axis = servo(call))
        axis->enableTrace(call.flag("enable"));
    return 0;
}

// --- filament and power ------------------------------------------------------------------------------------

unsigned char FirmwareCommands::unload_initiate(CommandCall&) {
    // The model starts the unload at the current time and gives the result code.
    return m_.beginUnloadLocked(now_);
}

unsigned char FirmwareCommands::load_initiate(CommandCall&) {
    return m_.beginLoadLocked(now_);
}

int FirmwareCommands::Enter_dfu_mode(CommandCall&) {
    // Only records the request; finish reads power_ after this returns, so the change rides on
    // this command's reply.
    power_ = FirmwareModel::Power::EnterDfu;
    return 0;
}

int FirmwareCommands::Reset_printer(CommandCall&) {
    // Handled like Enter_dfu_mode: the reset is reported through the reply's power field.
    power_ = FirmwareModel::Power::Reset;
    return 0;
}

// --- storage -----------------------------------------------------------------------------------------------

int FirmwareCommands::sd_mmc_write(CommandCall& call) {
    // The offset, buffer and length go to the SD model unchecked; its result is returned.
    return m_.sdCard_.write(static_cast<uint32_t>(call.integer("offset")), call.bytes("buf"),
                            static_cast<uint32_t>(call.integer("length")));
}

write_byte_return_t FirmwareCommands::sd_mmc_write_byte(CommandCall& call) {
    return m_.sdCard_.writeByte(static_cast<uint32_t>(call.integer("offset")),
                                static_cast<uint8_t>(call.integer("write_buf")));
}

read_byte_return_t FirmwareCommands::sd_mmc_read_byte(CommandCall& call) {
    return m_.sdCard_.readByte(static_cast<uint32_t>(call.integer("offset")));
}

int FirmwareCommands::sd_mmc_read(CommandCall& call) {
    std::vector<uint8_t> data;
    const int n = m_.sdCard_.read(static_cast<uint32_t>(call.integer("offset")),
                                  static_cast<uint32_t>(call.integer("length")), data);
    // When the read fails, nothing is echoed and only the negative code goes back.
    if (n >= 0) // the bytes read travel back in the caller's buffer
        call.echoAs("read_buf", [data](JsonWriter& out) { out.bytes(data.data(), data.size()); });
    return n;
}

storage_info_t FirmwareCommands::sd_mmc_get_storage_info(CommandCall&) {
    return m_.sdCard_.info();
}

// --- network tasks and the store ------------------------------------------------------------------------

unsigned char FirmwareCommands::jm_disable_network_tasks(CommandCall&) {
    // Recorded as a flag on the model, which jm_are_network_tasks_enabled reports.
    m_.networkTasks_ = false;
    return 0;
}

int FirmwareCommands::jm_enable_network_tasks(CommandCall&) {
    m_.networkTasks_ = true;
    return 0;
}

bool FirmwareCommands::jm_are_network_tasks_enabled(CommandCall&) {
    return m_.networkTasks_;
}

unsigned char FirmwareCommands::check_store_connection(CommandCall&) {
    // The model's connection flag is reported as 1 or 0.
    return m_.storeConnectedLocked() ? 1 : 0;
}

} // namespace korvosim

// The stand-in printer: the device side of a printer on the simulated bus.
// A firmware model answers every firmware command on 0x02/0x81, runs uploaded jobs from the job channel
// (0x04/0x83) through the printer's states on a clock that can be sped up, and sends status reports and
// events. Tests and demos steer it through the control methods below.
//
// Enter_dfu_mode and Reset_printer restart it once their reply is out: after half a simulated second
// the port holds a DFU-mode device (product 0x0003: a DfuSe device dfu-util can flash) or a fresh
// stand-in printer that boots (PRE_INIT, INIT_MECH, IDLE) and keeps this one's stored Wi-Fi items,
// networks, filament, store settings, auto start, muting, print speed, clock speed and firmware version. Find the
// fresh one with SimBus::device(port). The restart needs the printer to be owned by a shared_ptr
// (plugInto does that).
// A download into the DFU-mode device that ends with leave restarts the printer the way Reset_printer
// does, reporting the firmware version the image carries ("vantix-fw-version=X.Y.Z" in its first
// kilobyte), if any.
// With KORVO_SIM_DFU_DIR naming a directory, the DFU-mode device announces itself there as a file
// "SIM<port>" holding "7b4e:0003:SIM<port>" and "pid=<process id>", and every other process preloading
// the bus with that directory shows it on the same port while that process runs (see
// printer/DfuAnnouncements.h); when the file goes away (a flash from another process ended with leave,
// keeping the image in "SIM<port>.image"), the printer restarts the same way (checked every 100 ms).
#pragma once

#include "korvosim/SimBus.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvosim {

// "$", L (little-endian), ~L, text, ";" with L = text length + 1.
Bytes frameEnvelope(const std::string& text);

class StandInPrinter : public SimDevice, public std::enable_shared_from_this<StandInPrinter> {
public:
    enum class ReplyMode {
        Normal,    // one reply per request
        Drop,      // no reply at all
        Duplicate, // the reply twice
        Corrupt,   // a frame whose length complement is wrong, carrying the reply
    };

    // A network in range of the printer's Wi-Fi client. The default is the one network a new printer
    // sees.
    struct Network {
        std::string ssid = "Home";
        std::string key = "secret123";
        // 0 open (any key joins), 1 WEP, 2 WPA-PSK; 3 and 4 WPS, 5 802.1X, 6 WPA3-SAE are seen but never joined
        int32_t encryption = 2;
        uint8_t strength = 70;  // percent
    };

    // The last upload on the job channel as the printer saw it.
    struct JobRecord {
        bool started = false;    // a "file_push" header arrived
        bool complete = false;   // all the bytes it announced arrived
        bool checksumOk = false; // and their Adler-32 (from 0) matched the header's
        bool accepted = false;   // the printer took the job (it was idle or had only a queued job)
        uint32_t size = 0;       // announced
        uint32_t adler32 = 0;    // announced
        uint32_t computed = 0;   // over the bytes received
        uint64_t received = 0;   // data bytes received
        std::string jobId;
    };

    // One servo trace sample, field for field the firmware's trace event.
    struct TracePoint {
        int16_t servoName = 0;
        int16_t servoState = 0;
        int32_t intCnt = 0;
        int32_t posCmd = 0;
        int32_t pos = 0;
        int16_t pwm = 0;
        int32_t padoutDist = 0;
    };

    // Powered on and idle: time "boot" starts at 0. The clock runs at SimBus::clockSpeed() (the
    // KORVO_SIM_SPEED factor); KORVO_SIM_AUTO_START=1 makes it start queued jobs by itself, and
    // KORVO_SIM_PRINT_SPEED sets its print speed (setPrintSpeed).
    StandInPrinter();
    ~StandInPrinter() override;

    // Plug a new stand-in printer on the port of the global bus and return it.
    static std::shared_ptr<StandInPrinter> plugInto(uint8_t port, uint16_t product = kPrinterProduct);
    // The same at a place behind hubs or on another bus; the printer then goes by the one-byte port the
    // bus gives that place (SimBus::port).
    static std::shared_ptr<StandInPrinter> plugInto(const SimPort& at, uint16_t product = kPrinterProduct);

    // --- reply steering (apply to requests received from now on) ---------------------------------
    void setReplyMode(ReplyMode mode);
    // Only the next n requests get this mode, then Normal again (the mode of setReplyMode, if changed).
    void setReplyModeFor(ReplyMode mode, int n);
    void setReplyDelay(std::chrono::milliseconds delay);
    // Computes the reply's "data" member (a JSON text) from the request's "data" member (JSON text),
    // overriding the firmware model (which then does not see the request at all).
    // Unset: the firmware answers. Data that is not a command of the firmware's catalogue is echoed
    // with "__return__":0 added.
    // Runs on the printer's own worker thread, one request at a time, when the reply is due. It must not
    // own the printer (capture a weak_ptr): the printer would then be destroyed on its own worker.
    using Responder = std::function<std::string(const std::string& requestData)>;
    void setResponder(Responder responder);

    // --- unsolicited traffic -----------------------------------------------------------------------
    // A framed envelope on endpoint 0x81 (split points into the frame's bytes as SimBus::pushIn).
    void pushEnvelope(const std::string& text, const std::vector<size_t>& splits = {});
    // Raw bytes on an IN endpoint (0x81 or 0x83).
    void pushRaw(uint8_t endpoint, const Bytes& bytes, const std::vector<size_t>& splits = {});

    // Servo trace sample as a "servo_dc_trace_event" on 0x81 (moves of servos whose tracing is on send
    // their own).
    void pushServoTrace(const TracePoint& sample);
    // Text as a "debug_event" on 0x81.
    void pushDebug(const std::string& text);

    // --- clock -------------------------------------------------------------------------------------
    // Simulated seconds per real second for this printer from now on (overrides KORVO_SIM_SPEED);
    // simulated time does not jump, and timed work already scheduled follows the new speed.
    void setSpeed(double factor);
    double speed() const;
    // Simulated seconds since the printer was powered on.
    double uptime() const;

    // --- printing ----------------------------------------------------------------------------------
    // A job builds by the motion its G-code asks for: each move takes the time of its speed profile under
    // the file's feed rates and the printer's accelerations and limits (M201, M203, M204 change them),
    // looking a few moves ahead through the corners; arcs by their length, dwells, homing, and the waits
    // for the nozzle and the bed to heat take their time. Lines the printer does not understand take
    // none. The progress is the percent of the file's bytes up to the line at work.
    // The owner's speed knob: every move's speeds times `factor` (1 normal; KORVO_SIM_PRINT_SPEED sets
    // it for every new printer), so the moves take 1/factor of their time. A build takes the factor in
    // force when it starts. Non-positive or non-finite factors are ignored.
    void setPrintSpeed(double factor);
    double printSpeed() const;
    // A printer already printing when the host first sees it: an idle printer takes `gcode` as a job
    // with the host's `jobId`, as if it had been uploaded and started `elapsedSeconds` simulated seconds
    // ago. Its clock moves on by that much (it was on all that while), the job is named by the
    // printer's own rule ("job<N>.gcode"), and the report shows the state, progress and time_elapsed
    // that build has at that moment: BUILDING once the preparation (about 15 simulated seconds plus
    // heating the nozzle) is over, IDLE again if the file is done by then. Nothing is sent for the time
    // that went before. False (and nothing changes) unless the printer is idle.
    // KORVO_SIM_PRINTING=<G-code file>[:<seconds>] does this for every new printer of the preloaded bus
    // (120 seconds when left out; job id "", as the library's uploads send).
    bool startBuilding(const std::string& gcode, const std::string& jobId, double elapsedSeconds);

    // --- the printer's surroundings ---------------------------------------------------------------
    // The front-panel button: starts a job waiting in JOB_QUEUED (ignored otherwise).
    void pressButton();
    // Whether the printer presses its own button 2 simulated seconds after a job is queued
    // (KORVO_SIM_AUTO_START=1 turns it on for every new printer).
    void setAutoStart(bool on);
    // The filament sensor runs dry: a build in progress stops in FILAMENT_OUT (resumed by loading
    // filament, which leads to PAUSED, then a pause request); otherwise the filament just reads UNLOADED.
    void runOutOfFilament();
    // What the filament sensor reads from now on (no state change; a report follows).
    void setFilamentLoaded(bool loaded);
    // What the build-plate sensor reads from now on: the owner took the plate out (false) or put it back
    // (true); the report says "MISSING" or "PRESENT" (no state change; a report follows).
    void setBuildPlatePresent(bool present);
    // The next accepted load fails: 8 the extruder never reaches temperature (after 60 simulated
    // seconds of heating), 9 no filament reaches the nozzle (after 15 seconds of extruding).
    void failNextLoad(int code = 9);
    // The next accepted unload ends without the filament coming out (status error 13).
    void failNextUnload();
    // The Wi-Fi networks in range (replaces the default "Home"/"secret123"); a connection to a network
    // that goes out of range drops.
    void setKnownNetworks(std::vector<Network> networks);
    // Whether the store answers when the printer's own network reaches it (default true). The printer
    // is connected to the store when its Wi-Fi is connected, its network tasks are on and the store
    // answers.
    void setStoreReachable(bool reachable);
    // Overrides that rule with a fixed answer (nothing: back to the rule).
    void setStoreConnected(std::optional<bool> connected);
    // No status reports at all while muted, neither answers to "status" nor reports of changes; for
    // tests that play the printer's reports themselves. Everything else goes on.
    void setReportsMuted(bool muted);
    // Firmware that sends its status report only when asked (false), as some does: a "status" request
    // on the job channel is answered with the report of that moment, but no report is pushed when the
    // state, progress, filament or error changes. Its events (debug, servo traces) and its replies go
    // out as before. On by default; KORVO_SIM_POLL_ONLY=1 turns pushing off for every new printer. Kept
    // across a reset, as firmware is.
    void setPushesReports(bool pushes);
    bool pushesReports() const;
    // A printer with its own power supply (true): pulling its cable does not switch it off. It goes on
    // with what it was doing from what it had received: a fully received job keeps building, an upload
    // cut off ends by the firmware's rule for one that stops arriving (after 5 real seconds without
    // data: IDLE with error 10), a queued job waits or starts by itself. Whatever it sends meanwhile is
    // lost. Plugged in again as the same object (SimBus::plug with this printer), it keeps its identity
    // (CPU id) and reports the same job further on. Off by default (KORVO_SIM_KEEP_POWER=1 turns it on
    // for every new printer): the cable is the power, and unplugging stops the printer's timed work and
    // any reply it was working on.
    void setKeepsPower(bool keeps);
    bool keepsPower() const;
    // Power-up as after a reset: PRE_INIT (1 simulated second), INIT_MECH (3), then IDLE, joining the
    // stored Wi-Fi network when auto-connect is on.
    void bootFromCold();

    // --- what the firmware model holds -----------------------------------------------------------
    // The state without the firmware's "PRNST_" prefix: "IDLE", "BUILDING", ...
    std::string state() const;
    // The status error code (0 none).
    int errorCode() const;
    bool filamentLoaded() const;
    double temperature() const;
    // Percent of the current build (0 without one).
    int progress() const;
    bool wifiConnected() const;
    bool networkTasksEnabled() const;
    JobRecord lastJob() const;
    // The report the printer would send now.
    std::string statusReport() const;
    // Status reports put on the bus so far, and how many of them answered a "status" request. A host
    // that has received reportsSent() reports once statusAnswersSent() has grown past a count taken
    // before its request has seen everything the printer sent up to the answer.
    uint64_t reportsSent() const;
    uint64_t statusAnswersSent() const;

    // --- what the printer received ----------------------------------------------------------------
    // Texts of complete valid frames received on 0x02, in order.
    std::vector<std::string> envelopes() const;
    // Every byte received on 0x04, in order.
    Bytes jobBytes() const;
    // Wait until at least n envelopes have arrived (false on time-out).
    bool waitForEnvelopes(size_t n, std::chrono::milliseconds timeout) const;

    uint8_t port() const;

    // SimDevice
    void onOut(uint8_t port, uint8_t endpoint, const Bytes& data) override;
    void onPlugged(uint8_t port) override;
    void onUnplugged(uint8_t port) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace korvosim

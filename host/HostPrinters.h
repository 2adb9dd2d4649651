// What the print host needs from "the attached printers": their state for the API's answers and the
// few actions a client may ask for. VantixTool and `korvo serve` each implement it over their own
// printer access; the host never touches USB itself.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Our printers' states as the host tells them apart; HostStateTable maps each to OctoPrint's words.
enum class HostPrinterState {
    Offline,    // known but not answering (unplugged, taken by another program)
    Idle,       // ready for a job
    Busy,       // working on something that is not a print (homing, loading filament, updating)
    Printing,
    Pausing,
    Paused,
    Resuming,
    Cancelling,
    Finishing,  // the print has ended; shown a moment so that clients close the job
    Error,
};

struct HostTemperature {
    double actual = 0;
    double target = 0;
};

struct HostBuildVolume {
    double width = 0;  // millimetres
    double depth = 0;
    double height = 0;
};

struct HostPrinterInfo {
    std::string id;  // the printer's CPU id: stable across restarts and re-plugging
    std::string model;
    HostPrinterState state = HostPrinterState::Offline;
    std::string error;  // what went wrong, in State Error
    HostTemperature nozzle;
    std::optional<HostTemperature> bed;
    HostBuildVolume volume;
    double nozzle_diameter = 0.4;
    // The job, while there is one (printing, paused, finishing ...): its file's name as the owner
    // knows it and, when it came through this host, the stored file's path relative to the
    // printer's folder.
    std::string job_name;
    std::string job_path;
    double progress = -1;        // 0..1, negative while unknown
    int64_t print_time = -1;     // seconds printed so far, negative while unknown
    int64_t print_time_left = -1;  // our estimate of the seconds left, negative while unknown
};

// The answer to an action: done, queued (accepted, printed when the printer is free), the printer is
// busy (already printing, paused ...) or refused for another reason that the owner can read (file
// fails the G-code check, printer offline ...).
struct HostOutcome {
    enum Kind { Done, Queued, Busy, Refused };
    Kind kind = Done;
    std::string reason;

    static HostOutcome done() { return {}; }
    static HostOutcome queued() { return {Queued, {}}; }
    static HostOutcome busy(std::string why) { return {Busy, std::move(why)}; }
    static HostOutcome refused(std::string why) { return {Refused, std::move(why)}; }
};

enum class HostJobAction { Pause, Resume, Cancel };

// Called from the host's own threads, possibly from several at once: an implementation locks what
// it shares and answers promptly (start a print and return; the print runs on without the host).
class HostPrinters {
public:
    virtual ~HostPrinters() = default;

    virtual std::vector<HostPrinterInfo> printers() = 0;
    // One printer by CPU id; nothing when no such printer is known.
    virtual std::optional<HostPrinterInfo> printer(const std::string &id);

    // Prints the file at the absolute path `file` (in the host's spool folder) on printer `id`;
    // `name` is the name the owner gave the file.
    virtual HostOutcome start_print(const std::string &id, const std::string &file, const std::string &name) = 0;
    virtual HostOutcome job_action(const std::string &id, HostJobAction action) = 0;
};

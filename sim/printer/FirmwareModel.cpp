// State machine and timing of the stand-in printer's firmware.
#include "printer/FirmwareModel.h"

#include "printer/CommandCall.h"
#include "printer/FirmwareCommands.h"
#include "printer/JsonWriter.h"
#include "printer/StatusReport.h"

#include <zlib.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <utility>

namespace korvosim {

namespace {

// Phase lengths in simulated seconds. A believable printer takes a while for each step; tests speed the
// clock up rather than shortening them.
constexpr double kPreInit = 1.0;
constexpr double kInitMech = 3.0;
constexpr double kAutoStartDelay = 2.0;
constexpr double kJobPrep = 3.0;
constexpr double kHomingInit = 1.5;
constexpr double kHomingXY = 4.0;
constexpr double kHomingZRough = 3.0;
constexpr double kHomingZFine = 2.0;
constexpr double kHomingComplete = 1.0;
constexpr double kPauseCommand = 2.0;
constexpr double kUnpause = 2.0;
constexpr double kLoadExtrude = 8.0;
// These two lengths double as the load failure codes: failNextLoad arms failLoadNext_ with one of
// them, phaseDueLocked and processPhaseLocked compare failLoad_ against them, and
// processPhaseLocked copies the matching one into error_, so changing either value also changes
// the error a host sees.
constexpr double kLoadFeedTimeout = 15.0;
constexpr double kLoadHeatTimeout = 60.0;
constexpr double kUnloadRetract = 6.0;
// A heating phase never ends sooner than kMinHeating after it began, even with the heater already
// hot; kHeatBand is how close to the target the heater must get for the wait to end.
constexpr double kMinHeating = 1.0;
constexpr double kHeatBand = 3.0;

// Homing heats to kPrintTemperature, and a held job whose filament load succeeded is reheated to
// it before pausing; loading and unloading heat to kFilamentTemperature instead.
constexpr double kPrintTemperature = 215.0;
constexpr double kFilamentTemperature = 220.0;

// The bed is heavier than the hot end: minutes to heat, longer to cool.
constexpr double kBedHeatingTau = 60.0;
// Only the bed gets these time constants here, in the constructor; heater_ is built without any.
constexpr double kBedCoolingTau = 300.0;

// The host writes in real time whatever the printer's clock does, so a stalled upload is judged in real
// seconds: at a fast clock a scheduler hiccup of the host must not cost it the job.
constexpr double kUploadStallRealSeconds = 5.0;

// Prepended to the state's name in each status report, so Building is reported as
// "PRNST_BUILDING".
constexpr const char* kStatePrefix = "PRNST_";

// Scrambles the bits of x with xor-shifts and multiplications, so neighbouring ports give
// unrelated-looking ids while the same port always gives the same result.
uint32_t mix(uint32_t x) {
    x ^= x >> 16;
    x *= 0x7feb352dU;
    x ^= x >> 15;
    x *= 0x846ca68bU;
    x ^= x >> 16;
    return x;
}

} // namespace

// The firmware's spelling of each state; some differ from the enum names (LoadHeating is
// "LOADFIL_HEATING", UnloadHeating is "REMFIL_HEATING"). "UNKNOWN" is reached only for a value
// outside the enum.
const char* FirmwareModel::stateName(State state) {
    switch (state) {
    case State::PreInit:
        return "PRE_INIT";
    case State::InitMech:
        return "INIT_MECH";
    case State::Idle:
        return "IDLE";
    case State::FileRx:
        return "FILE_RX";
    case State::JobQueued:
        return "JOB_QUEUED";
    case State::JobPrep:
        return "JOB_PREP";
    case State::HomingInit:
        return "HOMING_INIT";
    case State::HomingHeating:
        return "HOMING_HEATING";
    case State::HomingXY:
        return "HOMING_XY";
    case State::HomingZRough:
        return "HOMING_Z_ROUGH";
    case State::HomingZFine:
        return "HOMING_Z_FINE";
    case State::HomingComplete:
        return "HOMING_COMPLETE";
    case State::Building:
        return "BUILDING";
    case State::ExecPauseCmd:
        return "EXEC_PAUSE_CMD";
    case State::Paused:
        return "PAUSED";
    case State::Unpaused:
        return "UNPAUSED";
    case State::LoadHeating:
        return "LOADFIL_HEATING";
    case State::LoadExtruding:
        return "LOADFIL_EXTRUDING";
    case State::UnloadHeating:
        return "REMFIL_HEATING";
    case State::UnloadRetracting:
        return "REMFIL_RETRACTING";
    case State::FilamentOut:
        return "FILAMENT_OUT";
    }
    return "UNKNOWN";
}

// The four axes are created in the order X, Y, Z, extruder, and servoDueLocked and
// advanceServosLocked walk them in that order; setPort(0) gives the model a CPU id and serial
// before any port is chosen.
FirmwareModel::FirmwareModel(StandInClock& clock)
    : clock_(clock), bed_(kBedHeatingTau, kBedCoolingTau),
      servos_{ServoAxis(SERVO_DC_X), ServoAxis(SERVO_DC_Y), ServoAxis(SERVO_DC_Z), ServoAxis(SERVO_DC_EXTRUDER)} {
    setPort(0);
}

FirmwareModel::~FirmwareModel() = default;

// Derives the identity from the port alone: unique = mix(0x4B56 + port). The CPU id is a fixed
// prefix, then unique and (0x00010000 | port) as eight hex digits each, so port 3 ends in
// "00010003"; the serial is "M1-" with unique modulo 100000000, zero-padded to eight digits.
void FirmwareModel::setPort(uint8_t port) {
    std::lock_guard<std::mutex> lock(m_);
    port_ = port;
    const uint32_t unique = mix(0x4B56u + port);
    char text[40];
    std::snprintf(text, sizeof text, "0E4F3A21%08X%08X", unique, 0x00010000u | port);
    cpuId_ = text;
    std::snprintf(text, sizeof text, "M1-%08u", unique % 100000000u);
    serial_ = text;
    wifi_.setPort(port);
}

// --- time --------------------------------------------------------------------------------------------

void FirmwareModel::advance() {
    // Catches the model up to the clock's present, firing every phase, servo and stall event due
    // by then.
    std::lock_guard<std::mutex> lock(m_);
    advanceLocked(clock_.now());
}

// The earliest of the three timers, or nothing when none is pending, for example in Idle with no
// upload running and no servo event due; advance() at that time has work to do.
std::optional<double> FirmwareModel::nextDue() {
    std::lock_guard<std::mutex> lock(m_);
    std::optional<double> due;
    for (std::optional<double> at : {phaseDueLocked(), servoDueLocked(), stallDueLocked()})
        if (at && (!due || *at < *due))
            due = at;
    return due;
}

// Handles one event per pass and then asks all three timers again, because each handler can
// schedule the next event (entering a state resets since_). The loop ends once nothing is due at
// or before now.
void FirmwareModel::advanceLocked(double now) {
    // Earliest first; on a tie the state machine goes before the servos and the upload timer.
    for (;;) {
        const std::optional<double> phase = phaseDueLocked();
        const std::optional<double> servo = servoDueLocked();
        const std::optional<double> stall = stallDueLocked();
        // next starts at now. The first due kind is taken when its time is at or before now; a
        // later kind replaces it only when strictly earlier, so ties keep list order. Example: now
        // 6, phase and servo both due at 5: phase wins, and the servo fires on the following pass.
        double next = now;
        int which = 0;
        for (auto [at, kind] : {std::pair{phase, 1}, std::pair{servo, 2}, std::pair{stall, 3}})
            if (at && *at <= next && (which == 0 || *at < next)) {
                next = *at;
                which = kind;
            }
        switch (which) {
        case 1:
            // Each handler runs at its own due time rather than at now, so a state entered during
            // a catch-up carries its exact start time and the phases after it keep their lengths.
            processPhaseLocked(next);
            break;
        case 2:
            advanceServosLocked(next);
            break;
        case 3:
            stallLocked(next);
            break;
        default:
            return;
        }
    }
}

// The earliest pending event across all four axes, or nothing when none has one.
std::optional<double> FirmwareModel::servoDueLocked() const {
    std::optional<double> due;
    for (const ServoAxis& servo : servos_)
        if (std::optional<double> at = servo.nextEventAt(); at && (!due || *at < *due))
            due = at;
    return due;
}

// Every axis is advanced to the same time even when only one was due, and each sample an axis
// produces goes out as a trace event in the order produced.
void FirmwareModel::advanceServosLocked(double at) {
    for (ServoAxis& servo : servos_)
        for (const ServoAxis::Sample& sample : servo.advance(at))
            sendTraceLocked(sample);
}

// When the current state's phase ends, measured from since_, the time the state was entered;
// nothing for states that wait on the host, the uploaded data or the button.
std::optional<double> FirmwareModel::phaseDueLocked() const {
    // A heating phase ends when the heater comes within the band of its target, but no sooner than
    // kMinHeating after entry. Example: entered at 10, within the band at 10.4, so the phase ends
    // at max(11, 10.4) = 11.
    auto heated = [&](double band) {
        // The controller gives up waiting when it never gets there (the heater was switched off under it).
        return std::max(since_ + kMinHeating,
                        heater_.reachesTargetAt(since_, band).value_or(since_ + kLoadHeatTimeout));
    };
    switch (state_) {
    case State::PreInit:
        return since_ + kPreInit;
    case State::InitMech:
        return since_ + kInitMech;
    case State::JobQueued:
        // Without auto-start a queued job waits for pressButton.
        if (autoStart_)
            return since_ + kAutoStartDelay;
        return std::nullopt;
    case State::JobPrep:
        return since_ + kJobPrep;
    case State::HomingInit:
        return since_ + kHomingInit;
    case State::HomingHeating:
        return heated(kHeatBand);
    case State::HomingXY:
        return since_ + kHomingXY;
    case State::HomingZRough:
        return since_ + kHomingZRough;
    case State::HomingZFine:
        return since_ + kHomingZFine;
    case State::HomingComplete:
        return since_ + kHomingComplete;
    // Build time is mapped to clock time: resumedAt + (event − built). Example: 30 s already
    // built, resumed at clock 100, next event at build time 42, so the event is due at clock 112.
    case State::Building:
        // The next line that changes the percent or sets a heater, or the end of the file.
        if (const std::optional<double> next = job_->run->nextEvent())
            return job_->resumedAt + (*next - job_->built);
        // With no event left the phase is due at once, since since_ is never later than the
        // present, so buildLocked runs on the next pass.
        return since_;
    case State::ExecPauseCmd:
        return since_ + kPauseCommand;
    case State::Unpaused:
        return since_ + kUnpause;
    case State::LoadHeating:
        // A forced heat failure waits out the whole timeout, whatever the heater does.
        if (failLoad_ == kLoadHeatTimeout)
            return since_ + kLoadHeatTimeout;
        return heated(kHeatBand);
    case State::LoadExtruding:
        // A forced feed failure lasts kLoadFeedTimeout instead of the usual extrusion time.
        return since_ + (failLoad_ == kLoadFeedTimeout ? kLoadFeedTimeout : kLoadExtrude);
    case State::UnloadHeating:
        return heated(kHeatBand);
    case State::UnloadRetracting:
        return since_ + kUnloadRetract;
    case State::FileRx: // ends with the data (or with the stall timer)
    case State::Idle:
    case State::Paused:
    case State::FilamentOut:
        return std::nullopt;
    }
    return std::nullopt;
}

// Only while the reader is taking an upload, whether accepted or refused. The allowance is in real
// seconds, turned into clock seconds by the clock's speed; at speed 10 the upload stalls 50 clock
// seconds after the last data arrived.
std::optional<double> FirmwareModel::stallDueLocked() const {
    if (!jobReader_.receiving())
        return std::nullopt;
    return lastDataAt_ + kUploadStallRealSeconds * clock_.speed();
}

void FirmwareModel::stallLocked(double at) {
    // The reader stops, and lastJob_ keeps the count of bytes that did arrive.
    jobReader_.abandon();
    lastJob_.received = jobReader_.received();
    if (state_ != State::FileRx)
        return; // a refused upload: only its bytes were being swallowed
    // The partial job is dropped and the firmware returns to Idle with kUploadStalled as its
    // error.
    job_.reset();
    error_ = kUploadStalled;
    enterLocked(State::Idle, at);
}

// Makes the transition for the state whose phase has ended. Only advanceLocked calls it, at the
// time phaseDueLocked gave.
void FirmwareModel::processPhaseLocked(double at) {
    switch (state_) {
    case State::PreInit:
        enterLocked(State::InitMech, at);
        return;
    case State::InitMech:
        // WiFi connects at the end of mechanical init, just before the firmware reports Idle.
        wifi_.autoConnect();
        enterLocked(State::Idle, at);
        return;
    case State::JobQueued:
        // The auto-start path ends up in startJobLocked, just as the button does.
        startJobLocked(at);
        return;
    case State::JobPrep:
        enterLocked(State::HomingInit, at);
        return;
    case State::HomingInit:
        // Heating starts as homing begins; HomingHeating then waits on the heater through
        // phaseDueLocked.
        heater_.heatTo(at, kPrintTemperature);
        enterLocked(State::HomingHeating, at);
        return;
    case State::HomingHeating:
        enterLocked(State::HomingXY, at);
        return;
    case State::HomingXY:
        enterLocked(State::HomingZRough, at);
        return;
    case State::HomingZRough:
        enterLocked(State::HomingZFine, at);
        return;
    case State::HomingZFine:
        enterLocked(State::HomingComplete, at);
        return;
    case State::HomingComplete:
        // The uploaded text is moved into the run along with the current print speed, so
        // job_->data is empty from here on.
        job_->run = std::make_unique<BuildRun>(std::move(job_->data), printSpeed_);
        job_->resumedAt = at;
        enterLocked(State::Building, at);
        return;
    case State::Building:
        buildLocked(at);
        return;
    case State::ExecPauseCmd:
        enterLocked(State::Paused, at);
        return;
    case State::Unpaused:
        // The time spent paused was never added to built, because pauseLocked banked the build
        // time first, so restarting resumedAt here leaves the pause out of build time.
        job_->resumedAt = at;
        enterLocked(State::Building, at);
        return;
    case State::LoadHeating:
        // A forced heat failure is used up, recorded and the heater turned off. A load made for a
        // held job goes back to FilamentOut, so that job keeps waiting.
        if (failLoad_ == kLoadHeatTimeout) {
            failLoad_ = 0;
            error_ = kLoadHeatTimeout;
            heater_.turnOff(at);
            enterLocked(jobHeld_ ? State::FilamentOut : State::Idle, at);
            return;
        }
        enterLocked(State::LoadExtruding, at);
        return;
    case State::LoadExtruding:
        // A failed feed leaves filamentLoaded_ as it was; beginLoadLocked only starts a load with
        // the filament unloaded, so it stays false.
        if (failLoad_ == kLoadFeedTimeout) {
            failLoad_ = 0;
            error_ = kLoadFeedTimeout;
        } else {
            filamentLoaded_ = true;
        }
        // A held job whose load succeeded is reheated to print temperature and left Paused, not
        // Building, so the host has to unpause it.
        if (jobHeld_ && filamentLoaded_) {
            jobHeld_ = false;
            heater_.heatTo(at, kPrintTemperature);
            enterLocked(State::Paused, at);
            return;
        }
        // Only without a held job is the heater switched off; after a failed feed a held job goes
        // back to FilamentOut with the heater still at the filament temperature.
        if (!jobHeld_)
            heater_.turnOff(at);
        enterLocked(jobHeld_ ? State::FilamentOut : State::Idle, at);
        return;
    case State::UnloadHeating:
        enterLocked(State::UnloadRetracting, at);
        return;
    case State::UnloadRetracting:
        // A forced unload failure leaves the filament counted as loaded. The heater is switched
        // off and the state returns to Idle either way.
        if (failUnload_) {
            failUnload_ = false;
            error_ = kUnloadTimeout;
        } else {
            filamentLoaded_ = false;
        }
        heater_.turnOff(at);
        enterLocked(State::Idle, at);
        return;
    case State::FileRx:
    case State::Idle:
    case State::Paused:
    case State::FilamentOut:
        return;
    }
}

// Runs the build up to build time built + (at − resumedAt). The heater, the bed and a mapping from
// build time back to clock time go along, so heater lines take effect at the right clock time.
// Example: built 30, resumed at 100, at 112 gives build time 42, and a heater line at build time
// 40 maps to clock 110.
void FirmwareModel::buildLocked(double at) {
    BuildRun& run = *job_->run;
    const double built = job_->built;
    const double resumedAt = job_->resumedAt;
    run.advance(built + (at - resumedAt),
                {heater_, bed_, [built, resumedAt](double buildTime) { return resumedAt + (buildTime - built); }});
    // A finished run reports 100 whatever its percent says; a report goes out only when the number
    // changes.
    const int progress = run.finished() ? 100 : run.percent();
    if (progress != job_->progress) {
        job_->progress = progress;
        reportLocked(at); // 100 % while the last line is still at work
    }
    if (!run.finished())
        return;
    // At the end of the file the job is dropped and both heaters turned off before Idle is
    // reported.
    job_.reset();
    heater_.turnOff(at);
    bed_.turnOff(at);
    enterLocked(State::Idle, at);
}

// Every state change goes through here, so since_ restarts the phase timers and each change sends
// a report; entering Idle also starts the idle counter.
void FirmwareModel::enterLocked(State state, double at) {
    state_ = state;
    since_ = at;
    if (state == State::Idle)
        idleSince_ = at;
    reportLocked(at);
}

// --- reports and events --------------------------------------------------------------------------------

StatusReport FirmwareModel::reportAtLocked(double at) const {
    StatusReport r;
    r.modelName = "M1";
    r.cpuId = cpuId_;
    r.firmwareName = "vantix-fw";
    r.firmwareVersion = firmwareVersion_;
    r.acceptVersion = 2;
    // For example "PRNST_HOMING_XY".
    r.state = std::string(kStatePrefix) + stateName(state_);
    r.buildPlate = buildPlatePresent_ ? "PRESENT" : "MISSING";
    r.filament = filamentLoaded_ ? "LOADED" : "UNLOADED";
    r.extruderTemperature = heater_.temperature(at);
    if (job_) {
        r.jobId = job_->id;
        r.file = job_->file;
        r.progress = job_->progress;
        // Elapsed time counts from startJobLocked and uses clock time, so time spent paused or out
        // of filament is included; it is truncated to whole seconds.
        if (job_->startedAt)
            r.timeElapsed = static_cast<long long>(at - *job_->startedAt);
    }
    r.timeBoot = static_cast<long long>(at);
    // Idle time counts from the last entry to Idle and is 0 in every other state.
    r.timeIdle = state_ == State::Idle ? static_cast<long long>(at - idleSince_) : 0;
    r.error = error_;
    return r;
}

// A report that answers a status request is queued regardless of pushesReports_; an unsolicited
// one only when pushes are on. Muting suppresses both.
void FirmwareModel::reportLocked(double at, bool answer) {
    if (!reportsMuted_ && (answer || pushesReports_))
        outbox_.push_back({0x83, reportAtLocked(at).json(), answer});
}

// Builds a one-way event: a transport object with an id that rises by one per event, debug and
// trace alike, then data.event with the name and an args object holding argsKey, whose value
// writeValue writes. The four closes after writeValue end args, event, data and the outer object.
void FirmwareModel::sendEventLocked(const std::string& name, const char* argsKey,
                                    const std::function<void(JsonWriter&)>& writeValue) {
    JsonWriter out;
    out.beginObject();
    out.key("transport").beginObject().key("attrs").beginArray().string("request").string("oneway").endArray();
    out.key("id").integer(++eventId_).endObject();
    out.key("data").beginObject().key("event").beginObject().key("name").string(name);
    out.key("args").beginObject().key(argsKey);
    writeValue(out);
    out.endObject().endObject().endObject().endObject();
    outbox_.push_back({0x81, out.str(), false});
}

void FirmwareModel::sendTraceLocked(const ServoAxis::Sample& s) {
    sendEventLocked("servo_dc_trace_event", "trace", [&](JsonWriter& out) {
        out.beginObject();
        out.key("servo_name").integer(s.servoName);
        out.key("servo_state").integer(s.servoState);
        out.key("int_cnt").integer(s.intCnt);
        out.key("pos_cmd").integer(s.posCmd);
        out.key("pos").integer(s.pos);
        out.key("pwm").integer(s.pwm);
        out.key("padout_dist").integer(s.padoutDist);
        out.endObject();
    });
}

void FirmwareModel::pushDebug(const std::string& text) {
    std::lock_guard<std::mutex> lock(m_);
    sendEventLocked("debug_event", "msg", [&](JsonWriter& out) { out.text(text); });
}

// A trace point from outside goes out through the same path as the model's own servo samples.
void FirmwareModel::pushServoTrace(const StandInPrinter::TracePoint& p) {
    std::lock_guard<std::mutex> lock(m_);
    sendTraceLocked({p.servoName, p.servoState, p.intCnt, p.posCmd, p.pos, p.pwm, p.padoutDist});
}

// The swap empties the outbox under the lock, so each message is handed out once, in queue order.
std::vector<FirmwareModel::Outgoing> FirmwareModel::takeOutbox() {
    std::lock_guard<std::mutex> lock(m_);
    std::vector<Outgoing> out;
    out.swap(outbox_);
    return out;
}

// --- operations ----------------------------------------------------------------------------------------

bool FirmwareModel::jobStateLocked() const {
    // The states in which a job is queued, started or held for filament. FileRx is not among them,
    // so an abort does not cancel an upload in progress, and neither are the load states, which
    // abortLocked handles through jobHeld_.
    switch (state_) {
    case State::JobQueued:
    case State::JobPrep:
    case State::HomingInit:
    case State::HomingHeating:
    case State::HomingXY:
    case State::HomingZRough:
    case State::HomingZFine:
    case State::HomingComplete:
    case State::Building:
    case State::ExecPauseCmd:
    case State::Paused:
    case State::Unpaused:
    case State::FilamentOut:
        return true;
    default:
        return false;
    }
}

unsigned char FirmwareModel::beginLoadLocked(double at) {
    // Outside Idle and FilamentOut the request is refused without a report or a change to error_.
    if (state_ != State::Idle && state_ != State::FilamentOut)
        return kBusy;
    if (filamentLoaded_) {
        error_ = kAlreadyLoaded;
        reportLocked(at);
        return kAlreadyLoaded;
    }
    error_ = 0;
    // A failure armed by failNextLoad is used up by this load and does not carry over to the next.
    failLoad_ = failLoadNext_;
    failLoadNext_ = 0;
    // A load started from FilamentOut belongs to the job that ran out; processPhaseLocked uses
    // this to decide where the load ends up.
    jobHeld_ = state_ == State::FilamentOut;
    heater_.heatTo(at, kFilamentTemperature);
    enterLocked(State::LoadHeating, at);
    return 0;
}

unsigned char FirmwareModel::beginUnloadLocked(double at) {
    // Unloading is allowed only from Idle, never in the middle of a job.
    if (state_ != State::Idle)
        return kBusy;
    if (!filamentLoaded_) {
        error_ = kAlreadyUnloaded;
        reportLocked(at);
        return kAlreadyUnloaded;
    }
    error_ = 0;
    failUnload_ = failUnloadNext_;
    failUnloadNext_ = false;
    heater_.heatTo(at, kFilamentTemperature);
    enterLocked(State::UnloadHeating, at);
    return 0;
}

// Called once per job, from the auto-start timer, the button or startBuilding; it fixes the start
// that timeElapsed counts from.
void FirmwareModel::startJobLocked(double at) {
    error_ = 0;
    job_->startedAt = at;
    enterLocked(State::JobPrep, at);
}

void FirmwareModel::pauseLocked(double at) {
    // Pausing banks the build time so far. Example: built 0, resumed at 100, paused at 130, so
    // built becomes 30. A second pause while Paused resumes the job.
    if (state_ == State::Building) {
        job_->built += at - job_->resumedAt;
        enterLocked(State::ExecPauseCmd, at);
    } else if (state_ == State::Paused) {
        enterLocked(State::Unpaused, at);
    }
    // Pausing anything else (or while the head is already parking or returning) does nothing.
}

void FirmwareModel::abortLocked(double at) {
    // A running or queued job is dropped and both heaters turned off; outside those states only
    // the link between a filament load and its job is cut.
    if (jobStateLocked()) {
        job_.reset();
        jobHeld_ = false;
        heater_.turnOff(at);
        bed_.turnOff(at);
        enterLocked(State::Idle, at);
    } else if (jobHeld_) {
        // Loading filament for a job that is now cancelled: the load finishes, the job does not resume.
        job_.reset();
        jobHeld_ = false;
    }
}

void FirmwareModel::handleJobItemLocked(JobChannelReader::Item& item, double at) {
    using Kind = JobChannelReader::Item::Kind;
    switch (item.kind) {
    // Message types other than status, pause and abort are ignored.
    case Kind::Message:
        if (item.type == "status")
            reportLocked(at, true);
        else if (item.type == "pause")
            pauseLocked(at);
        else if (item.type == "abort")
            abortLocked(at);
        return;
    case Kind::UploadStarted:
        lastJob_ = {};
        lastJob_.started = true;
        lastJob_.size = item.size;
        lastJob_.adler32 = item.adler32;
        lastJob_.jobId = item.jobId;
        lastDataAt_ = at;
        // A queued job that has not started yet is replaced; a running one is not interrupted.
        uploadRefused_ = state_ != State::Idle && state_ != State::JobQueued;
        if (uploadRefused_) {
            error_ = kBusy;
            reportLocked(at);
            return;
        }
        lastJob_.accepted = true;
        error_ = 0;
        // A job that was queued but not started is replaced here by the new one.
        job_ = Job{};
        job_->id = item.jobId;
        // The file name comes from a running count, so two uploads with the same job id still get
        // different names.
        job_->file = "job" + std::to_string(++jobsReceived_) + ".gcode";
        job_->size = item.size;
        enterLocked(State::FileRx, at);
        return;
    case Kind::UploadFinished:
        lastJob_.complete = true;
        lastJob_.computed = item.computed;
        lastJob_.received = item.size;
        lastJob_.checksumOk = item.computed == lastJob_.adler32;
        // A refused upload, or one whose job is already gone (for example aborted), only updates
        // the upload record.
        if (uploadRefused_ || !job_)
            return;
        if (!lastJob_.checksumOk) {
            job_.reset();
            error_ = kChecksumMismatch;
            enterLocked(State::Idle, at);
            return;
        }
        // The data moves into the job and waits in JobQueued for the button or auto-start.
        job_->data = std::move(item.data);
        enterLocked(State::JobQueued, at);
        return;
    }
}

// The model is caught up first, so timers due before these bytes, such as a stall, fire before the
// bytes are handled.
void FirmwareModel::receiveJobBytes(const uint8_t* data, size_t length) {
    std::lock_guard<std::mutex> lock(m_);
    const double now = clock_.now();
    advanceLocked(now);
    const uint64_t before = jobReader_.received();
    const bool wasReceiving = jobReader_.receiving();
    for (JobChannelReader::Item& item : jobReader_.feed(data, length))
        handleJobItemLocked(item, now);
    if (jobReader_.receiving()) {
        lastJob_.received = jobReader_.received();
        // The stall timer restarts only when the upload has just begun or the byte count has
        // grown; a feed that adds no counted bytes does not keep an upload alive.
        if (!wasReceiving || jobReader_.received() != before)
            lastDataAt_ = now;
    }
}

// An explicit setting wins; without one the store counts as connected only with WiFi up, network
// tasks enabled and the store reachable.
bool FirmwareModel::storeConnectedLocked() const {
    if (storeConnected_)
        return *storeConnected_;
    return wifi_.connected() && networkTasks_ && storeReachable_;
}

std::optional<FirmwareModel::Reply> FirmwareModel::command(const std::string& requestData) {
    // The request is parsed before the lock is taken; one that does not parse gets no reply at
    // all.
    std::optional<CommandCall> call = CommandCall::parse(requestData);
    if (!call)
        return std::nullopt;
    std::lock_guard<std::mutex> lock(m_);
    const double now = clock_.now();
    advanceLocked(now);
    // Every handler in this request sees the same present time.
    FirmwareCommands commands(*this, now);
    return commands.run(*call);
}

// --- control -------------------------------------------------------------------------------------------

void FirmwareModel::bootFromCold() {
    // The job, the upload reader, the heaters and WiFi are reset and the boot sequence starts
    // again; filament, settings and error_ are kept.
    std::lock_guard<std::mutex> lock(m_);
    const double now = clock_.now();
    advanceLocked(now);
    job_.reset();
    jobHeld_ = false;
    jobReader_.clear();
    heater_.turnOff(now);
    bed_.turnOff(now);
    wifi_.disconnect();
    enterLocked(State::PreInit, now);
}

void FirmwareModel::pressButton() {
    std::lock_guard<std::mutex> lock(m_);
    const double now = clock_.now();
    advanceLocked(now);
    // The button starts only a queued job; in any other state it does nothing.
    if (state_ == State::JobQueued)
        startJobLocked(now);
}

void FirmwareModel::setAutoStart(bool on) {
    std::lock_guard<std::mutex> lock(m_);
    // The model catches up under the old setting first. Turning auto-start on for a job queued
    // long ago starts that job on the next catch-up, stamped since_ + kAutoStartDelay.
    advanceLocked(clock_.now());
    autoStart_ = on;
}

void FirmwareModel::runOutOfFilament() {
    std::lock_guard<std::mutex> lock(m_);
    const double now = clock_.now();
    advanceLocked(now);
    filamentLoaded_ = false;
    // Only a building job stops, with its build time banked; in any other state, including Paused,
    // only the filament flag changes.
    if (state_ == State::Building) {
        job_->built += now - job_->resumedAt;
        enterLocked(State::FilamentOut, now);
    } else {
        reportLocked(now);
    }
}

void FirmwareModel::setFilamentLoaded(bool loaded) {
    std::lock_guard<std::mutex> lock(m_);
    const double now = clock_.now();
    advanceLocked(now);
    filamentLoaded_ = loaded;
    reportLocked(now);
}

void FirmwareModel::setBuildPlatePresent(bool present) {
    std::lock_guard<std::mutex> lock(m_);
    const double now = clock_.now();
    advanceLocked(now);
    buildPlatePresent_ = present;
    reportLocked(now);
}

void FirmwareModel::failNextLoad(int code) {
    std::lock_guard<std::mutex> lock(m_);
    // Any code other than the heat timeout arms a feed failure; only the next beginLoadLocked uses
    // it.
    failLoadNext_ = code == kLoadHeatTimeout ? kLoadHeatTimeout : kLoadFeedTimeout;
}

void FirmwareModel::failNextUnload() {
    std::lock_guard<std::mutex> lock(m_);
    failUnloadNext_ = true;
}

void FirmwareModel::setNetworks(std::vector<StandInPrinter::Network> networks) {
    std::lock_guard<std::mutex> lock(m_);
    wifi_.setNetworks(std::move(networks));
}

void FirmwareModel::setStoreReachable(bool reachable) {
    std::lock_guard<std::mutex> lock(m_);
    storeReachable_ = reachable;
}

void FirmwareModel::setStoreConnected(std::optional<bool> connected) {
    std::lock_guard<std::mutex> lock(m_);
    storeConnected_ = connected;
}

void FirmwareModel::setReportsMuted(bool muted) {
    std::lock_guard<std::mutex> lock(m_);
    reportsMuted_ = muted;
}

void FirmwareModel::setPushesReports(bool pushes) {
    std::lock_guard<std::mutex> lock(m_);
    pushesReports_ = pushes;
}

bool FirmwareModel::pushesReports() {
    std::lock_guard<std::mutex> lock(m_);
    return pushesReports_;
}

// Puts a job in place as if uploaded and verified, and runs the model forward as though it had
// been printing for elapsed seconds. Refused outside Idle, during an upload, or when the text does
// not fit a 32-bit size.
bool FirmwareModel::startBuilding(std::string gcode, const std::string& jobId, double elapsed) {
    std::lock_guard<std::mutex> lock(m_);
    const double now = clock_.now();
    advanceLocked(now);
    if (state_ != State::Idle || jobReader_.receiving() || gcode.size() > UINT32_MAX)
        return false;
    // A non-finite elapsed becomes 0 and a negative one is clamped to 0.
    elapsed = std::isfinite(elapsed) ? std::max(elapsed, 0.0) : 0.0;
    const auto size = static_cast<uint32_t>(gcode.size());
    // The host's checksum starts from 0, not from Adler-32's usual 1.
    const auto adler = static_cast<uint32_t>(
        adler32(0, reinterpret_cast<const Bytef*>(gcode.data()), static_cast<uInt>(gcode.size())));
    lastJob_ = {};
    lastJob_.started = lastJob_.complete = lastJob_.checksumOk = lastJob_.accepted = true;
    lastJob_.size = size;
    lastJob_.adler32 = lastJob_.computed = adler;
    lastJob_.received = size;
    lastJob_.jobId = jobId;
    error_ = 0;
    job_ = Job{};
    job_->id = jobId;
    job_->file = "job" + std::to_string(++jobsReceived_) + ".gcode";
    job_->size = size;
    job_->data = std::move(gcode);
    const size_t sentBefore = outbox_.size();
    // JobQueued is set directly, so no report is queued for it, and startJobLocked moves straight
    // on to JobPrep.
    state_ = State::JobQueued;
    since_ = now;
    startJobLocked(now);
    // The printer was switched on long enough before to have been printing all that while.
    clock_.advanceTo(now + elapsed);
    // Prep, homing, heating and building run through their phases up to the new time. With elapsed
    // 0 the job is only just in JobPrep.
    advanceLocked(now + elapsed);
    // Only messages queued during this call are dropped; anything queued before it is kept.
    outbox_.erase(outbox_.begin() + static_cast<std::ptrdiff_t>(sentBefore), outbox_.end());
    return true;
}

void FirmwareModel::setPrintSpeed(double factor) {
    std::lock_guard<std::mutex> lock(m_);
    // A non-finite or non-positive factor is ignored and the old speed stays.
    if (std::isfinite(factor) && factor > 0)
        printSpeed_ = factor;
}

double FirmwareModel::printSpeed() {
    std::lock_guard<std::mutex> lock(m_);
    return printSpeed_;
}

// Only settings are saved; state, job, heater and error are not.
FirmwareModel::Persistent FirmwareModel::persistent() {
    std::lock_guard<std::mutex> lock(m_);
    Persistent p;
    p.wifi = wifi_.stored();
    p.networks = wifi_.networks();
    p.filamentLoaded = filamentLoaded_;
    p.storeReachable = storeReachable_;
    p.storeConnected = storeConnected_;
    p.autoStart = autoStart_;
    p.reportsMuted = reportsMuted_;
    p.pushesReports = pushesReports_;
    p.printSpeed = printSpeed_;
    p.firmwareVersion = firmwareVersion_;
    return p;
}

void FirmwareModel::restore(const Persistent& saved) {
    // Nothing is advanced or reported; the restored values take effect at the next event or query.
    std::lock_guard<std::mutex> lock(m_);
    wifi_.restore(saved.wifi);
    wifi_.setNetworks(saved.networks);
    filamentLoaded_ = saved.filamentLoaded;
    storeReachable_ = saved.storeReachable;
    storeConnected_ = saved.storeConnected;
    autoStart_ = saved.autoStart;
    reportsMuted_ = saved.reportsMuted;
    pushesReports_ = saved.pushesReports;
    printSpeed_ = saved.printSpeed;
    firmwareVersion_ = saved.firmwareVersion;
}

// --- queries -------------------------------------------------------------------------------------------

FirmwareModel::State FirmwareModel::state() {
    // Queries catch the model up first, so the answer includes every transition due by now.
    std::lock_guard<std::mutex> lock(m_);
    advanceLocked(clock_.now());
    return state_;
}

int FirmwareModel::error() {
    std::lock_guard<std::mutex> lock(m_);
    advanceLocked(clock_.now());
    return error_;
}

bool FirmwareModel::filamentLoaded() {
    std::lock_guard<std::mutex> lock(m_);
    advanceLocked(clock_.now());
    return filamentLoaded_;
}

double FirmwareModel::temperature() {
    std::lock_guard<std::mutex> lock(m_);
    const double now = clock_.now();
    advanceLocked(now);
    return heater_.temperature(now);
}

int FirmwareModel::progress() {
    std::lock_guard<std::mutex> lock(m_);
    advanceLocked(clock_.now());
    return job_ ? job_->progress : 0;
}

bool FirmwareModel::wifiConnected() {
    // Unlike the queries above, no catch-up is done here.
    std::lock_guard<std::mutex> lock(m_);
    return wifi_.connected();
}

bool FirmwareModel::networkTasksEnabled() {
    std::lock_guard<std::mutex> lock(m_);
    return networkTasks_;
}

StandInPrinter::JobRecord FirmwareModel::lastJob() {
    std::lock_guard<std::mutex> lock(m_);
    advanceLocked(clock_.now());
    return lastJob_;
}

std::string FirmwareModel::statusReport() {
    std::lock_guard<std::mutex> lock(m_);
    const double now = clock_.now();
    advanceLocked(now);
    return reportAtLocked(now).json();
}

} // namespace korvosim

// The stand-in printer's firmware: its state machine, job, filament, heater, servos, Wi-Fi and storage.
#pragma once

#include "korvosim/StandInPrinter.h"
#include "printer/BuildRun.h"
#include "printer/HeaterModel.h"
#include "printer/JobChannelReader.h"
#include "printer/SdCardModel.h"
#include "printer/ServoAxis.h"
#include "printer/StandInClock.h"
#include "printer/WifiClientModel.h"

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace korvosim {

class JsonWriter;
class StatusReport;

// Thread-safe: every public operation takes the model's lock and first brings the model up to the
// clock's present, processing each timed change at the simulated moment it fell due (so a late tick
// still produces every state in order, timed as it should have been). What the printer sends is
// queued in an outbox that its owner empties and puts on the bus, in order, from one thread.
class FirmwareModel {
public:
    enum class State {
        PreInit,
        InitMech,
        Idle,
        FileRx,
        JobQueued,
        JobPrep,
        HomingInit,
        HomingHeating,
        HomingXY,
        HomingZRough,
        HomingZFine,
        HomingComplete,
        Building,
        ExecPauseCmd,
        Paused,
        Unpaused,
        LoadHeating,
        LoadExtruding,
        UnloadHeating,
        UnloadRetracting,
        FilamentOut,
    };
    // Without the firmware's prefix, which status reports add.
    static const char* stateName(State state);

    // Status error codes the firmware reports.
    static constexpr int kBusy = 2; // an upload arrived while a job was running
    static constexpr int kAlreadyLoaded = 6;
    static constexpr int kLoadHeatTimeout = 8;
    static constexpr int kLoadFeedTimeout = 9;
    static constexpr int kUploadStalled = 10; // the host stopped sending in the middle of a job
    static constexpr int kAlreadyUnloaded = 11;
    static constexpr int kChecksumMismatch = 12;
    static constexpr int kUnloadTimeout = 13;

    // What the printer sends: on 0x81 an envelope text (framed by the sender), on 0x83 a bare object.
    struct Outgoing {
        uint8_t endpoint;
        std::string text;
        bool answer = false; // a status report that answers a "status" request
    };
    // What a command leaves the printer to do after its reply went out.
    enum class Power { None, EnterDfu, Reset };
    struct Reply {
        std::string data;   // the reply's "data" member
        double delay = 0.0; // simulated seconds until the reply is sent
        Power power = Power::None;
    };
    // What survives a reset: configuration stored in flash and the printer's surroundings.
    struct Persistent {
        WifiClientModel::Stored wifi;
        std::vector<StandInPrinter::Network> networks;
        bool filamentLoaded = true;
        bool storeReachable = true;
        std::optional<bool> storeConnected;
        bool autoStart = false;
        bool reportsMuted = false;
        bool pushesReports = true;
        double printSpeed = 1.0;
        std::string firmwareVersion = "1.4.0"; // what the last flash installed
    };

    explicit FirmwareModel(StandInClock& clock);
    ~FirmwareModel();
    FirmwareModel(const FirmwareModel&) = delete;
    FirmwareModel& operator=(const FirmwareModel&) = delete;

    // The identity (CPU id, serial, MAC, IP host part) derives from the port.
    void setPort(uint8_t port);

    // The reply to a request's "data"; nothing when it is not a command of the firmware's catalogue.
    std::optional<Reply> command(const std::string& requestData);
    void receiveJobBytes(const uint8_t* data, size_t length);
    void advance();
    // Simulated moment of the next timed change (nothing when the model waits for the host).
    std::optional<double> nextDue();
    std::vector<Outgoing> takeOutbox();

    void bootFromCold();
    void pressButton();
    void setAutoStart(bool on);
    void runOutOfFilament();
    void setFilamentLoaded(bool loaded);
    void setBuildPlatePresent(bool present);
    void failNextLoad(int code);
    void failNextUnload();
    void setNetworks(std::vector<StandInPrinter::Network> networks);
    void setStoreReachable(bool reachable);
    void setStoreConnected(std::optional<bool> connected);
    void setReportsMuted(bool muted);
    void setPushesReports(bool pushes);
    bool pushesReports();
    // An idle printer takes the job as if the host had uploaded it and the button had been pressed
    // `elapsed` simulated seconds ago: the clock moves on by that much, the job goes through its states
    // to that moment, and what it would have sent meanwhile is dropped (that time is made up). False
    // when the printer is not idle. Files of 4 GiB or more are not taken (nor are they over USB).
    bool startBuilding(std::string gcode, const std::string& jobId, double elapsed);
    void setPrintSpeed(double factor);
    double printSpeed();
    void pushDebug(const std::string& text);
    void pushServoTrace(const StandInPrinter::TracePoint& sample);
    Persistent persistent();
    void restore(const Persistent& saved);

    State state();
    int error();
    bool filamentLoaded();
    double temperature();
    int progress();
    bool wifiConnected();
    bool networkTasksEnabled();
    StandInPrinter::JobRecord lastJob();
    std::string statusReport();

private:
    friend class FirmwareCommands;

    struct Job {
        std::string id;
        std::string file;
        uint32_t size = 0;
        std::string data;                // the file, until the build takes it
        std::unique_ptr<BuildRun> run;   // from the start of the build
        std::optional<double> startedAt; // the button press
        double built = 0.0;              // simulated build seconds before the last resume
        double resumedAt = 0.0;
        int progress = 0;
    };

    void advanceLocked(double now);
    std::optional<double> phaseDueLocked() const;
    std::optional<double> servoDueLocked() const;
    std::optional<double> stallDueLocked() const;
    void stallLocked(double at);
    void processPhaseLocked(double at);
    void advanceServosLocked(double at);
    void enterLocked(State state, double at);
    void reportLocked(double at, bool answer = false);
    StatusReport reportAtLocked(double at) const;
    void sendEventLocked(const std::string& name, const char* argsKey,
                         const std::function<void(JsonWriter&)>& writeValue);
    void sendTraceLocked(const ServoAxis::Sample& sample);

    // Operations that commands and job-channel messages share.
    unsigned char beginLoadLocked(double at);
    unsigned char beginUnloadLocked(double at);
    void pauseLocked(double at);
    void abortLocked(double at);
    void startJobLocked(double at);
    void handleJobItemLocked(JobChannelReader::Item& item, double at);
    void buildLocked(double at);
    bool storeConnectedLocked() const;
    bool jobStateLocked() const;

    StandInClock& clock_;
    mutable std::mutex m_;

    uint8_t port_ = 0;
    std::string cpuId_;
    std::string serial_;

    State state_ = State::Idle;
    double since_ = 0.0;
    double idleSince_ = 0.0;
    int error_ = 0;
    bool filamentLoaded_ = true;
    bool buildPlatePresent_ = true;
    int failLoadNext_ = 0;
    int failLoad_ = 0;
    bool failUnloadNext_ = false;
    bool failUnload_ = false;
    bool autoStart_ = false;
    bool reportsMuted_ = false;
    bool pushesReports_ = true; // false: status reports only answer "status" requests
    std::string firmwareVersion_ = "1.4.0";

    std::optional<Job> job_;
    // A job stopped by a filament run-out that loading resumes (into PAUSED).
    bool jobHeld_ = false;
    unsigned jobsReceived_ = 0;
    JobChannelReader jobReader_;
    StandInPrinter::JobRecord lastJob_;
    double lastDataAt_ = 0.0;
    bool uploadRefused_ = false;

    HeaterModel heater_;
    HeaterModel bed_;
    double printSpeed_ = 1.0;
    std::array<ServoAxis, 4> servos_;
    WifiClientModel wifi_;
    SdCardModel sdCard_;
    std::array<bool, 3> gpioOutputs_{};
    std::array<int, 2> hbridgeDuty_{};
    std::array<std::pair<short, short>, 3> leds_{};
    bool gcodeRelative_ = false; // G91 in effect
    bool networkTasks_ = true;
    bool storeReachable_ = true;
    std::optional<bool> storeConnected_;

    int eventId_ = 0;
    std::vector<Outgoing> outbox_;
};

} // namespace korvosim

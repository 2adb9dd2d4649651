// One DC servo axis of the stand-in printer: configuration, moves that take simulated time, trace samples.
#pragma once

#include "korvo/KorvoFirmwareTypes.h"

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

namespace korvosim {

// Positions are in millimetres on the host's side ("client" units) and in encoder counts natively; the
// configuration's resolution converts. A move travels at constant speed and then settles briefly, so a
// host that polls the position sees it change and then stand still. Every operation takes the simulated
// moment (`at`); callers pass non-decreasing times and call advance() before asking about a later moment.
// Not thread-safe.
class ServoAxis {
public:
    // A trace sample, field for field what the firmware's trace event carries.
    struct Sample {
        int16_t servoName;
        int16_t servoState; // 0 idle, 1 travelling, 2 settling
        int32_t intCnt;
        int32_t posCmd;
        int32_t pos;
        int16_t pwm;
        int32_t padoutDist;
    };

    // Travel speed in mm per simulated second at a move's speed factor of 1.
    static constexpr double kBaseSpeed = 4.0;

    explicit ServoAxis(servo_dc_name_t name);

    servo_dc_name_t name() const { return name_; }
    const char* label() const;

    const servo_dc_client_config_t& config() const { return config_; }
    void setConfig(const servo_dc_client_config_t& config);
    static servo_dc_move_config_t defaultMove();

    // Move types: 1 relative by "distance" (mm), 2 absolute to "target" in counts, 3 absolute to "target"
    // in mm. A move with "start_sync" waits for startSync().
    servo_move_call_result_t move(double at, const servo_dc_move_config_t& move);
    void startSync(double at);
    // The way G-code moves: after whatever the axis is doing or has queued, absolute in mm.
    void enqueue(double at, double to, double speed);
    // A move is travelling, settling or waiting for its start signal.
    bool active(double at) const;
    // Stops where it is.
    bool putIdle(double at);
    servo_dc_move_dir_t direction(double at) const;
    double position(double at) const;
    int32_t positionNative(double at) const;
    // Redefines the current position (no motion); ignored while a move is active.
    void setPosition(double at, double mm);
    double target() const { return target_; }
    int32_t toNative(double mm) const;
    double toClient(int32_t native) const;
    void setBacklash(int16_t counts) { backlash_ = counts; }

    // 0 applied, 1 invalid, 2 nothing to modify (no move in progress).
    unsigned char modify(double at, const servo_dc_move_modifier_data_t& data, bool validate);
    bool validate(const servo_dc_move_modifier_data_t& data) const;

    void enableTrace(bool on);
    bool tracing() const { return config_.trace != 0; }
    servo_dc_move_metrics_t metrics() const { return metrics_; }

    // Finishes a move that has ended by `at` and returns the trace samples due by then, in order.
    std::vector<Sample> advance(double at);
    // The next moment advance() has something to do.
    std::optional<double> nextEventAt() const;
    // When the last move in progress or queued has settled (nothing when none is under way).
    std::optional<double> settlesAt() const;

private:
    struct Move {
        double start = 0.0;
        double from = 0.0;
        double to = 0.0;
        double speed = 1.0; // mm per simulated second
        bool armed = false; // waiting for the start signal
        double travelEnd() const;
        double end() const;
    };

    double positionOf(const Move& move, double at) const;
    Sample sampleAt(double at) const;
    void begin(double at, double to, double speed, bool armed);

    servo_dc_name_t name_;
    servo_dc_client_config_t config_{};
    double minMm_;
    double maxMm_;
    double rest_ = 0.0; // position when no move is active
    double target_ = 0.0;
    int16_t backlash_ = 0;
    std::optional<Move> move_;
    std::vector<std::pair<double, double>> queued_; // targets and speeds waiting for the current move
    double nextSample_ = 0.0;
    servo_dc_move_metrics_t metrics_{};
};

} // namespace korvosim

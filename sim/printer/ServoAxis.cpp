// Kinematics and tracing of one stand-in servo axis.
#include "printer/ServoAxis.h"

#include <algorithm>
#include <cmath>

namespace korvosim {

namespace {
constexpr double kSettle = 0.4;       // simulated seconds of settling after the travel
constexpr double kTracePeriod = 0.25; // simulated seconds between trace samples
constexpr double kLag = 0.02;         // how far the measured position trails the commanded one, seconds
} // namespace

// An armed move has not started, so its travel ends at its start. Otherwise the travel time is
// distance over speed: from 0 to 10 mm at 4 mm/s gives 2.5 s, and end() adds 0.4 s of settling to
// make 2.9 s.
double ServoAxis::Move::travelEnd() const {
    return armed ? start : start + std::abs(to - from) / speed;
}

double ServoAxis::Move::end() const {
    return travelEnd() + kSettle;
}

ServoAxis::ServoAxis(servo_dc_name_t name) : name_(name) {
    config_.interrupt_frequency = 10000;
    config_.gains = {1.8f, 0.05f, 0.3f, 0.0f, 0.9f, 0.1f};
    config_.pwm_cap = 3580;
    config_.pwm_cap_time = 200;
    config_.units = 1;
    config_.pos_res_eu_per_mm = name == SERVO_DC_EXTRUDER ? 95.0f : 80.0f;
    config_.vel_res_mm_per_sec = 0.01f;
    config_.speed_max = name == SERVO_DC_Z ? 12.0f : 60.0f;
    config_.accel_max = 500.0f;
    config_.move_dist_min_static = 4;
    config_.move_dist_min_dynamic = 2;
    config_.trace = 0;
    switch (name) {
    case SERVO_DC_X:
    case SERVO_DC_Y:
        minMm_ = 0.0;
        maxMm_ = 220.0;
        break;
    case SERVO_DC_Z:
        minMm_ = -10.0;
        maxMm_ = 190.0;
        break;
    default: // the extruder feeds filament without end stops
        minMm_ = -1.0e6;
        maxMm_ = 1.0e6;
        break;
    }
}

const char* ServoAxis::label() const {
    switch (name_) {
    case SERVO_DC_X:
        return "x";
    case SERVO_DC_Y:
        return "y";
    case SERVO_DC_Z:
        return "z";
    case SERVO_DC_EXTRUDER:
        return "extruder";
    }
    return "?";
}

// The check is written as !(x > 0) so that it also catches NaN, which compares false against
// everything.
void ServoAxis::setConfig(const servo_dc_client_config_t& config) {
    config_ = config;
    // A zero resolution would make every conversion divide by zero; the firmware keeps its last one.
    if (!(config_.pos_res_eu_per_mm > 0.0f))
        config_.pos_res_eu_per_mm = name_ == SERVO_DC_EXTRUDER ? 95.0f : 80.0f;
}

servo_dc_move_config_t ServoAxis::defaultMove() {
    servo_dc_move_config_t move{};
    move.move_type = 1;
    move.speed_f = 1.0f;
    move.accel_f = 1.0f;
    move.decel_f = 1.0f;
    move.max_cycles = 600000;
    move.slave_ratio = 1.0f;
    return move;
}

// Position moves linearly over the travel. For example, start 1 s, from 0 to 10 mm at 4 mm/s gives
// travelEnd 3.5 s, so at 2 s the position is 10 × 1 / 2.5 = 4 mm. Reaching the last line requires
// start < at < travelEnd, so the divisor is never zero.
double ServoAxis::positionOf(const Move& move, double at) const {
    if (move.armed || at <= move.start)
        return move.from;
    if (at >= move.travelEnd())
        return move.to;
    return move.from + (move.to - move.from) * (at - move.start) / (move.travelEnd() - move.start);
}

// The move starts from the interpolated position at `at`, so retargeting mid-travel causes no
// jump. Resetting nextSample_ makes tracing restart with this move.
void ServoAxis::begin(double at, double to, double speed, bool armed) {
    Move m;
    m.start = at;
    m.from = position(at);
    m.to = std::clamp(to, minMm_, maxMm_); // an end stop stops the axis short of an impossible target
    m.speed = speed;
    m.armed = armed;
    move_ = m;
    target_ = m.to;
    nextSample_ = at;
}

// A move is refused while anything is active, including queued G-code moves. The speed is
// kBaseSpeed times speed_f, capped by speed_max with a floor of 0.1. For example, speed_f 20 gives
// 80 mm/s, capped to 60. A NaN distance or target fails the isfinite check.
servo_move_call_result_t ServoAxis::move(double at, const servo_dc_move_config_t& move) {
    if (active(at))
        return SERVO_MOVE_CALL_BUSY;
    double to = 0.0;
    switch (move.move_type) {
    case 1:
        to = position(at) + move.distance;
        break;
    case 2:
        to = toClient(static_cast<int32_t>(move.target));
        break;
    case 3:
        to = move.target;
        break;
    default:
        return SERVO_MOVE_CALL_INVALID;
    }
    if (!std::isfinite(to))
        return SERVO_MOVE_CALL_INVALID;
    const double factor = move.speed_f > 0.0f ? move.speed_f : 1.0;
    const double speed = std::min(kBaseSpeed * factor, std::max(0.1, static_cast<double>(config_.speed_max)));
    begin(at, to, speed, move.start_sync);
    return SERVO_MOVE_CALL_OK;
}

// Only an armed move reacts. Its travel is timed from the signal and not from when it was
// submitted.
void ServoAxis::startSync(double at) {
    if (move_ && move_->armed) {
        move_->armed = false;
        move_->start = at;
        nextSample_ = at;
    }
}

// A queued target is stored unclamped; begin() clamps it once the move starts. target_ shows the
// clamped value right away.
void ServoAxis::enqueue(double at, double to, double speed) {
    speed = std::clamp(speed, 0.1, std::max(0.1, static_cast<double>(config_.speed_max)));
    if (active(at)) {
        queued_.emplace_back(to, speed);
        target_ = std::clamp(to, minMm_, maxMm_);
    } else
        begin(at, to, speed, false);
}

// An axis counts as active while armed, while travelling or settling, or while it still has queued
// moves.
bool ServoAxis::active(double at) const {
    return (move_ && (move_->armed || at < move_->end())) || !queued_.empty();
}

// The axis freezes at its interpolated position and the queue is dropped. Metrics are not updated
// for the move that was cut short.
bool ServoAxis::putIdle(double at) {
    rest_ = position(at);
    move_.reset();
    queued_.clear();
    return true;
}

// The direction reads NONE while settling, while armed and for a zero-length move, not only when
// idle.
servo_dc_move_dir_t ServoAxis::direction(double at) const {
    if (!move_ || move_->armed || at >= move_->travelEnd() || move_->to == move_->from)
        return SERVO_DC_MOVE_DIR_NONE;
    return move_->to > move_->from ? SERVO_DC_MOVE_DIR_POSITIVE : SERVO_DC_MOVE_DIR_NEGATIVE;
}

double ServoAxis::position(double at) const {
    return move_ ? positionOf(*move_, at) : rest_;
}

int32_t ServoAxis::positionNative(double at) const {
    return toNative(position(at));
}

void ServoAxis::setPosition(double at, double mm) {
    if (active(at) || !std::isfinite(mm))
        return;
    move_.reset();
    rest_ = mm;
    target_ = mm;
}

// Counts are rounded and then clamped to the int32 range before the cast, so a huge millimetre
// value saturates instead of overflowing. For example, 1.5 mm at 80 counts per mm gives 120.
int32_t ServoAxis::toNative(double mm) const {
    const double counts = std::round(mm * config_.pos_res_eu_per_mm);
    return static_cast<int32_t>(std::clamp(counts, -2147483648.0, 2147483647.0));
}

double ServoAxis::toClient(int32_t native) const {
    return native / static_cast<double>(config_.pos_res_eu_per_mm);
}

// An absolute retarget (type 0) must stay within the axis limits. Because NaN fails isfinite, a
// NaN position or velocity is rejected.
bool ServoAxis::validate(const servo_dc_move_modifier_data_t& data) const {
    if (data.servo_name != name_ || data.type < 0 || data.type > 1)
        return false;
    if (data.type == 0 && (!std::isfinite(data.pos) || data.pos < minMm_ || data.pos > maxMm_))
        return false;
    return std::isfinite(data.vel) && data.vel >= 0.0f;
}

// Only a travelling move can be modified; settling, armed or inactive data returns 2. A velocity
// of 0 keeps the current speed. Because begin() restarts timing at `at`, the travel time recorded
// in metrics counts from the modification.
unsigned char ServoAxis::modify(double at, const servo_dc_move_modifier_data_t& data, bool validateFirst) {
    if (validateFirst && !validate(data))
        return 1;
    if (!move_ || move_->armed || at >= move_->travelEnd() || !data.active)
        return 2;
    const double speed = data.vel > 0.0f ? std::min<double>(data.vel, config_.speed_max) : move_->speed;
    // Type 0 retargets, type 1 changes only the speed; either way the rest of the travel starts now.
    const double to = data.type == 0 ? data.pos : move_->to;
    begin(at, to, speed, false);
    return 0;
}

void ServoAxis::enableTrace(bool on) {
    config_.trace = on ? 1 : 0;
}

// For example, 0.25 s after the start with interrupt_frequency 10000, intCnt is 2500. pos trails
// posCmd by kLag, never going back before the start. While travelling at 4 mm/s the drive is 400 +
// 240 = 640, capped by pwm_cap.
ServoAxis::Sample ServoAxis::sampleAt(double at) const {
    Sample s{};
    s.servoName = static_cast<int16_t>(name_);
    if (!move_)
        return s;
    const Move& m = *move_;
    const bool travelling = at < m.travelEnd();
    const bool moving = at < m.end();
    s.servoState = static_cast<int16_t>(travelling ? 1 : moving ? 2 : 0);
    s.intCnt = static_cast<int32_t>(std::max(0.0, at - m.start) * config_.interrupt_frequency);
    s.posCmd = toNative(positionOf(m, at));
    s.pos = toNative(positionOf(m, std::max(m.start, at - kLag)));
    const double drive = travelling ? 400.0 + m.speed * 60.0 : moving ? 80.0 : 0.0;
    s.pwm = static_cast<int16_t>(std::min<double>(drive, std::max(0, config_.pwm_cap)));
    s.padoutDist = std::abs(toNative(m.to) - s.pos);
    return s;
}

// Samples fall every kTracePeriod from the move's start, strictly before its end and not past
// `at`. Then one closing sample is taken at the end. A queued move begins at the old end, not at
// `at`, and the recursion handles every queued leg that also finishes by `at`.
std::vector<ServoAxis::Sample> ServoAxis::advance(double at) {
    std::vector<Sample> samples;
    if (!move_ || move_->armed)
        return samples;
    const double end = move_->end();
    if (tracing()) {
        while (nextSample_ < end && nextSample_ <= at) {
            samples.push_back(sampleAt(nextSample_));
            nextSample_ += kTracePeriod;
        }
    }
    if (at >= end) {
        if (tracing())
            samples.push_back(sampleAt(end)); // the closing sample shows the axis at rest
        // Welford's running statistics over the travel times, in milliseconds.
        const double x = (move_->travelEnd() - move_->start) * 1000.0;
        metrics_.n += 1;
        const double delta = x - metrics_.mean;
        metrics_.mean = static_cast<float>(metrics_.mean + delta / metrics_.n);
        metrics_.M2 = static_cast<float>(metrics_.M2 + delta * (x - metrics_.mean));
        rest_ = move_->to;
        move_.reset();
        if (!queued_.empty()) {
            const auto [to, speed] = queued_.front();
            queued_.erase(queued_.begin());
            begin(end, to, speed, false);
            std::vector<Sample> more = advance(at);
            samples.insert(samples.end(), more.begin(), more.end());
        }
    }
    return samples;
}

// While tracing, the next sample can come before the end, so callers wake at the earlier of the
// two.
std::optional<double> ServoAxis::nextEventAt() const {
    if (!move_ || move_->armed)
        return std::nullopt;
    const double end = move_->end();
    return tracing() ? std::min(end, nextSample_) : end;
}

} // namespace korvosim

namespace korvosim {

// Each queued leg adds its travel time and kSettle after the current move's end. Each next leg is
// measured from the clamped target of the one before.
std::optional<double> ServoAxis::settlesAt() const {
    if (!move_ || move_->armed)
        return std::nullopt;
    double end = move_->end();
    double from = move_->to;
    for (const auto& [to, speed] : queued_) {
        end += std::abs(to - from) / speed + kSettle;
        from = std::clamp(to, minMm_, maxMm_);
    }
    return end;
}

} // namespace korvosim

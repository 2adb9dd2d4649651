// Thermal model of the stand-in printer's extruder.
#include "printer/HeaterModel.h"

#include <algorithm>
#include <cmath>

namespace korvosim {

namespace {
// Time constants (simulated seconds): a small hot end heats in a minute or two and cools more slowly.
constexpr double kHeatingTau = 20.0;
constexpr double kCoolingTau = 90.0;
// Within this of the target the controller counts as settled.
constexpr double kGuardband = 5.0;
constexpr std::array<float, 4> kDefaultParams = {12.5f, 0.8f, 40.0f, 260.0f}; // kp, ki, kd, max temperature
} // namespace

HeaterModel::HeaterModel() : HeaterModel(kHeatingTau, kCoolingTau) {}

HeaterModel::HeaterModel(double heatingTau, double coolingTau)
    : params_(kDefaultParams), heatingTau_(heatingTau), coolingTau_(coolingTau) {}

double HeaterModel::temperature(double at) const {
    const double elapsed = std::max(0.0, at - anchorTime_);
    const double goal = on_ ? target_ : kAmbient;
    const double tau = on_ && target_ > anchorTemperature_ ? heatingTau_ : coolingTau_;
    return goal + (anchorTemperature_ - goal) * std::exp(-elapsed / tau);
}

void HeaterModel::anchor(double at) {
    anchorTemperature_ = temperature(at);
    anchorTime_ = at;
}

void HeaterModel::turnOn(double at) {
    anchor(at);
    on_ = true;
}

void HeaterModel::turnOff(double at) {
    anchor(at);
    on_ = false;
}

void HeaterModel::setTarget(double at, double celsius) {
    anchor(at);
    target_ = std::clamp(celsius, 0.0, static_cast<double>(params_[HEATER_PARAM_MAX_TEMP]));
}

void HeaterModel::heatTo(double at, double celsius) {
    setTarget(at, celsius);
    on_ = true;
}

std::optional<double> HeaterModel::reachesTargetAt(double at, double band) const {
    if (!on_)
        return std::nullopt;
    const double now = temperature(at);
    if (std::abs(now - target_) <= band)
        return at;
    const double tau = target_ > anchorTemperature_ ? heatingTau_ : coolingTau_;
    // From the anchor: |T0 - target| * exp(-t / tau) = band.
    const double fromAnchor = tau * std::log(std::abs(anchorTemperature_ - target_) / band);
    return std::max(at, anchorTime_ + fromAnchor);
}

heater_state_t HeaterModel::state(double at) const {
    if (!on_)
        return HEATER_STATE_OFF;
    return std::abs(temperature(at) - target_) <= kGuardband ? HEATER_STATE_AT_TEMP : HEATER_STATE_HEATING;
}

heater_guardband_t HeaterModel::guardband(double at) const {
    return state(at) == HEATER_STATE_AT_TEMP ? HEATER_GUARDBAND_INSIDE : HEATER_GUARDBAND_OUTSIDE;
}

double HeaterModel::duty(double at) const {
    if (!on_)
        return 0.0;
    // Holding a temperature costs drive in proportion to the loss to ambient; closing a gap costs more.
    const double now = temperature(at);
    const double hold = (target_ - kAmbient) * 0.15;
    const double gap = (target_ - now) * params_[HEATER_PARAM_KP] * 0.1;
    return std::clamp(hold + gap, 0.0, 100.0);
}

short HeaterModel::setParam(int index, float value) {
    if (index < 0 || index >= static_cast<int>(params_.size()))
        return -1;
    params_[static_cast<size_t>(index)] = value;
    return 0;
}

std::optional<float> HeaterModel::param(int index) const {
    if (index < 0 || index >= static_cast<int>(params_.size()))
        return std::nullopt;
    return params_[static_cast<size_t>(index)];
}

void HeaterModel::paramDefaults() {
    params_ = kDefaultParams;
}

short HeaterModel::setVar(double at, int index, float value) {
    if (index != HEATER_VAR_TARGET_TEMP)
        return -1; // the measured temperature and the drive are the controller's, not the host's
    setTarget(at, value);
    return 0;
}

std::optional<float> HeaterModel::var(double at, int index) const {
    switch (index) {
    case HEATER_VAR_TARGET_TEMP:
        return static_cast<float>(target_);
    case HEATER_VAR_CURRENT_TEMP:
        return static_cast<float>(temperature(at));
    case HEATER_VAR_DUTY:
        return static_cast<float>(duty(at));
    default:
        return std::nullopt;
    }
}

void HeaterModel::varDefaults(double at) {
    setTarget(at, 0.0);
}

} // namespace korvosim

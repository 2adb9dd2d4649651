// The extruder heater of the stand-in printer: temperature over simulated time, parameters and variables.
#pragma once

#include "korvo/KorvoFirmwareTypes.h"

#include <array>
#include <optional>

namespace korvosim {

// First-order thermal model: switched on, the temperature approaches the target exponentially; off, it
// falls back to ambient the same way, more slowly. The temperature is computed from the last change, so
// it needs no ticking and is exact at any simulated moment. Every operation takes that moment (`at`,
// simulated seconds); callers pass non-decreasing times. Not thread-safe.
class HeaterModel {
public:
    static constexpr double kAmbient = 23.0;

    // A small hot end's time constants; a bed, heavier, takes others.
    HeaterModel();
    HeaterModel(double heatingTau, double coolingTau);

    double temperature(double at) const;
    bool isOn() const { return on_; }
    double target() const { return target_; }

    void turnOn(double at);
    void turnOff(double at);
    // Target clamped to the maximum-temperature parameter.
    void setTarget(double at, double celsius);
    // Target and switch on in one.
    void heatTo(double at, double celsius);
    // When the temperature comes within `band` of the target: `at` if it already is, nothing when the
    // heater is off.
    std::optional<double> reachesTargetAt(double at, double band) const;

    heater_state_t state(double at) const;
    heater_guardband_t guardband(double at) const;
    heater_fault_t fault() const { return HEATER_FAULT_NONE; }
    // Drive in percent, as the controller would command it now.
    double duty(double at) const;

    // Firmware status codes: 0 done, -1 unknown index or read-only variable.
    short setParam(int index, float value);
    std::optional<float> param(int index) const;
    void paramDefaults();
    short setVar(double at, int index, float value);
    std::optional<float> var(double at, int index) const;
    void varDefaults(double at);

private:
    void anchor(double at);

    double anchorTemperature_ = kAmbient;
    double anchorTime_ = 0.0;
    bool on_ = false;
    double target_ = 0.0;
    std::array<float, 4> params_{};
    double heatingTau_;
    double coolingTau_;
};

} // namespace korvosim

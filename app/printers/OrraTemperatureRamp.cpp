// Temperature bar moves of the filament assistants.
#include "printers/OrraTemperatureRamp.h"

#include <cmath>

std::optional<OrraTemperatureRamp::Move> OrraTemperatureRamp::heatingBegan(double celsius) {
    // A first reading already above the ramp's top needs no ramp; the readings move the bar from
    // there.
    if (celsius > kRampTop)
        return std::nullopt;
    // Bar reset to 0 and moved to 10600 over 106000 ms: one degree per second.
    return Move{true, int(std::lround(kRampTop * 100)), kRampMsec};
}

std::optional<OrraTemperatureRamp::Move> OrraTemperatureRamp::reading(double celsius, int pollMsec) {
    // The negated test also rejects a NaN reading.
    if (!(celsius > kRampTop))
        return std::nullopt;
    // The move lasts 10% longer than the poll: with 1000 ms polls it takes 1100 ms, so the next
    // reading arrives before the bar stops.
    return Move{false, int(std::lround(celsius * 100)), int(std::lround(pollMsec * 1.1))};
}

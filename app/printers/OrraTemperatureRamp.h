// Where the filament assistants' temperature bar goes next, from the printer's heating state and readings.
#pragma once

#include <optional>

// The printer's readings below 106 °C are too coarse to be worth showing, so heating opens with a steady
// ramp from 0 to 106 °C instead; readings above it move the bar, a little slower than they arrive, so
// the bar glides from one to the next without stopping.
class OrraTemperatureRamp {
public:
    static constexpr double kRampTop = 106.0;
    static constexpr int kRampMsec = 106000;

    // Bar values are hundredths of a degree.
    struct Move {
        bool fromZero = false; // set the bar to 0 before moving
        int target = 0;
        int msec = 0;
    };

    // Heating has just begun (the state came from another one) with this reading.
    static std::optional<Move> heatingBegan(double celsius);
    // A new reading while the printer polls every pollMsec.
    static std::optional<Move> reading(double celsius, int pollMsec);
};

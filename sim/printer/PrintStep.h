// One line of a print job as the stand-in printer carries it out.
#pragma once

#include <cstdint>

namespace korvosim {

struct PrintStep {
    enum class Kind {
        Pass,         // takes no time: a comment, a mode, a line the printer does not understand
        Move,         // G0 to G3: the time its speed profile takes
        Wait,         // a dwell, a home, the moves flushed: a fixed time
        HotendTarget, // sets the nozzle heater's target (`value`, 0 switches it off) and goes on
        HotendWait,   // the same (`value` < 0: keeps the target), then waits until it is reached
        BedTarget,
        BedWait,
    };
    Kind kind = Kind::Pass;
    double seconds = 0.0; // a heater wait's is known only once the printer gets to it
    uint64_t end = 0;     // file offset just past the line
    double value = -1.0;
    bool coolingToo = false; // a heater wait that also waits for the heater to cool down to its target
};

} // namespace korvosim

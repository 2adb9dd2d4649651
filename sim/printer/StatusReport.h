// The status report the stand-in printer sends on the job channel.
#pragma once

#include <string>

namespace korvosim {

// Every member the host reads is always present, so a report alone tells the whole state.
class StatusReport {
public:
    std::string modelName;
    std::string cpuId;
    std::string firmwareName;
    std::string firmwareVersion;
    int acceptVersion = 0;
    std::string state; // as sent, with the firmware's prefix
    std::string buildPlate;
    std::string filament;
    double extruderTemperature = 0.0;
    std::string jobId;
    int progress = 0;
    std::string file;
    long long timeElapsed = 0;
    long long timeBoot = 0;
    long long timeIdle = 0;
    int error = 0;

    std::string json() const;
};

} // namespace korvosim

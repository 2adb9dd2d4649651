// Writes the traffic trace of the simulated bus, one line per transfer.
// Each line is flushed at once so a crashing test still leaves its traffic behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <string>

namespace korvosim {

// Not thread-safe: the bus calls it under its mutex.
class TraceWriter {
public:
    TraceWriter() = default;
    ~TraceWriter();
    TraceWriter(const TraceWriter&) = delete;
    TraceWriter& operator=(const TraceWriter&) = delete;

    // Appends to path from now on; empty path stops tracing. False if the file cannot be opened.
    bool open(const std::string& path);
    void close();
    bool active() const { return file_ != nullptr; }

    void write(double seconds, const std::string& place, bool out, uint8_t endpoint, const uint8_t* data, size_t size);

    // "<seconds, 6 decimals> <place> <OUT|IN> <0xNN> <lowercase hex>", the place being a root port's
    // number or the sysfs form of a place behind hubs; an empty transfer ends after the endpoint.
    static std::string formatLine(double seconds, const std::string& place, bool out, uint8_t endpoint,
                                  const uint8_t* data, size_t size);

private:
    std::FILE* file_ = nullptr;
};

} // namespace korvosim

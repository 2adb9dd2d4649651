// Traffic trace file of the simulated bus.
#include "usb/TraceWriter.h"

#include <cerrno>
#include <cstring>

namespace korvosim {

TraceWriter::~TraceWriter() {
    close();
}

bool TraceWriter::open(const std::string& path) {
    // Closing first means a failed or empty-path open still leaves tracing off instead of writing
    // to the previous file.
    close();
    if (path.empty())
        return true;
    // Mode "a" appends, so lines from earlier runs on the same path are kept.
    file_ = std::fopen(path.c_str(), "a");
    if (!file_) {
        std::fprintf(stderr, "korvosim: cannot open trace file %s: %s\n", path.c_str(), std::strerror(errno));
        return false;
    }
    return true;
}

void TraceWriter::close() {
    if (file_)
        std::fclose(file_);
    file_ = nullptr;
}

void TraceWriter::write(double seconds, const std::string& place, bool out, uint8_t endpoint, const uint8_t* data,
                        size_t size) {
    if (!file_)
        return;
    const std::string line = formatLine(seconds, place, out, endpoint, data, size);
    std::fwrite(line.data(), 1, line.size(), file_);
    // Flushing per line means nothing buffered is lost if the process dies.
    std::fflush(file_);
}

std::string TraceWriter::formatLine(double seconds, const std::string& place, bool out, uint8_t endpoint,
                                    const uint8_t* data, size_t size) {
    char head[96];
    // The head is cut off at 95 characters if the place text is very long.
    std::snprintf(head, sizeof head, "%.6f %s %s 0x%02x", seconds, place.c_str(), out ? "OUT" : "IN",
                  static_cast<unsigned>(endpoint));
    std::string line = head;
    // An empty transfer gets no trailing space, so its line ends right after the endpoint.
    if (size > 0) {
        static const char digits[] = "0123456789abcdef";
        line.reserve(line.size() + 2 + 2 * size);
        line += ' ';
        for (size_t i = 0; i < size; ++i) {
            // High nibble first: byte 0xA7 becomes "a7".
            line += digits[data[i] >> 4];
            line += digits[data[i] & 0x0f];
        }
    }
    line += '\n';
    return line;
}

} // namespace korvosim

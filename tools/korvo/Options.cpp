// Reading the shared options.
#include "Options.h"

#include <cmath>
#include <cstdlib>

std::optional<double> Options::parseTimeout(const std::string& text, std::string& why) {
    const char* start = text.c_str();
    char* end = nullptr;
    const double value = std::strtod(start, &end);
    // strtod also reads "nan", "inf" and hexadecimal; only plain decimal seconds are meant here.
    const bool plain = !text.empty() && text.find_first_not_of("0123456789.eE+-") == std::string::npos;
    if (!plain || end == start || *end != '\0' || std::isnan(value)) {
        why = "\"" + text + "\" is not a number of seconds";
        return std::nullopt;
    }
    if (value <= 0) {
        why = "must be more than 0 seconds";
        return std::nullopt;
    }
    // Huge values (1e400 reads as infinity) mean "wait as long as it takes".
    return std::isfinite(value) ? value : kLongestWait;
}

// Compact JSON output for what the stand-in printer sends: replies, status reports and events (yajl).
#pragma once

#include <yajl/yajl_gen.h>
#include <yajl/yajl_tree.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace korvosim {

// The firmware writes numbers only: booleans as 0 or 1, and text as the array of its bytes ending in 0,
// never as JSON strings or literals. Strings appear only in the job channel's reports.
class JsonWriter {
public:
    JsonWriter();
    ~JsonWriter();
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    JsonWriter& key(const char* name);
    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& integer(long long value);
    // `digits` significant digits: 9 reproduce any float, 17 any double.
    JsonWriter& real(double value, int digits);
    // A number written with a fixed count of decimals (temperatures in reports).
    JsonWriter& fixed(double value, int decimals);
    JsonWriter& string(const std::string& value);
    // The bytes of `value` and a terminating 0.
    JsonWriter& text(const std::string& value);
    // Exactly `size` bytes, as 0..255 or, for the firmware's signed text fields, as -128..127.
    JsonWriter& bytes(const void* data, size_t size, bool signedBytes = false);
    // A value taken from a parsed request, numbers kept as they were written.
    JsonWriter& copy(yajl_val value);

    std::string str() const;

private:
    yajl_gen gen_;
};

} // namespace korvosim

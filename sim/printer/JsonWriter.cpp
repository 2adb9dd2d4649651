// yajl generator wrapper of the stand-in printer.
#include "printer/JsonWriter.h"

#include <cmath>
#include <cstdio>
#include <cstring>

namespace korvosim {

// The generator uses yajl's default allocator and options, which give compact output. Copying is
// deleted, so only the destructor frees it.
JsonWriter::JsonWriter() : gen_(yajl_gen_alloc(nullptr)) {}

JsonWriter::~JsonWriter() {
    yajl_gen_free(gen_);
}

JsonWriter& JsonWriter::key(const char* name) {
    yajl_gen_string(gen_, reinterpret_cast<const unsigned char*>(name), std::strlen(name));
    return *this;
}

JsonWriter& JsonWriter::beginObject() {
    yajl_gen_map_open(gen_);
    return *this;
}

JsonWriter& JsonWriter::endObject() {
    yajl_gen_map_close(gen_);
    return *this;
}

JsonWriter& JsonWriter::beginArray() {
    yajl_gen_array_open(gen_);
    return *this;
}

JsonWriter& JsonWriter::endArray() {
    yajl_gen_array_close(gen_);
    return *this;
}

JsonWriter& JsonWriter::integer(long long value) {
    yajl_gen_integer(gen_, value);
    return *this;
}

// Uses %g with the given significant digits. For example, 0.1f widened to double prints as
// 0.100000001 at 9 digits. NaN and infinities are written as 0.
JsonWriter& JsonWriter::real(double value, int digits) {
    if (!std::isfinite(value))
        value = 0.0; // JSON has no infinities; the firmware would never report one anyway
    char buffer[40];
    const int n = std::snprintf(buffer, sizeof buffer, "%.*g", digits, value);
    yajl_gen_number(gen_, buffer, static_cast<size_t>(n));
    return *this;
}

// Uses %f with a fixed number of decimals. For example, 215.456 with 1 decimal is written as
// 215.5.
JsonWriter& JsonWriter::fixed(double value, int decimals) {
    if (!std::isfinite(value))
        value = 0.0;
    char buffer[64];
    const int n = std::snprintf(buffer, sizeof buffer, "%.*f", decimals, value);
    yajl_gen_number(gen_, buffer, static_cast<size_t>(n));
    return *this;
}

// The length is passed explicitly, so embedded NUL bytes are kept, unlike in key().
JsonWriter& JsonWriter::string(const std::string& value) {
    yajl_gen_string(gen_, reinterpret_cast<const unsigned char*>(value.data()), value.size());
    return *this;
}

// For example, "ab" is written as [97,98,0]. Bytes are treated as unsigned, 0 to 255.
JsonWriter& JsonWriter::text(const std::string& value) {
    yajl_gen_array_open(gen_);
    for (char c : value)
        yajl_gen_integer(gen_, static_cast<uint8_t>(c));
    yajl_gen_integer(gen_, 0);
    yajl_gen_array_close(gen_);
    return *this;
}

JsonWriter& JsonWriter::bytes(const void* data, size_t size, bool signedBytes) {
    const auto* p = static_cast<const uint8_t*>(data);
    yajl_gen_array_open(gen_);
    for (size_t i = 0; i < size; ++i)
        yajl_gen_integer(gen_, signedBytes ? static_cast<int8_t>(p[i]) : p[i]);
    yajl_gen_array_close(gen_);
    return *this;
}

// Rebuilds a parsed value recursively; numbers keep their original text, and anything
// unrecognised, including a null pointer, becomes null.
JsonWriter& JsonWriter::copy(yajl_val value) {
    if (YAJL_IS_STRING(value)) {
        string(YAJL_GET_STRING(value));
    } else if (YAJL_IS_NUMBER(value)) {
        const char* raw = YAJL_GET_NUMBER(value);
        yajl_gen_number(gen_, raw, std::strlen(raw));
    } else if (YAJL_IS_TRUE(value) || YAJL_IS_FALSE(value)) {
        // YAJL_IS_TRUE yields 1 or 0, so one call covers both literals.
        yajl_gen_bool(gen_, YAJL_IS_TRUE(value));
    } else if (YAJL_IS_ARRAY(value)) {
        beginArray();
        for (size_t i = 0; i < value->u.array.len; ++i)
            copy(value->u.array.values[i]);
        endArray();
    } else if (YAJL_IS_OBJECT(value)) {
        beginObject();
        for (size_t i = 0; i < value->u.object.len; ++i) {
            key(value->u.object.keys[i]);
            copy(value->u.object.values[i]);
        }
        endObject();
    } else {
        yajl_gen_null(gen_);
    }
    return *this;
}

// The buffer is not cleared, so each call returns the whole output so far.
std::string JsonWriter::str() const {
    const unsigned char* buffer = nullptr;
    size_t length = 0;
    yajl_gen_get_buf(gen_, &buffer, &length);
    return std::string(reinterpret_cast<const char*>(buffer), length);
}

} // namespace korvosim

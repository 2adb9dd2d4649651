// Compact JSON documents through yajl's generator.
#include "JsonWriter.h"

#include <cmath>
#include <cstdio>

namespace {

// Length of the well-formed UTF-8 sequence at text[at], or 0 when the bytes there are not one
// (stray continuation bytes, overlong forms, surrogates, code points past U+10FFFF, cut-off ends).
size_t sequenceLength(const std::string& text, size_t at) {
    const auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    const unsigned char lead = byte(at);
    if (lead < 0x80)
        return 1;
    size_t length;
    unsigned char low = 0x80, high = 0xBF; // allowed range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0)
            low = 0xA0;
        if (lead == 0xED)
            high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0)
            low = 0x90;
        if (lead == 0xF4)
            high = 0x8F;
    } else {
        return 0;
    }
    if (at + length > text.size() || byte(at + 1) < low || byte(at + 1) > high)
        return 0;
    for (size_t i = 2; i < length; ++i)
        if ((byte(at + i) & 0xC0) != 0x80)
            return 0;
    return length;
}

// File names, G-code and network names come from users and printers as bytes; a JSON document must
// be UTF-8, so each byte that does not belong to a well-formed character becomes U+FFFD.
std::string validUtf8(const std::string& text) {
    std::string result;
    result.reserve(text.size());
    for (size_t at = 0; at < text.size();) {
        const size_t length = sequenceLength(text, at);
        if (length == 0) {
            result += "\xEF\xBF\xBD";
            ++at;
        } else {
            result.append(text, at, length);
            at += length;
        }
    }
    return result;
}

} // namespace

JsonWriter::JsonWriter() : gen_(yajl_gen_alloc(nullptr)) {
    yajl_gen_config(gen_, yajl_gen_beautify, 0);
    // A second line of defence: yajl refuses what slipped through rather than writing it raw.
    yajl_gen_config(gen_, yajl_gen_validate_utf8, 1);
}

JsonWriter::~JsonWriter() {
    yajl_gen_free(gen_);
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

JsonWriter& JsonWriter::key(const std::string& name) {
    return value(name);
}

JsonWriter& JsonWriter::value(const std::string& text) {
    const std::string valid = validUtf8(text);
    yajl_gen_string(gen_, reinterpret_cast<const unsigned char*>(valid.data()), valid.size());
    return *this;
}

JsonWriter& JsonWriter::value(const char* text) {
    return value(std::string(text));
}

JsonWriter& JsonWriter::value(int64_t number) {
    yajl_gen_integer(gen_, static_cast<long long>(number));
    return *this;
}

JsonWriter& JsonWriter::value(double number) {
    if (!std::isfinite(number))
        return null();
    // yajl's own %.17g turns a reported 215.3 into 215.30000000000001.
    char text[32];
    const int length = std::snprintf(text, sizeof text, "%.15g", number);
    yajl_gen_number(gen_, text, static_cast<size_t>(length));
    return *this;
}

JsonWriter& JsonWriter::value(bool flag) {
    yajl_gen_bool(gen_, flag ? 1 : 0);
    return *this;
}

JsonWriter& JsonWriter::null() {
    yajl_gen_null(gen_);
    return *this;
}

std::string JsonWriter::text() const {
    const unsigned char* buffer = nullptr;
    size_t length = 0;
    yajl_gen_get_buf(gen_, &buffer, &length);
    return std::string(reinterpret_cast<const char*>(buffer), length);
}

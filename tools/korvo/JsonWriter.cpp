// Compact JSON documents through yajl's generator.
#include "JsonWriter.h"

#include <cmath>
#include <cstdio>

JsonWriter::JsonWriter() : gen_(yajl_gen_alloc(nullptr)) {
    // Printer texts are not guaranteed to be UTF-8; yajl escapes control characters either way, and
    // a name with a stray byte is better shown than refused.
    yajl_gen_config(gen_, yajl_gen_beautify, 0);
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
    yajl_gen_string(gen_, reinterpret_cast<const unsigned char*>(text.data()), text.size());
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

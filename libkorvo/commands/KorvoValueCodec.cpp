// Coding of the scalar, text and buffer values of firmware commands.
#include "korvo/KorvoValueCodec.h"

#include "transport/KorvoJsonValue.h"

#include <cmath>
#include <cstring>

namespace {

void integer(yajl_gen generator, long long value) { yajl_gen_integer(generator, value); }

// Only JSON numbers pass, so read_number rejects strings, booleans and null.
yajl_val number(yajl_val value) { return YAJL_IS_NUMBER(value) ? value : nullptr; }

// An array whose elements are all numbers; anything else is not the value a reader asked for.
yajl_val number_array(yajl_val value) {
    if (!YAJL_IS_ARRAY(value))
        return nullptr;
    // An empty array passes this check.
    for (size_t i = 0; i < value->u.array.len; ++i) {
        if (!YAJL_IS_NUMBER(value->u.array.values[i]))
            return nullptr;
    }
    return value;
}

// The () zeroes every element, and the array deleter pairs with new[].
template <class T> std::shared_ptr<T> new_buffer(size_t count) {
    return std::shared_ptr<T>(new T[count](), std::default_delete<T[]>());
}

// A rejected value returns false and leaves buffer unchanged; an empty array sets buffer to null.
template <class T, class Convert> bool read_buffer(yajl_val value, std::shared_ptr<T>& buffer, Convert convert) {
    yajl_val array = number_array(value);
    if (!array)
        return false;
    const size_t count = array->u.array.len;
    std::shared_ptr<T> elements = count ? new_buffer<T>(count) : nullptr;
    for (size_t i = 0; i < count; ++i)
        elements.get()[i] = convert(array->u.array.values[i]);
    buffer = std::move(elements);
    return true;
}

// target is assigned only when value is a number, so a failed read leaves it as it was.
template <class T, class Convert> bool read_number(yajl_val value, T& target, Convert convert) {
    if (!number(value))
        return false;
    target = convert(value);
    return true;
}

// Keeps the low 8 bits: 300 gives 44 and -1 gives 255.
uint8_t low_byte(yajl_val value) { return static_cast<uint8_t>(korvo_json::integer(value)); }

} // namespace

void KorvoValueCodec::key(yajl_gen generator, const std::string& key) { string(generator, key); }

void KorvoValueCodec::string(yajl_gen generator, const std::string& value) {
    yajl_gen_string(generator, reinterpret_cast<const unsigned char*>(value.data()), value.size());
}

void KorvoValueCodec::begin_object(yajl_gen generator) { yajl_gen_map_open(generator); }

void KorvoValueCodec::end_object(yajl_gen generator) { yajl_gen_map_close(generator); }

// bool is sent as the integer 1 or 0, not as a JSON boolean.
void KorvoValueCodec::write(yajl_gen generator, bool value) { integer(generator, value ? 1 : 0); }
void KorvoValueCodec::write(yajl_gen generator, uint8_t value) { integer(generator, value); }
void KorvoValueCodec::write(yajl_gen generator, int16_t value) { integer(generator, value); }
void KorvoValueCodec::write(yajl_gen generator, uint16_t value) { integer(generator, value); }
void KorvoValueCodec::write(yajl_gen generator, int32_t value) { integer(generator, value); }
void KorvoValueCodec::write(yajl_gen generator, uint32_t value) { integer(generator, value); }
// Widening to double sends floats through the same finiteness check.
void KorvoValueCodec::write(yajl_gen generator, float value) { write(generator, static_cast<double>(value)); }

void KorvoValueCodec::write(yajl_gen generator, double value) {
    // yajl refuses NaN and infinities and then writes nothing, which would leave a key without a value
    // and an envelope the firmware cannot parse.
    if (std::isfinite(value))
        yajl_gen_double(generator, value);
    else
        integer(generator, 0);
}

// The terminating zero is sent too, each byte as a signed value: "Hi" gives [72,105,0], a null
// pointer gives [0], and a byte 0xE9 gives -23.
void KorvoValueCodec::write(yajl_gen generator, const std::shared_ptr<char>& text) {
    const char* bytes = text ? text.get() : "";
    const size_t length = std::strlen(bytes) + 1;
    yajl_gen_array_open(generator);
    for (size_t i = 0; i < length; ++i)
        integer(generator, static_cast<int8_t>(static_cast<uint8_t>(bytes[i])));
    yajl_gen_array_close(generator);
}

void KorvoValueCodec::write(yajl_gen generator, const std::shared_ptr<float>& buffer) {
    yajl_gen_array_open(generator);
    // Only the first float goes out, or 0 when the buffer is null.
    write(generator, buffer ? *buffer : 0.0f);
    yajl_gen_array_close(generator);
}

void KorvoValueCodec::write(yajl_gen generator, const std::shared_ptr<unsigned char>& buffer) {
    yajl_gen_array_open(generator);
    // Only the first byte goes out, or 0 when the buffer is null.
    write(generator, static_cast<uint8_t>(buffer ? *buffer : 0));
    yajl_gen_array_close(generator);
}

bool KorvoValueCodec::read(yajl_val value, bool& target) {
    // Any nonzero integer reads as true, so 2 gives true.
    return read_number(value, target, [](yajl_val v) { return korvo_json::integer(v) != 0; });
}

bool KorvoValueCodec::read(yajl_val value, uint8_t& target) { return read_number(value, target, low_byte); }

bool KorvoValueCodec::read(yajl_val value, int16_t& target) {
    // The value wraps through uint16_t: 65535 gives -1 and 70000 gives 4464.
    return read_number(value, target,
                       [](yajl_val v) { return static_cast<int16_t>(static_cast<uint16_t>(korvo_json::integer(v))); });
}

bool KorvoValueCodec::read(yajl_val value, uint16_t& target) {
    return read_number(value, target, [](yajl_val v) { return static_cast<uint16_t>(korvo_json::integer(v)); });
}

bool KorvoValueCodec::read(yajl_val value, int32_t& target) {
    // The value wraps through uint32_t, so 4294967295 gives -1.
    return read_number(value, target,
                       [](yajl_val v) { return static_cast<int32_t>(static_cast<uint32_t>(korvo_json::integer(v))); });
}

bool KorvoValueCodec::read(yajl_val value, uint32_t& target) {
    return read_number(value, target, [](yajl_val v) { return static_cast<uint32_t>(korvo_json::integer(v)); });
}

bool KorvoValueCodec::read(yajl_val value, float& target) {
    return read_number(value, target, [](yajl_val v) { return static_cast<float>(korvo_json::floating(v)); });
}

bool KorvoValueCodec::read(yajl_val value, double& target) {
    return read_number(value, target, korvo_json::floating);
}

bool KorvoValueCodec::read(yajl_val value, std::shared_ptr<char>& text) {
    yajl_val array = number_array(value);
    if (!array)
        return false;
    // Callers read the buffer as a C string; a firmware that leaves the 0 off must not make them run
    // past its end.
    const size_t count = array->u.array.len;
    // [72,105] is unterminated, so it gets a 3-byte buffer whose zeroed last byte ends the text.
    // [72,105,0] is used as is. An empty array gives a 1-byte buffer holding an empty string.
    const bool terminated = count > 0 && low_byte(array->u.array.values[count - 1]) == 0;
    std::shared_ptr<char> bytes = new_buffer<char>(terminated ? count : count + 1);
    for (size_t i = 0; i < count; ++i)
        bytes.get()[i] = static_cast<char>(low_byte(array->u.array.values[i]));
    text = std::move(bytes);
    return true;
}

bool KorvoValueCodec::read(yajl_val value, std::shared_ptr<float>& buffer) {
    return read_buffer(value, buffer, [](yajl_val v) { return static_cast<float>(korvo_json::floating(v)); });
}

bool KorvoValueCodec::read(yajl_val value, std::shared_ptr<unsigned char>& buffer) {
    // Each element keeps only its low byte, as with uint8_t values.
    return read_buffer(value, buffer, low_byte);
}

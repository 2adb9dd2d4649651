// The JSON form of every value that crosses a firmware command: arguments written, results read.
#pragma once

#include "korvo/KorvoExport.h"
#include "korvo/KorvoJson.h"

#include <cstdint>
#include <memory>
#include <string>
#include <type_traits>

// Writers append one JSON value to the generator; never the literals true, false or null, which the
// firmware's parser does not take. Readers return false and leave the target untouched when the value
// is missing (null node) or of the wrong JSON type, so a target keeps its zero value.
//
// Record writers and readers exist for every record of korvo/KorvoFirmwareTypes.h, by value (an object)
// and through shared_ptr (an array of one object made from the first record).
class KORVO_EXPORT KorvoValueCodec {
public:
    static void key(yajl_gen generator, const std::string& key);
    static void string(yajl_gen generator, const std::string& value);
    static void begin_object(yajl_gen generator);
    static void end_object(yajl_gen generator);

    static void write(yajl_gen generator, bool value); // 0 or 1
    static void write(yajl_gen generator, uint8_t value);
    static void write(yajl_gen generator, int16_t value);
    static void write(yajl_gen generator, uint16_t value);
    static void write(yajl_gen generator, int32_t value);
    static void write(yajl_gen generator, uint32_t value);
    // Widened to double first, so the number is the float's exact value.
    static void write(yajl_gen generator, float value);
    static void write(yajl_gen generator, double value);
    // Zero-terminated text: one signed byte per element, the terminating 0 included. A null pointer is
    // the empty text.
    static void write(yajl_gen generator, const std::shared_ptr<char>& text);
    // Only the first element of these buffers travels, as an array of one; a null buffer sends 0.
    static void write(yajl_gen generator, const std::shared_ptr<float>& buffer);
    static void write(yajl_gen generator, const std::shared_ptr<unsigned char>& buffer);

    template <class Record> static void write_record(yajl_gen generator, const Record& record);
    // A null pointer sends an all-zero record: the firmware expects the array to hold one object.
    template <class Record> static void write_record_buffer(yajl_gen generator, const std::shared_ptr<Record>& buffer);

    // Integers are truncated to the target's width; bool is true for any nonzero integer; floats take
    // the number's floating value.
    static bool read(yajl_val value, bool& target);
    static bool read(yajl_val value, uint8_t& target);
    static bool read(yajl_val value, int16_t& target);
    static bool read(yajl_val value, uint16_t& target);
    static bool read(yajl_val value, int32_t& target);
    static bool read(yajl_val value, uint32_t& target);
    static bool read(yajl_val value, float& target);
    static bool read(yajl_val value, double& target);
    // A text always comes back zero-terminated: a 0 is appended when the array does not end in one.
    static bool read(yajl_val value, std::shared_ptr<char>& text);
    // One element per array element; an empty array gives a null buffer.
    static bool read(yajl_val value, std::shared_ptr<float>& buffer);
    static bool read(yajl_val value, std::shared_ptr<unsigned char>& buffer);

    // Fields whose key is missing or of the wrong type keep their value.
    template <class Record> static bool read_record(yajl_val value, Record& record);
    // One record per array element; an empty array gives a null buffer.
    template <class Record> static bool read_record_buffer(yajl_val value, std::shared_ptr<Record>& buffer);

    // The coding of any argument or result type: enumerations as 32-bit integers, class types as
    // records, shared_ptr to a class type as a record buffer, everything else by the overloads above.
    template <class T> static void write_value(yajl_gen generator, const T& value) {
        if constexpr (std::is_enum_v<T>)
            write(generator, static_cast<int32_t>(value));
        else if constexpr (IsRecordBuffer<T>::value)
            write_record_buffer(generator, value);
        else if constexpr (std::is_class_v<T> && !IsSharedPtr<T>::value)
            write_record(generator, value);
        else
            write(generator, value);
    }
    template <class T> static bool read_value(yajl_val value, T& target) {
        if constexpr (std::is_enum_v<T>) {
            int32_t number = 0;
            if (!read(value, number))
                return false;
            target = static_cast<T>(number);
            return true;
        } else if constexpr (IsRecordBuffer<T>::value) {
            return read_record_buffer(value, target);
        } else if constexpr (std::is_class_v<T> && !IsSharedPtr<T>::value) {
            return read_record(value, target);
        } else {
            return read(value, target);
        }
    }

private:
    template <class T> struct IsSharedPtr : std::false_type {};
    template <class T> struct IsSharedPtr<std::shared_ptr<T>> : std::true_type {};
    template <class T> struct IsRecordBuffer : std::false_type {};
    template <class T> struct IsRecordBuffer<std::shared_ptr<T>> : std::is_class<T> {};
};

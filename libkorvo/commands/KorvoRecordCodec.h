// The JSON codec of one firmware record, driven by a table of its fields.
#pragma once

#include "korvo/KorvoFirmwareTypes.h"
#include "korvo/KorvoValueCodec.h"
#include "transport/KorvoJsonValue.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <type_traits>
#include <vector>

// Every record with a table; groups nested in other records are records too. Expands X(record) once
// per record, for the declarations and instantiations that need one line each.
#define KORVO_FIRMWARE_RECORDS(X)                                                                              \
    X(ip_config_t)                                                                                             \
    X(wifi_ifc_config_t)                                                                                       \
    X(wifi_hdw_config_t)                                                                                       \
    X(wifi_config_t)                                                                                           \
    X(wifi_status_t)                                                                                           \
    X(wifi_client_connect_t)                                                                                   \
    X(wifi_scan_network_t)                                                                                     \
    X(servo_dc_gains_t)                                                                                        \
    X(servo_dc_client_config_t)                                                                                \
    X(servo_dc_move_config_t)                                                                                  \
    X(servo_dc_move_modifier_data_t)                                                                           \
    X(servo_dc_move_metrics_t)                                                                                 \
    X(storage_info_t)                                                                                          \
    X(read_byte_return_t)                                                                                      \
    X(write_byte_return_t)

// A record is written as an object whose keys follow the table's order; reading looks each key up and
// leaves a field alone when its key is missing or holds the wrong JSON type.
template <class Record> class KorvoRecordCodec {
public:
    struct Field {
        const char* key;
        std::function<void(yajl_gen, const Record&)> write;
        std::function<void(yajl_val, Record&)> read;
    };

    KorvoRecordCodec(std::initializer_list<Field> fields) : fields_(fields) {}

    // The record's table; each record's is defined in KorvoRecordCodec.cpp.
    static const KorvoRecordCodec& table();

    void write(yajl_gen generator, const Record& record) const {
        KorvoValueCodec::begin_object(generator);
        for (const Field& field : fields_) {
            KorvoValueCodec::key(generator, field.key);
            field.write(generator, record);
        }
        KorvoValueCodec::end_object(generator);
    }

    bool read(yajl_val object, Record& record) const {
        if (!YAJL_IS_OBJECT(object))
            return false;
        for (const Field& field : fields_) {
            if (yajl_val value = korvo_json::member(object, field.key, yajl_t_any))
                field.read(value, record);
        }
        return true;
    }

    // A field coded by its member's type: numbers, bool, enumerations, and byte arrays (char or uint8_t)
    // written element by element as 0 to 255.
    template <auto Member> static Field field(const char* key) {
        return {key, [](yajl_gen g, const Record& r) { put(g, r.*Member, false); },
                [](yajl_val v, Record& r) { take(v, r.*Member); }};
    }
    // A text array whose bytes the firmware takes as signed: 0xE9 is written -23.
    template <auto Member> static Field signed_text(const char* key) {
        return {key, [](yajl_gen g, const Record& r) { put(g, r.*Member, true); },
                [](yajl_val v, Record& r) { take(v, r.*Member); }};
    }
    // A nested record coded by its own table.
    template <auto Member> static Field group(const char* key) {
        using Group = std::remove_reference_t<decltype(std::declval<Record&>().*Member)>;
        return {key, [](yajl_gen g, const Record& r) { KorvoRecordCodec<Group>::table().write(g, r.*Member); },
                [](yajl_val v, Record& r) { KorvoRecordCodec<Group>::table().read(v, r.*Member); }};
    }

private:
    template <class T> static void put(yajl_gen generator, const T& value, bool) {
        KorvoValueCodec::write_value(generator, value);
    }
    template <class Byte, size_t N> static void put(yajl_gen generator, const Byte (&bytes)[N], bool signed_bytes) {
        static_assert(sizeof(Byte) == 1, "arrays in records are byte arrays");
        yajl_gen_array_open(generator);
        for (size_t i = 0; i < N; ++i) {
            const auto byte = static_cast<uint8_t>(bytes[i]);
            yajl_gen_integer(generator, signed_bytes ? static_cast<int8_t>(byte) : byte);
        }
        yajl_gen_array_close(generator);
    }
    template <class T> static void take(yajl_val value, T& target) { KorvoValueCodec::read_value(value, target); }
    // Extra elements are ignored; missing or non-numeric ones leave their bytes as they were.
    template <class Byte, size_t N> static void take(yajl_val value, Byte (&bytes)[N]) {
        if (!YAJL_IS_ARRAY(value))
            return;
        for (size_t i = 0; i < N && i < value->u.array.len; ++i) {
            yajl_val element = value->u.array.values[i];
            if (YAJL_IS_NUMBER(element))
                bytes[i] = static_cast<Byte>(static_cast<uint8_t>(korvo_json::integer(element)));
        }
    }

    std::vector<Field> fields_;
};

#define KORVO_DECLARE_RECORD_TABLE(Record) template <> const KorvoRecordCodec<Record>& KorvoRecordCodec<Record>::table();
KORVO_FIRMWARE_RECORDS(KORVO_DECLARE_RECORD_TABLE)
#undef KORVO_DECLARE_RECORD_TABLE

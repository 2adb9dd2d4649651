// The firmware's records as JSON objects, written and read the way the printer firmware does.
#pragma once

#include "korvo/KorvoFirmwareTypes.h"
#include "printer/JsonWriter.h"

#include <yajl/yajl_tree.h>

namespace korvosim {

// Keys in the firmware's field order; fixed byte arrays always at full length. Reading leaves a field
// alone when its key is missing or holds another JSON type, so a host that sends a partial record
// changes only what it sent.
class RecordJson {
public:
    static void write(JsonWriter& out, const wifi_status_t& record);
    static void write(JsonWriter& out, const wifi_config_t& record);
    static void write(JsonWriter& out, const wifi_client_connect_t& record);
    static void write(JsonWriter& out, const wifi_scan_network_t& record);
    static void write(JsonWriter& out, const servo_dc_client_config_t& record);
    static void write(JsonWriter& out, const servo_dc_move_config_t& record);
    static void write(JsonWriter& out, const servo_dc_move_modifier_data_t& record);
    static void write(JsonWriter& out, const servo_dc_move_metrics_t& record);
    static void write(JsonWriter& out, const storage_info_t& record);
    static void write(JsonWriter& out, const read_byte_return_t& record);
    static void write(JsonWriter& out, const write_byte_return_t& record);

    // False when `object` is not a JSON object (the record is then untouched).
    static bool read(yajl_val object, wifi_config_t& record);
    static bool read(yajl_val object, wifi_client_connect_t& record);
    static bool read(yajl_val object, servo_dc_client_config_t& record);
    static bool read(yajl_val object, servo_dc_move_config_t& record);
    static bool read(yajl_val object, servo_dc_move_modifier_data_t& record);
};

} // namespace korvosim

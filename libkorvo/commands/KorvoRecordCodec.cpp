// The field table of every firmware record, and the record writers and readers built on them.
#include "commands/KorvoRecordCodec.h"

// Each table is a function-local static, built on its first call and reused after that. Entry
// order sets the order in which keys are written; reading looks keys up by name, so order does not
// matter there.
template <> const KorvoRecordCodec<ip_config_t>& KorvoRecordCodec<ip_config_t>::table() {
    using R = ip_config_t;
    // Every member goes through field, so any byte array here is written as unsigned values 0 to
    // 255.
    static const KorvoRecordCodec codec{
        field<&R::ip>("ip"),
        field<&R::subnet_mask>("subnet_mask"),
        field<&R::default_gateway>("default_gateway"),
        field<&R::dhcp_server>("dhcp_server"),
        field<&R::dns_server>("dns_server"),
        field<&R::mac_address>("mac_address"),
        field<&R::connected_ssid>("connected_ssid"),
    };
    return codec;
}

template <> const KorvoRecordCodec<wifi_ifc_config_t>& KorvoRecordCodec<wifi_ifc_config_t>::table() {
    using R = wifi_ifc_config_t;
    // The SSID and key use signed_text: a byte 0xE9 is sent as -23. Reading accepts -23 and 233
    // alike, because take keeps only the low 8 bits of each element.
    static const KorvoRecordCodec codec{
        field<&R::auto_start>("auto_start"),
        field<&R::auto_connect>("auto_connect"),
        signed_text<&R::auto_connect_ssid>("auto_connect_ssid"),
        signed_text<&R::auto_connect_key>("auto_connect_key"),
        field<&R::auto_connect_timeout>("auto_connect_timeout"),
    };
    return codec;
}

template <> const KorvoRecordCodec<wifi_hdw_config_t>& KorvoRecordCodec<wifi_hdw_config_t>::table() {
    using R = wifi_hdw_config_t;
    static const KorvoRecordCodec codec{
        field<&R::mac_address>("mac_address"),
        field<&R::patch_version>("patch_version"),
    };
    return codec;
}

template <> const KorvoRecordCodec<wifi_config_t>& KorvoRecordCodec<wifi_config_t>::table() {
    using R = wifi_config_t;
    // Each group is coded by its own record's table, which is built on first use from inside this
    // one. A group whose value is not an object leaves its whole sub-record unchanged, because the
    // group reader ignores the false that read returns.
    static const KorvoRecordCodec codec{
        group<&R::ifc_config>("ifc_config"),
        group<&R::hdw_config>("hdw_config"),
        group<&R::ip_config>("ip_config"),
    };
    return codec;
}

template <> const KorvoRecordCodec<wifi_status_t>& KorvoRecordCodec<wifi_status_t>::table() {
    using R = wifi_status_t;
    // Reuses the ip_config_t table, so the nested ip_config is keyed the same way as in
    // wifi_config_t.
    static const KorvoRecordCodec codec{
        field<&R::connected>("connected"),
        group<&R::ip_config>("ip_config"),
    };
    return codec;
}

template <> const KorvoRecordCodec<wifi_client_connect_t>& KorvoRecordCodec<wifi_client_connect_t>::table() {
    using R = wifi_client_connect_t;
    // Written like the auto_connect fields of wifi_ifc_config_t: the text goes out as signed bytes
    // and timeout through write_value.
    static const KorvoRecordCodec codec{
        signed_text<&R::ssid>("ssid"),
        signed_text<&R::key>("key"),
        field<&R::timeout>("timeout"),
    };
    return codec;
}

template <> const KorvoRecordCodec<wifi_scan_network_t>& KorvoRecordCodec<wifi_scan_network_t>::table() {
    using R = wifi_scan_network_t;
    // ssid uses field, not signed_text, so as a byte array a byte 0xE9 goes out as 233 here but as
    // -23 in wifi_client_connect_t.
    static const KorvoRecordCodec codec{
        field<&R::ssid>("ssid"),
        field<&R::encryption>("encryption"),
        field<&R::strength>("strength"),
    };
    return codec;
}

template <> const KorvoRecordCodec<servo_dc_gains_t>& KorvoRecordCodec<servo_dc_gains_t>::table() {
    using R = servo_dc_gains_t;
    // Also nested as the gains group of servo_dc_client_config_t.
    static const KorvoRecordCodec codec{
        field<&R::kp>("kp"),
        field<&R::ki>("ki"),
        field<&R::kd>("kd"),
        field<&R::ka>("ka"),
        field<&R::kv>("kv"),
        field<&R::kf>("kf"),
    };
    return codec;
}

template <> const KorvoRecordCodec<servo_dc_client_config_t>& KorvoRecordCodec<servo_dc_client_config_t>::table() {
    using R = servo_dc_client_config_t;
    static const KorvoRecordCodec codec{
        field<&R::interrupt_frequency>("interrupt_frequency"),
        group<&R::gains>("gains"),
        field<&R::pwm_cap>("pwm_cap"),
        field<&R::pwm_cap_time>("pwm_cap_time"),
        field<&R::units>("units"),
        field<&R::pos_res_eu_per_mm>("pos_res_eu_per_mm"),
        field<&R::vel_res_mm_per_sec>("vel_res_mm_per_sec"),
        field<&R::speed_max>("speed_max"),
        field<&R::accel_max>("accel_max"),
        field<&R::move_dist_min_static>("move_dist_min_static"),
        field<&R::move_dist_min_dynamic>("move_dist_min_dynamic"),
        field<&R::trace>("trace"),
    };
    return codec;
}

template <> const KorvoRecordCodec<servo_dc_move_config_t>& KorvoRecordCodec<servo_dc_move_config_t>::table() {
    using R = servo_dc_move_config_t;
    // Members that are not arrays go through KorvoValueCodec::write_value and read_value, so each
    // member's type needs an overload there.
    static const KorvoRecordCodec codec{
        field<&R::move_type>("move_type"),
        field<&R::start_sync>("start_sync"),
        field<&R::target>("target"),
        field<&R::distance>("distance"),
        field<&R::speed_f>("speed_f"),
        field<&R::accel_f>("accel_f"),
        field<&R::decel_f>("decel_f"),
        field<&R::max_cycles>("max_cycles"),
        field<&R::metric_skip>("metric_skip"),
        field<&R::speed_offset_upramp_f>("speed_offset_upramp_f"),
        field<&R::speed_offset_downramp_f>("speed_offset_downramp_f"),
        field<&R::ignore_stalls>("ignore_stalls"),
        field<&R::slaved>("slaved"),
        field<&R::slave_ratio>("slave_ratio"),
    };
    return codec;
}

template <> const KorvoRecordCodec<servo_dc_move_modifier_data_t>& KorvoRecordCodec<servo_dc_move_modifier_data_t>::table() {
    using R = servo_dc_move_modifier_data_t;
    static const KorvoRecordCodec codec{
        field<&R::servo_name>("servo_name"),
        field<&R::type>("type"),
        field<&R::pos>("pos"),
        field<&R::vel>("vel"),
        field<&R::accel>("accel"),
        field<&R::decel>("decel"),
        field<&R::validation_pos>("validation_pos"),
        field<&R::use_validation_pos>("use_validation_pos"),
        field<&R::decel_ramp_skip>("decel_ramp_skip"),
        field<&R::data>("data"),
        field<&R::active>("active"),
    };
    return codec;
}

template <> const KorvoRecordCodec<servo_dc_move_metrics_t>& KorvoRecordCodec<servo_dc_move_metrics_t>::table() {
    using R = servo_dc_move_metrics_t;
    static const KorvoRecordCodec codec{
        field<&R::n>("n"),
        field<&R::mean>("mean"),
        field<&R::M2>("M2"),
    };
    return codec;
}

template <> const KorvoRecordCodec<storage_info_t>& KorvoRecordCodec<storage_info_t>::table() {
    using R = storage_info_t;
    static const KorvoRecordCodec codec{
        field<&R::total_size>("total_size"),
        field<&R::block_count>("block_count"),
        field<&R::block_size>("block_size"),
    };
    return codec;
}

template <> const KorvoRecordCodec<read_byte_return_t>& KorvoRecordCodec<read_byte_return_t>::table() {
    using R = read_byte_return_t;
    static const KorvoRecordCodec codec{
        field<&R::byteread>("byteread"),
        field<&R::timetoread>("timetoread"),
    };
    return codec;
}

template <> const KorvoRecordCodec<write_byte_return_t>& KorvoRecordCodec<write_byte_return_t>::table() {
    using R = write_byte_return_t;
    static const KorvoRecordCodec codec{
        field<&R::success>("success"),
        field<&R::timetowrite>("timetowrite"),
    };
    return codec;
}

// Writes one JSON object through the record's table.
template <class Record> void KorvoValueCodec::write_record(yajl_gen generator, const Record& record) {
    KorvoRecordCodec<Record>::table().write(generator, record);
}

// The array holds a single record: the one the pointer points at, or a default-constructed Record
// when the pointer is null. The key therefore always has a value, and only the first record of a
// buffer is ever sent.
template <class Record>
void KorvoValueCodec::write_record_buffer(yajl_gen generator, const std::shared_ptr<Record>& buffer) {
    yajl_gen_array_open(generator);
    write_record(generator, buffer ? *buffer : Record{});
    yajl_gen_array_close(generator);
}

// Returns false only when value is not an object; keys that are missing or of the wrong type leave
// their fields as they were.
template <class Record> bool KorvoValueCodec::read_record(yajl_val value, Record& record) {
    return KorvoRecordCodec<Record>::table().read(value, record);
}

// A value that is not an array returns false and leaves buffer as it was. An empty array sets
// buffer to null and returns true. Otherwise every element becomes one record, and elements that
// are not objects stay zeroed, so [{...}, 5] gives two records, the second all zeros.
template <class Record> bool KorvoValueCodec::read_record_buffer(yajl_val value, std::shared_ptr<Record>& buffer) {
    if (!YAJL_IS_ARRAY(value))
        return false;
    const size_t count = value->u.array.len;
    if (count == 0) {
        buffer.reset();
        return true;
    }
    // The array deleter matches new[]; a plain shared_ptr<Record> would call delete on it. The ()
    // zeroes every record before it is filled.
    std::shared_ptr<Record> records(new Record[count](), std::default_delete<Record[]>());
    for (size_t i = 0; i < count; ++i)
        read_record(value->u.array.values[i], records.get()[i]);
    // buffer is replaced only after all elements have been read.
    buffer = std::move(records);
    return true;
}

// The templates are defined only in this file, so each listed record is instantiated here. A
// record added to KORVO_FIRMWARE_RECORDS also needs its table() specialization above, or linking
// fails.
#define KORVO_INSTANTIATE_RECORD(Record)                                                                       \
    template void KorvoValueCodec::write_record(yajl_gen, const Record&);                                      \
    template void KorvoValueCodec::write_record_buffer(yajl_gen, const std::shared_ptr<Record>&);              \
    template bool KorvoValueCodec::read_record(yajl_val, Record&);                                             \
    template bool KorvoValueCodec::read_record_buffer(yajl_val, std::shared_ptr<Record>&);
KORVO_FIRMWARE_RECORDS(KORVO_INSTANTIATE_RECORD)

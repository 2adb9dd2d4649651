// Field lists of the firmware records, shared by the record writer and reader.
#include "printer/RecordJson.h"
#include "printer/JsonTree.h"

#include <cstring>
#include <type_traits>

namespace korvosim {

namespace {

// One description per record drives both directions, so a key can never be written under one name
// and read under another.
template <class V> void fields(V& v, ip_config_t& r) {
    // The order of the calls here is the order of the keys in the written object. The reader looks
    // each key up by name, so for reading the order does not matter.
    v.bytes("ip", r.ip);
    v.bytes("subnet_mask", r.subnet_mask);
    v.bytes("default_gateway", r.default_gateway);
    v.bytes("dhcp_server", r.dhcp_server);
    v.bytes("dns_server", r.dns_server);
    v.bytes("mac_address", r.mac_address);
    v.bytes("connected_ssid", r.connected_ssid);
}

template <class V> void fields(V& v, wifi_ifc_config_t& r) {
    v.number("auto_start", r.auto_start);
    v.number("auto_connect", r.auto_connect);
    v.signedText("auto_connect_ssid", r.auto_connect_ssid);
    v.signedText("auto_connect_key", r.auto_connect_key);
    v.number("auto_connect_timeout", r.auto_connect_timeout);
}

template <class V> void fields(V& v, wifi_hdw_config_t& r) {
    v.bytes("mac_address", r.mac_address);
    v.bytes("patch_version", r.patch_version);
}

// The three sub-records become nested JSON objects under their keys. On reading, a sub-record is
// only filled when its key holds an object, so a missing "hdw_config" leaves that part of the
// record as it was.
template <class V> void fields(V& v, wifi_config_t& r) {
    v.group("ifc_config", r.ifc_config);
    v.group("hdw_config", r.hdw_config);
    v.group("ip_config", r.ip_config);
}

// Only the writer uses this list; RecordJson has no read overload for wifi_status_t.
template <class V> void fields(V& v, wifi_status_t& r) {
    v.number("connected", r.connected);
    v.group("ip_config", r.ip_config);
}

// ssid and key go through signedText, while the scan result's ssid goes through bytes. The two
// differ only in the flag the writer passes to JsonWriter::bytes; the reader treats both the same
// way.
template <class V> void fields(V& v, wifi_client_connect_t& r) {
    v.signedText("ssid", r.ssid);
    v.signedText("key", r.key);
    v.number("timeout", r.timeout);
}

template <class V> void fields(V& v, wifi_scan_network_t& r) {
    v.bytes("ssid", r.ssid);
    v.number("encryption", r.encryption);
    v.number("strength", r.strength);
}

template <class V> void fields(V& v, servo_dc_gains_t& r) {
    v.number("kp", r.kp);
    v.number("ki", r.ki);
    v.number("kd", r.kd);
    v.number("ka", r.ka);
    v.number("kv", r.kv);
    v.number("kf", r.kf);
}

template <class V> void fields(V& v, servo_dc_client_config_t& r) {
    v.number("interrupt_frequency", r.interrupt_frequency);
    v.group("gains", r.gains);
    v.number("pwm_cap", r.pwm_cap);
    v.number("pwm_cap_time", r.pwm_cap_time);
    v.number("units", r.units);
    v.number("pos_res_eu_per_mm", r.pos_res_eu_per_mm);
    v.number("vel_res_mm_per_sec", r.vel_res_mm_per_sec);
    v.number("speed_max", r.speed_max);
    v.number("accel_max", r.accel_max);
    v.number("move_dist_min_static", r.move_dist_min_static);
    v.number("move_dist_min_dynamic", r.move_dist_min_dynamic);
    v.number("trace", r.trace);
}

template <class V> void fields(V& v, servo_dc_move_config_t& r) {
    v.number("move_type", r.move_type);
    v.number("start_sync", r.start_sync);
    v.number("target", r.target);
    v.number("distance", r.distance);
    v.number("speed_f", r.speed_f);
    v.number("accel_f", r.accel_f);
    v.number("decel_f", r.decel_f);
    v.number("max_cycles", r.max_cycles);
    v.number("metric_skip", r.metric_skip);
    v.number("speed_offset_upramp_f", r.speed_offset_upramp_f);
    v.number("speed_offset_downramp_f", r.speed_offset_downramp_f);
    v.number("ignore_stalls", r.ignore_stalls);
    v.number("slaved", r.slaved);
    v.number("slave_ratio", r.slave_ratio);
}

template <class V> void fields(V& v, servo_dc_move_modifier_data_t& r) {
    v.number("servo_name", r.servo_name);
    v.number("type", r.type);
    v.number("pos", r.pos);
    v.number("vel", r.vel);
    v.number("accel", r.accel);
    v.number("decel", r.decel);
    v.number("validation_pos", r.validation_pos);
    v.number("use_validation_pos", r.use_validation_pos);
    v.number("decel_ramp_skip", r.decel_ramp_skip);
    v.number("data", r.data);
    v.number("active", r.active);
}

// n, mean and M2 are the running statistics ServoAxis::advance keeps over its travel times.
template <class V> void fields(V& v, servo_dc_move_metrics_t& r) {
    v.number("n", r.n);
    v.number("mean", r.mean);
    v.number("M2", r.M2);
}

template <class V> void fields(V& v, storage_info_t& r) {
    v.number("total_size", r.total_size);
    v.number("block_count", r.block_count);
    v.number("block_size", r.block_size);
}

template <class V> void fields(V& v, read_byte_return_t& r) {
    v.number("byteread", r.byteread);
    v.number("timetoread", r.timetoread);
}

template <class V> void fields(V& v, write_byte_return_t& r) {
    v.number("success", r.success);
    v.number("timetowrite", r.timetowrite);
}

class Writer {
public:
    explicit Writer(JsonWriter& out) : out_(out) {}

    // bool is written as 0 or 1, so a reader of either type gets the same value back. float passes
    // 9 and double passes 17, which are the max_digits10 of each type. Every other type, including
    // enums and chars, is widened to long long before it is written.
    template <class T> void number(const char* key, T& value) {
        out_.key(key);
        if constexpr (std::is_same_v<T, bool>)
            out_.integer(value ? 1 : 0);
        else if constexpr (std::is_same_v<T, float>)
            out_.real(value, 9);
        else if constexpr (std::is_same_v<T, double>)
            out_.real(value, 17);
        else
            out_.integer(static_cast<long long>(value));
    }
    // All N elements are written whatever they hold, so a text field comes out as its full
    // fixed-size byte array and not cut at its first zero.
    template <class Byte, size_t N> void bytes(const char* key, Byte (&value)[N]) {
        out_.key(key).bytes(value, N, false);
    }
    template <class Byte, size_t N> void signedText(const char* key, Byte (&value)[N]) {
        out_.key(key).bytes(value, N, true);
    }
    // A nested record is written by recursing through object(). The same Writer and JsonWriter
    // build the inner object, so the nesting in the output follows the nesting of the fields
    // lists.
    template <class Group> void group(const char* key, Group& value) {
        out_.key(key);
        object(value);
    }
    template <class Record> void object(Record& record) {
        out_.beginObject();
        fields(*this, record);
        out_.endObject();
    }

private:
    // This is a reference; the JsonWriter must outlive the Writer, which only appends to it.
    JsonWriter& out_;
};

using json::member;

using json::integerOf;

class Reader {
public:
    // The Reader holds the yajl tree node without owning it. The tree must stay alive for as long
    // as fields() runs.
    explicit Reader(yajl_val object) : object_(object) {}

    // A missing key or a value that is not a number returns before any assignment, leaving the
    // field unchanged. A number read into a bool becomes true for any nonzero integer, so 2 reads
    // as true.
    template <class T> void number(const char* key, T& value) {
        yajl_val v = member(object_, key);
        if (!YAJL_IS_NUMBER(v))
            return;
        if constexpr (std::is_same_v<T, bool>)
            value = integerOf(v) != 0;
        else if constexpr (std::is_floating_point_v<T>)
            value = static_cast<T>(YAJL_GET_DOUBLE(v));
        else
            value = static_cast<T>(integerOf(v));
    }
    // Only min(N, array length) elements are copied, so a shorter array leaves the tail as it was
    // and a longer one is cut off. A non-number element is skipped. Each value is cut to its low 8
    // bits through uint8_t before conversion to Byte, so 300 is stored as 44.
    template <class Byte, size_t N> void bytes(const char* key, Byte (&value)[N]) {
        yajl_val v = member(object_, key);
        if (!YAJL_IS_ARRAY(v))
            return;
        for (size_t i = 0; i < N && i < v->u.array.len; ++i)
            if (YAJL_IS_NUMBER(v->u.array.values[i]))
                value[i] = static_cast<Byte>(static_cast<uint8_t>(integerOf(v->u.array.values[i])));
    }
    // The writer's signed/unsigned distinction is not needed here, because bytes() already reduces
    // every element to 8 bits.
    template <class Byte, size_t N> void signedText(const char* key, Byte (&value)[N]) { bytes(key, value); }
    // A nested record is read by a fresh Reader rooted at the sub-object. A missing key or one
    // holding a non-object leaves the whole group untouched.
    template <class Group> void group(const char* key, Group& value) {
        yajl_val v = member(object_, key);
        if (!YAJL_IS_OBJECT(v))
            return;
        Reader inner(v);
        fields(inner, value);
    }

private:
    yajl_val object_;
};

// The writer only reads the record; the shared field lists take it non-const.
template <class Record> void writeRecord(JsonWriter& out, const Record& record) {
    Writer writer(out);
    writer.object(const_cast<Record&>(record));
}

// The object check is the only failure case. Past it, every field is optional and the call returns
// true even if no key matched.
template <class Record> bool readRecord(yajl_val object, Record& record) {
    if (!YAJL_IS_OBJECT(object))
        return false;
    Reader reader(object);
    fields(reader, record);
    return true;
}

} // namespace

void RecordJson::write(JsonWriter& out, const wifi_status_t& record) {
    writeRecord(out, record);
}
void RecordJson::write(JsonWriter& out, const wifi_config_t& record) {
    writeRecord(out, record);
}
void RecordJson::write(JsonWriter& out, const wifi_client_connect_t& record) {
    writeRecord(out, record);
}
void RecordJson::write(JsonWriter& out, const wifi_scan_network_t& record) {
    writeRecord(out, record);
}
void RecordJson::write(JsonWriter& out, const servo_dc_client_config_t& record) {
    writeRecord(out, record);
}
void RecordJson::write(JsonWriter& out, const servo_dc_move_config_t& record) {
    writeRecord(out, record);
}
void RecordJson::write(JsonWriter& out, const servo_dc_move_modifier_data_t& record) {
    writeRecord(out, record);
}
void RecordJson::write(JsonWriter& out, const servo_dc_move_metrics_t& record) {
    writeRecord(out, record);
}
void RecordJson::write(JsonWriter& out, const storage_info_t& record) {
    writeRecord(out, record);
}
void RecordJson::write(JsonWriter& out, const read_byte_return_t& record) {
    writeRecord(out, record);
}
void RecordJson::write(JsonWriter& out, const write_byte_return_t& record) {
    writeRecord(out, record);
}

bool RecordJson::read(yajl_val object, wifi_config_t& record) {
    return readRecord(object, record);
}
bool RecordJson::read(yajl_val object, wifi_client_connect_t& record) {
    return readRecord(object, record);
}
bool RecordJson::read(yajl_val object, servo_dc_client_config_t& record) {
    return readRecord(object, record);
}
bool RecordJson::read(yajl_val object, servo_dc_move_config_t& record) {
    return readRecord(object, record);
}
bool RecordJson::read(yajl_val object, servo_dc_move_modifier_data_t& record) {
    return readRecord(object, record);
}

} // namespace korvosim

// The event table of a client and the decoders of the two known event values.
#include "korvo/KorvoEventInterface.h"

#include "korvo/KorvoFirmwareEvent.h"
#include "korvo/KorvoTransport.h"
#include "transport/KorvoJsonValue.h"

#include <cstring>

yajl_val korvo_event_args(yajl_val data) { return korvo_json::path(data, "event", "args", yajl_t_object); }

size_t korvo_object_size(yajl_val object) { return YAJL_IS_OBJECT(object) ? object->u.object.len : 0; }

yajl_val korvo_object_value(yajl_val object, size_t index) {
    return index < korvo_object_size(object) ? object->u.object.values[index] : nullptr;
}

std::shared_ptr<char> korvo_decode_event_value(yajl_val value, std::shared_ptr<char>*) {
    if (!YAJL_IS_ARRAY(value))
        return nullptr;
    const size_t count = value->u.array.len;
    const bool terminated = count > 0 && (korvo_json::integer(value->u.array.values[count - 1]) & 0xFF) == 0;
    const size_t length = terminated ? count : count + 1;
    std::shared_ptr<char> text(new char[length], std::default_delete<char[]>());
    for (size_t i = 0; i < count; ++i)
        text.get()[i] = static_cast<char>(korvo_json::integer(value->u.array.values[i]) & 0xFF);
    if (!terminated)
        text.get()[count] = 0;
    return text;
}

servo_trace_msg korvo_decode_event_value(yajl_val value, servo_trace_msg*) {
    servo_trace_msg trace;
    if (!YAJL_IS_OBJECT(value))
        return trace;
    auto field = [&](const char* key) { return korvo_json::integer(korvo_json::member(value, key, yajl_t_number)); };
    trace.servo_name = static_cast<int16_t>(static_cast<uint16_t>(field("servo_name")));
    trace.servo_state = static_cast<int16_t>(static_cast<uint16_t>(field("servo_state")));
    trace.int_cnt = static_cast<int32_t>(static_cast<uint32_t>(field("int_cnt")));
    trace.pos_cmd = static_cast<int32_t>(static_cast<uint32_t>(field("pos_cmd")));
    trace.pos = static_cast<int32_t>(static_cast<uint32_t>(field("pos")));
    trace.pwm = static_cast<int16_t>(static_cast<uint16_t>(field("pwm")));
    trace.padout_dist = static_cast<int32_t>(static_cast<uint32_t>(field("padout_dist")));
    return trace;
}

KorvoEventInterface::KorvoEventInterface(KorvoTransport& transport) : transport_(transport) {
    events_["debug_event"] = std::make_unique<KorvoFirmwareEvent<std::shared_ptr<char>>>(
        &transport_, "debug_event", 0,
        [this](uint8_t port, std::shared_ptr<char> text) { debug_event(port, std::move(text)); });
    events_["servo_dc_trace_event"] = std::make_unique<KorvoFirmwareEvent<servo_trace_msg>>(
        &transport_, "servo_dc_trace_event", 1,
        [this](uint8_t port, servo_trace_msg trace) { servo_dc_trace_event(port, trace); });
}

KorvoEventInterface::~KorvoEventInterface() = default;

void KorvoEventInterface::debug_event(uint8_t, std::shared_ptr<char>) {}

void KorvoEventInterface::servo_dc_trace_event(uint8_t, servo_trace_msg) {}

KorvoEvent* KorvoEventInterface::get_firmware_event(std::string name) {
    auto it = events_.find(name);
    return it == events_.end() ? nullptr : it->second.get();
}

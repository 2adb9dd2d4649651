// The event table of a client and the decoders of the two known event values.
#include "korvo/KorvoEventInterface.h"

#include "korvo/KorvoFirmwareEvent.h"
#include "korvo/KorvoTransport.h"
#include "korvo/KorvoValueCodec.h"
#include "transport/KorvoJsonValue.h"

#include <cstring>

yajl_val korvo_event_args(yajl_val data) { return korvo_json::path(data, "event", "args", yajl_t_object); }

// Anything that is not an object counts as empty, including a null value, because YAJL_IS_OBJECT
// is false for null.
size_t korvo_object_size(yajl_val object) { return YAJL_IS_OBJECT(object) ? object->u.object.len : 0; }

// Because the size is 0 for a non-object, any index into one gives null, as does an index at or
// past the member count.
yajl_val korvo_object_value(yajl_val object, size_t index) {
    return index < korvo_object_size(object) ? object->u.object.values[index] : nullptr;
}

// The unused pointer parameter only picks this overload by result type, so templated callers can
// name the type they want decoded.
std::shared_ptr<char> korvo_decode_event_value(yajl_val value, std::shared_ptr<char>*) {
    std::shared_ptr<char> text;
    KorvoValueCodec::read(value, text); // left empty when the value is not an array of numbers
    return text;
}

servo_trace_msg korvo_decode_event_value(yajl_val value, servo_trace_msg*) {
    // Each field keeps its zero when its member is missing or not a number.
    servo_trace_msg trace;
    // The generic target lets one helper fill fields of different numeric types.
    auto field = [&](const char* key, auto& target) {
        KorvoValueCodec::read(korvo_json::member(value, key, yajl_t_number), target);
    };
    if (!YAJL_IS_OBJECT(value))
        return trace;
    field("servo_name", trace.servo_name);
    field("servo_state", trace.servo_state);
    field("int_cnt", trace.int_cnt);
    field("pos_cmd", trace.pos_cmd);
    field("pos", trace.pos);
    field("pwm", trace.pwm);
    field("padout_dist", trace.padout_dist);
    return trace;
}

KorvoEventInterface::KorvoEventInterface(KorvoTransport& transport) : transport_(transport) {
    // Each handler captures this, so the table that owns the events must not outlive the
    // interface; the overridable call-backs below receive the decoded values.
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

// An unknown name gives null, and KorvoEvent::dispatch then drops the message.
KorvoEvent* KorvoEventInterface::get_firmware_event(std::string name) {
    auto it = events_.find(name);
    return it == events_.end() ? nullptr : it->second.get();
}

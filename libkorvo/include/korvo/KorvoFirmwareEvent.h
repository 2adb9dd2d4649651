// A named firmware event with a typed value: decodes the event's first argument and calls its handler.
#pragma once

#include "korvo/KorvoEvent.h"
#include "korvo/KorvoServoTraceMsg.h"

#include <functional>
#include <memory>
#include <string>

// Decoders of the event values the library knows; a text gets a terminating 0 when the firmware's
// array lacks one, so callers can read it as a C string.
KORVO_EXPORT yajl_val korvo_event_args(yajl_val data); // "event"/"args" when it is an object
KORVO_EXPORT size_t korvo_object_size(yajl_val object);
KORVO_EXPORT yajl_val korvo_object_value(yajl_val object, size_t index);
KORVO_EXPORT std::shared_ptr<char> korvo_decode_event_value(yajl_val value, std::shared_ptr<char>*);
KORVO_EXPORT servo_trace_msg korvo_decode_event_value(yajl_val value, servo_trace_msg*);

template <typename T> class KorvoFirmwareEvent : public KorvoEvent {
public:
    using Handler = std::function<void(uint8_t, T)>;

    KorvoFirmwareEvent(KorvoTransport* transport, std::string name, int32_t index, Handler handler)
        : KorvoEvent(transport, Request | Oneway), name_(std::move(name)), index_(index),
          handler_(std::move(handler)) {}

    void fire(uint8_t port, std::shared_ptr<KorvoMessage> message) override {
        // Without arguments the handler still runs, with the empty value.
        yajl_val args = korvo_event_args(message->data());
        yajl_val first = args && korvo_object_size(args) > 0 ? korvo_object_value(args, 0) : nullptr;
        T value = first ? korvo_decode_event_value(first, static_cast<T*>(nullptr)) : T();
        if (handler_)
            handler_(port, value);
    }

    const std::string& name() const { return name_; }
    int32_t index() const { return index_; }

private:
    std::string name_;
    int32_t index_;
    Handler handler_;
};

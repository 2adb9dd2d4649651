// Event messages and their routing to the client's event table.
#include "korvo/KorvoEvent.h"

#include "korvo/KorvoEventInterface.h"
#include "korvo/KorvoTransport.h"
#include "transport/KorvoJsonValue.h"

KorvoEvent::KorvoEvent(KorvoTransport* transport, unsigned attributes) : KorvoMessage(transport, attributes) {
    kind_ = EventKind;
}

KorvoEvent::KorvoEvent(KorvoTransport* transport, unsigned attributes, int32_t id, yajl_val data)
    : KorvoMessage(transport, attributes, id, data) {
    kind_ = EventKind;
}

KorvoEvent::~KorvoEvent() = default;

void KorvoEvent::dispatch(uint8_t port, std::shared_ptr<KorvoMessage> message) {
    yajl_val name = korvo_json::path(message->data(), "event", "name", yajl_t_string);
    if (!name)
        return;
    // The event table lives in the same client as the transport that received the message.
    auto* events = dynamic_cast<KorvoEventInterface*>(message->transport());
    if (!events)
        return;
    if (KorvoEvent* event = events->get_firmware_event(name->u.string))
        event->fire(port, message);
}

void KorvoEvent::fire(uint8_t, std::shared_ptr<KorvoMessage>) {}

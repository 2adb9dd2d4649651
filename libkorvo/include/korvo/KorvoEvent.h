// An unsolicited event message from the firmware: {"event":{"name":...,"args":{...}}}.
#pragma once

#include "korvo/KorvoMessage.h"

class KORVO_EXPORT KorvoEvent : public KorvoMessage {
public:
    KorvoEvent(KorvoTransport* transport, unsigned attributes);
    KorvoEvent(KorvoTransport* transport, unsigned attributes, int32_t id, yajl_val data);
    ~KorvoEvent() override;

    // Routes a received event to the matching event of the client's event table.
    void dispatch(uint8_t port, std::shared_ptr<KorvoMessage> message) override;
    // Decodes the event's value and calls its handler; nothing in the base.
    virtual void fire(uint8_t port, std::shared_ptr<KorvoMessage> message);
};

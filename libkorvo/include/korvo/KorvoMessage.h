// One envelope message on the framed channel: attribute bits, a process-wide id, and its data.
#pragma once

#include "korvo/KorvoExport.h"
#include "korvo/KorvoJson.h"

#include <cstdint>
#include <memory>

class KorvoTransport;

class KORVO_EXPORT KorvoMessage {
public:
    enum Attribute : unsigned {
        Request = 1,
        Response = 2,
        Oneway = 4,
        Twoway = 8,
        Ack = 16,
    };
    enum Kind : int32_t { PlainKind = -1, CommandKind = 0, EventKind = 1 };

    // A message built to be sent: takes the next process-wide id.
    KorvoMessage(KorvoTransport* transport, unsigned attributes);
    // A message built from received text: keeps the id it arrived with and does not touch the counter.
    KorvoMessage(KorvoTransport* transport, unsigned attributes, int32_t id, yajl_val data);
    virtual ~KorvoMessage();

    virtual void receive_response(std::shared_ptr<KorvoMessage> reply);
    virtual void write_data(yajl_gen generator);
    virtual void dispatch(uint8_t port, std::shared_ptr<KorvoMessage> self);

    unsigned attributes() const { return attributes_; }
    int32_t id() const { return id_; }
    KorvoTransport* transport() const { return transport_; }
    // The received "data" object; valid only while the transport handles the message.
    yajl_val data() const { return data_; }
    int32_t kind() const { return kind_; }
    const std::shared_ptr<KorvoMessage>& response() const { return response_; }

    // Next value of the process-wide id counter (the first message of a process has id 1).
    static int32_t next_id();

protected:
    unsigned attributes_;
    int32_t id_;
    KorvoTransport* transport_;
    yajl_val data_ = nullptr;
    int32_t kind_ = PlainKind;
    std::shared_ptr<KorvoMessage> response_;

private:
    friend class KorvoTransport; // retires the data node once the received tree is freed
};

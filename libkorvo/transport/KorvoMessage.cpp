// Envelope messages and the process-wide message id counter.
#include "korvo/KorvoMessage.h"

#include <yajl/yajl_gen.h>

#include <mutex>
#include <utility>

namespace {
std::mutex id_mutex;
int32_t id_counter = 0;
} // namespace

int32_t KorvoMessage::next_id() {
    std::lock_guard<std::mutex> lock(id_mutex);
    // Wraps like the firmware's 32-bit id rather than overflowing into undefined behaviour.
    id_counter = static_cast<int32_t>(static_cast<uint32_t>(id_counter) + 1u);
    return id_counter;
}

KorvoMessage::KorvoMessage(KorvoTransport* transport, unsigned attributes)
    : attributes_(attributes), id_(next_id()), transport_(transport) {}

KorvoMessage::KorvoMessage(KorvoTransport* transport, unsigned attributes, int32_t id, yajl_val data)
    : attributes_(attributes), id_(id), transport_(transport), data_(data) {}

KorvoMessage::~KorvoMessage() = default;

void KorvoMessage::receive_response(std::shared_ptr<KorvoMessage> reply) { response_ = std::move(reply); }

void KorvoMessage::write_data(yajl_gen generator) {
    yajl_gen_map_open(generator);
    yajl_gen_map_close(generator);
}

void KorvoMessage::dispatch(uint8_t, std::shared_ptr<KorvoMessage>) {}

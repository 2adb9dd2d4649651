// The framed envelope channel: sending and waiting for replies, reassembly and routing of received
// frames, and the detached connect/disconnect notices.
#include "korvo/KorvoTransport.h"

#include "korvo/KorvoCommand.h"
#include "korvo/KorvoEvent.h"
#include "korvo/KorvoException.h"
#include "korvo/KorvoSemaphore.h"
#include "transport/KorvoFrameReceiver.h"
#include "transport/KorvoJsonValue.h"
#include "usb/KorvoUsbLink.h"

#include <condition_variable>
#include <cstring>
#include <iostream>
#include <thread>

namespace {
// Each two-way send waits this long for its reply.
constexpr unsigned kReplyTimeoutSeconds = 15;
// There is one frame receiver and one send lock per port number, and a uint8_t port can index all
// 256.
constexpr int kPorts = 256;

// The flag is kept per thread, so each sender reads the outcome of its own last send_message.
thread_local bool last_exchange_ok = false;

// Maps each attribute bit to its wire name, in both directions, for attrs() and parse_message().
struct AttributeName {
    unsigned bit;
    const char* name;
};
// Writing order; reading accepts the same names.
constexpr AttributeName kAttributeNames[] = {
    {KorvoMessage::Request, "request"}, {KorvoMessage::Response, "response"}, {KorvoMessage::Twoway, "twoway"},
    {KorvoMessage::Oneway, "oneway"},   {KorvoMessage::Ack, "ack"},
};
} // namespace

// Each notice thread also holds this through a shared_ptr. The lock a thread takes for its final
// decrement therefore still exists after shutdown returns at running == 0.
struct KorvoTransport::NoticeState {
    std::mutex lock;
    std::condition_variable idle;
    // Counts notice threads that have been started and have not yet finished.
    int running = 0;
    bool open = false;   // notices may call the overrides
    bool closed = false; // shutting down: notices call nothing
};

// In any other mode, registration and the notice gate wait for a later start_notices() call.
// Notice threads started meanwhile block in wait_for_notices.
KorvoTransport::KorvoTransport(NoticeMode mode)
    : receive_states_(new KorvoFrameReceiver[kPorts]), send_locks_(new std::mutex[kPorts]),
      notices_(std::make_shared<NoticeState>()) {
    if (mode == NoticesNow)
        start_notices();
}

// Registers with the link at most once and never after shutdown. It then opens the gate that
// waiting notice threads block on.
void KorvoTransport::start_notices() {
    {
        std::lock_guard<std::mutex> lock(registration_lock_);
        if (!registered_ && !shut_down_) {
            KorvoUsbLink::instance().register_client(this, 0);
            registered_ = true;
        }
    }
    std::lock_guard<std::mutex> lock(notices_->lock);
    // This is set even when shutdown skipped the registration; closed still wins in
    // wait_for_notices.
    notices_->open = true;
    notices_->idle.notify_all();
}

// Waits until notices may call the overrides; false when the transport is shutting down instead.
static bool wait_for_notices(std::mutex& mutex, std::condition_variable& changed, const bool& open,
                             const bool& closed) {
    std::unique_lock<std::mutex> lock(mutex);
    changed.wait(lock, [&] { return open || closed; });
    // When both flags are set, closed wins, so no override runs during shutdown.
    return !closed;
}

KorvoTransport::~KorvoTransport() { shutdown_transport(); }

// The order matters: first stop data from the link, then release blocked senders, and finally
// close the notice gate and wait for running notice threads.
void KorvoTransport::shutdown_transport() {
    {
        std::lock_guard<std::mutex> lock(registration_lock_);
        // This is set under the lock, so a later start_notices() cannot register again.
        shut_down_ = true;
        if (registered_) {
            registered_ = false;
            KorvoUsbLink::instance().unregister_client(this, 0);
        }
    }
    {
        // Unregistered, this transport receives nothing more: a sender still waiting would wait out the
        // full reply time-out for an answer that cannot come.
        std::lock_guard<std::mutex> lock(pending_lock_);
        // Each woken sender finds no response and throws "No response received.", which leaves its
        // last_exchange_ok false.
        for (auto& entry : pending_)
            entry.second.semaphore->notify();
    }
    std::unique_lock<std::mutex> lock(notices_->lock);
    notices_->closed = true;
    notices_->idle.notify_all(); // releases notices still waiting for start_notices()
    // Notice threads use this transport, so it returns only once every one of them has finished.
    notices_->idle.wait(lock, [this] { return notices_->running == 0; });
}

// Reads the calling thread's flag, so it reports only sends made on this thread.
bool KorvoTransport::last_exchange_succeeded() { return last_exchange_ok; }

// Names come out in table order; for example, Request|Twoway gives "request", "twoway". Bits not
// in the table are dropped.
std::vector<std::string> KorvoTransport::attrs(unsigned attributes) {
    std::vector<std::string> names;
    for (const auto& attribute : kAttributeNames) {
        if (attributes & attribute.bit)
            names.emplace_back(attribute.name);
    }
    return names;
}

std::vector<KorvoUsbDevice> KorvoTransport::list_attached() const {
    return KorvoUsbLink::instance().usb_list_attached();
}

void KorvoTransport::close(uint8_t port) { KorvoUsbLink::instance().usb_close(port); }

// A two-way message is registered before sending, so a reply arriving quickly still finds its
// entry. The semaphore lives on this stack frame, which is why the entry is erased before
// returning.
void KorvoTransport::send_message(KorvoMessage& message, uint8_t port) {
    KorvoSemaphore semaphore(0);
    const bool twoway = message.attributes() & KorvoMessage::Twoway;
    if (twoway) {
        std::lock_guard<std::mutex> lock(pending_lock_);
        // A reused id overwrites an older entry. The pointer check at erase stops this sender from
        // removing a newer one.
        pending_[message.id()] = Pending{&message, &semaphore, port};
    }
    bool ok = false;
    {
        // The reply wait also happens under this lock, so send_message calls on one port of this
        // transport run one at a time.
        std::lock_guard<std::mutex> send_lock(send_locks_[port]);
        try {
            korvo_json::Generator generator;
            yajl_gen gen = generator.get();
            // The envelope is {"transport":{"attrs":[...],"id":N},"data":{...}}, and the message's
            // own write_data fills in the data part.
            yajl_gen_map_open(gen);
            generator.key("transport");
            yajl_gen_map_open(gen);
            generator.key("attrs");
            yajl_gen_array_open(gen);
            for (const std::string& name : attrs(message.attributes()))
                generator.string(name);
            yajl_gen_array_close(gen);
            generator.key("id");
            yajl_gen_integer(gen, message.id());
            yajl_gen_map_close(gen);
            generator.key("data");
            message.write_data(gen);
            yajl_gen_map_close(gen);

            send_command_data(generator.text(), port);
            if (twoway) {
                // The semaphore is released early by a reply, by shutdown, or by a disconnect of
                // this port.
                if (!semaphore.wait_for(kReplyTimeoutSeconds))
                    throw KorvoException("Transport Error - Waiting for response to request timed out.");
                bool answered;
                {
                    // A duplicate reply may be replacing the response right now.
                    std::lock_guard<std::mutex> lock(pending_lock_);
                    answered = static_cast<bool>(message.response());
                }
                if (!answered)
                    throw KorvoException("Transport Error - No response received.");
            }
            ok = true;
        } catch (const KorvoException& e) {
            std::cout << "KorvoMessage: " << message.id() << " -- " << e.what() << std::endl;
        } catch (...) {
        }
    }
    if (twoway) {
        std::lock_guard<std::mutex> lock(pending_lock_);
        auto it = pending_.find(message.id());
        if (it != pending_.end() && it->second.message == &message)
            pending_.erase(it);
    }
    last_exchange_ok = ok;
}

// The header is '$', then the body length and its complement, each as a little-endian 16-bit
// value. For example, "{}" becomes the body "{};" with length 3, giving the bytes 03 00 FC FF.
void KorvoTransport::send_command_data(const std::string& text, uint8_t port) {
    // The 16-bit length counts the ";": a longer text cannot be framed without a wrong length field.
    if (text.size() > kMaxText)
        throw KorvoException("Send failed - Message too long for one frame.");
    std::string body = text + ";";
    const auto length = static_cast<uint16_t>(body.size());
    const auto complement = static_cast<uint16_t>(~length);
    const uint8_t header[5] = {'$', static_cast<uint8_t>(length & 0xFF), static_cast<uint8_t>(length >> 8),
                               static_cast<uint8_t>(complement & 0xFF), static_cast<uint8_t>(complement >> 8)};
    KorvoUsbLink& link = KorvoUsbLink::instance();
    // Header and body go out as two writes; the receiver reassembles frames from pieces.
    link.usb_send(header, sizeof header, port, 0);
    link.usb_send(reinterpret_cast<const uint8_t*>(body.data()), static_cast<unsigned>(body.size()), port, 0);
}

// One call may deliver zero or several frames. A frame cut across calls is completed by a later
// call on the same port.
void KorvoTransport::data_received(uint8_t* data, unsigned length, uint8_t port) {
    receive_states_[port].feed(data, length,
                               [this, port](uint8_t* text, unsigned n) { process_data_receive(text, n, port); });
}

// The receiver zero-terminates the text, so its length is not needed. root owns the tree that
// every message's data_ points into, and it is freed on return.
void KorvoTransport::process_data_receive(uint8_t* text, unsigned, uint8_t port) {
    korvo_json::Tree root = korvo_json::parse(reinterpret_cast<const char*>(text));
    if (!root)
        return;
    yajl_val transport = korvo_json::member(root.get(), "transport", yajl_t_object);
    yajl_val data = korvo_json::member(root.get(), "data", yajl_t_object);
    // Both halves of the envelope must be objects; anything else is dropped without a message.
    if (!transport || !data)
        return;

    std::shared_ptr<KorvoMessage> message;
    try {
        message = parse_message(transport, data);
    } catch (const KorvoException& e) {
        // One malformed envelope is dropped; reception goes on for every printer.
        std::cout << e.what() << std::endl;
        return;
    }

    // Replies are matched to a waiting sender by id. A reply with no pending entry, such as one
    // whose sender has already timed out, is discarded.
    if (message->attributes() & KorvoMessage::Response) {
        std::lock_guard<std::mutex> lock(pending_lock_);
        auto it = pending_.find(message->id());
        if (it != pending_.end()) {
            // This runs under pending_lock_, so the sender reads response() only after the store;
            // a duplicate reply replaces the earlier one.
            it->second.message->receive_response(message);
            it->second.semaphore->notify();
        }
    } else {
        message->dispatch(port, message);
    }
    // A response kept by its sender also has data_ cleared, so it does not point into the freed
    // tree.
    message->data_ = nullptr; // the tree goes with root
}

// Throws when attrs or id is missing. Unknown names and non-string entries are skipped, so a
// message may end up with no attribute bits.
std::shared_ptr<KorvoMessage> KorvoTransport::parse_message(yajl_val transport, yajl_val data) {
    yajl_val attrs_node = korvo_json::member(transport, "attrs", yajl_t_array);
    if (!attrs_node)
        throw KorvoException("Transport failed to supply attributes.");
    yajl_val id_node = korvo_json::member(transport, "id", yajl_t_number);
    if (!id_node)
        throw KorvoException("Transport failed to supply id.");

    unsigned attributes = 0;
    for (size_t n = 0; n < attrs_node->u.array.len; ++n) {
        yajl_val element = attrs_node->u.array.values[n];
        if (!YAJL_IS_STRING(element))
            continue;
        for (const auto& attribute : kAttributeNames) {
            if (std::strcmp(element->u.string, attribute.name) == 0)
                attributes |= attribute.bit;
        }
    }
    // The id is cut to 32 bits; for example, 4294967295 becomes -1, the same wrapping that next_id
    // uses.
    const auto id = static_cast<int32_t>(static_cast<uint32_t>(korvo_json::integer(id_node)));

    // A command member wins over an event member; when neither is present, a plain KorvoMessage is
    // made.
    if (korvo_json::member(data, "command", yajl_t_object))
        return std::make_shared<KorvoCommand>(this, attributes, id, data);
    if (korvo_json::member(data, "event", yajl_t_object))
        return std::make_shared<KorvoEvent>(this, attributes, id, data);
    return std::make_shared<KorvoMessage>(this, attributes, id, data);
}

// The link calls these and data_received under the same listener lock, so the record is never reset
// while it is being fed.
void KorvoTransport::usb_device_connected(uint8_t port) {
    // A frame still in progress from before the change is discarded.
    receive_states_[port].reset();
    start_notice(&KorvoTransport::dispatch_connect, port);
}

void KorvoTransport::usb_device_disconnected(uint8_t port) {
    receive_states_[port].reset();
    start_notice(&KorvoTransport::dispatch_disconnect, port);
}

// The notice runs on its own detached thread, so the link's callback returns at once. Once
// shutdown has begun, no thread is started.
void KorvoTransport::start_notice(void (*notice)(KorvoTransport*, uint8_t), uint8_t port) {
    std::shared_ptr<NoticeState> state = notices_;
    {
        std::lock_guard<std::mutex> lock(state->lock);
        if (state->closed)
            return;
        // The count goes up before the thread exists, so shutdown cannot miss it.
        ++state->running;
    }
    // The count keeps the transport alive for the thread: shutdown waits until it drops to zero.
    std::thread([this, state, notice, port] {
        notice(this, port);
        std::lock_guard<std::mutex> lock(state->lock);
        --state->running;
        state->idle.notify_all();
    }).detach();
}

// Blocks until start_notices() or shutdown, and the override runs only in the first case.
void KorvoTransport::dispatch_connect(KorvoTransport* transport, uint8_t port) {
    NoticeState& state = *transport->notices_;
    if (wait_for_notices(state.lock, state.idle, state.open, state.closed))
        transport->device_connected(port);
}

// Senders waiting on this port are woken before the gate is reached, so they fail at once rather
// than after the time-out, even while the gate is still shut.
void KorvoTransport::dispatch_disconnect(KorvoTransport* transport, uint8_t port) {
    {
        std::lock_guard<std::mutex> lock(transport->pending_lock_);
        for (auto& entry : transport->pending_) {
            if (entry.second.port == port)
                entry.second.semaphore->notify();
        }
    }
    NoticeState& state = *transport->notices_;
    if (wait_for_notices(state.lock, state.idle, state.open, state.closed))
        transport->device_disconnected(port);
}

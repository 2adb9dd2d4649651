// The framed JSON envelope channel (link interface 0): sending with reply matching, reassembly of
// received frames per printer, and the connect/disconnect notices for applications.
#pragma once

#include "korvo/KorvoExport.h"
#include "korvo/KorvoJson.h"
#include "korvo/KorvoMessage.h"
#include "korvo/KorvoUsbClient.h"
#include "korvo/KorvoUsbDevice.h"

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

class KorvoSemaphore;
class KorvoFrameReceiver;

class KORVO_EXPORT KorvoTransport : private KorvoUsbClient {
public:
    // When the transport joins the USB link. The link calls the listener's virtual functions from its
    // own threads at once (data, connect and disconnect notices), so an object still being constructed
    // would be called half-built. A class derived from this one (or from KorvoClient) passes
    // NoticesDeferred and calls start_notices() at the end of its constructor: only then does it join
    // the link. Nothing is lost in between: printers already open are announced when it joins.
    enum NoticeMode { NoticesNow, NoticesDeferred };

    explicit KorvoTransport(NoticeMode mode = NoticesNow);
    ~KorvoTransport() override;
    KorvoTransport(const KorvoTransport&) = delete;
    KorvoTransport& operator=(const KorvoTransport&) = delete;

    // Sends the message to the printer on the port. A twoway message returns once its reply has been
    // stored in it, or once the exchange failed; a failure is written to standard output as
    // "KorvoMessage: <id> -- <text>" and never thrown.
    void send_message(KorvoMessage& message, uint8_t port);

    // Whether the last send_message on the calling thread completed: for a twoway message a reply
    // arrived, for any other the bytes were written. Lets a caller tell a failed exchange from a
    // genuine zero result of a firmware command (the typed command methods return zero values on
    // failure). False on a thread that never sent.
    static bool last_exchange_succeeded();

    // Attribute names of the set bits, in writing order: request, response, twoway, oneway, ack.
    static std::vector<std::string> attrs(unsigned attributes);
    std::vector<KorvoUsbDevice> list_attached() const;
    // Closes the printer on the port; it stays closed until it is pulled out and plugged in again.
    static void close(uint8_t port);

    // Application call-backs, each on a new detached thread per notice.
    virtual void device_connected(uint8_t port) = 0;
    virtual void device_disconnected(uint8_t port) = 0;

    // Longest envelope text one frame can carry.
    static constexpr unsigned kMaxText = 65534;

protected:
    // Joins the USB link (if not yet) and lets notices call device_connected/device_disconnected.
    // Idempotent.
    void start_notices();

    // Stops taking part in the USB link: unregisters from link interface 0 (stopping the link when
    // this was its last listener) and waits until every connect/disconnect notice thread still
    // running has returned. No notice calls device_connected/device_disconnected afterwards.
    // Idempotent; the destructor calls it. A derived class whose overrides use its own state calls
    // it first in its destructor.
    void shutdown_transport();

    void usb_device_connected(uint8_t port) override;
    void usb_device_disconnected(uint8_t port) override;
    void data_received(uint8_t* data, unsigned length, uint8_t port) override;

private:
    struct Pending {
        KorvoMessage* message;
        KorvoSemaphore* semaphore;
        uint8_t port;
    };
    struct NoticeState;

    void send_command_data(const std::string& text, uint8_t port);
    void process_data_receive(uint8_t* text, unsigned length, uint8_t port);
    std::shared_ptr<KorvoMessage> parse_message(yajl_val transport, yajl_val data);
    static void dispatch_connect(KorvoTransport* transport, uint8_t port);
    static void dispatch_disconnect(KorvoTransport* transport, uint8_t port);
    void start_notice(void (*notice)(KorvoTransport*, uint8_t), uint8_t port);

    std::unique_ptr<KorvoFrameReceiver[]> receive_states_;
    std::mutex pending_lock_;
    std::map<int32_t, Pending> pending_;
    std::unique_ptr<std::mutex[]> send_locks_;
    std::shared_ptr<NoticeState> notices_;
    std::mutex registration_lock_;
    bool registered_ = false;
    bool shut_down_ = false;
};

// Waits for a printer, sends it one envelope, prints the reply and exits.
#include "korvo/korvo.h"

#include <yajl/yajl_gen.h>
#include <yajl/yajl_tree.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <iostream>
#include <mutex>

namespace {

// Waits up to 10 s for the first printer the transport reports, sends it one two-way
// bio_get_version request and prints the reply's id, attribute names and version. DemoTransport
// keeps the first connected port under a mutex and wakes the waiting main through a condition
// variable; VersionRequest writes the request body and copies the value out in receive_response. A
// KorvoException, a timeout or a missing reply ends the program with exit code 1.
class DemoTransport : public KorvoTransport {
public:
    // start_notices runs in the body, once mutex_, changed_ and port_ have been initialised, since
    // the base was told to defer notices.
    DemoTransport() : KorvoTransport(NoticesDeferred) { start_notices(); }
    ~DemoTransport() override { shutdown_transport(); }
    void device_connected(uint8_t port) override {
        std::lock_guard<std::mutex> lock(mutex_);
        // Only the first printer's port is kept; later arrivals still wake the waiter, which sees
        // the same port.
        if (port_ < 0)
            port_ = port;
        changed_.notify_all();
    }
    void device_disconnected(uint8_t) override {}
    int waitForPrinter(std::chrono::seconds timeout) {
        std::unique_lock<std::mutex> lock(mutex_);
        // The predicate is tested before waiting, so a printer reported earlier is found at once;
        // on timeout port_ is still -1, which main reads as none found.
        changed_.wait_for(lock, timeout, [this] { return port_ >= 0; });
        return port_;
    }

private:
    std::mutex mutex_;
    std::condition_variable changed_;
    int port_ = -1;
};

// Asks for the firmware version; keeps what the reply says, since its tree is gone once the transport
// returns.
class VersionRequest : public KorvoCommand {
public:
    explicit VersionRequest(KorvoTransport* transport) : KorvoCommand(transport, Request | Twoway) {}
    void write_body(yajl_gen generator) override {
        yajl_gen_string(generator, reinterpret_cast<const unsigned char*>("idx"), 3);
        yajl_gen_integer(generator, 0);
        yajl_gen_string(generator, reinterpret_cast<const unsigned char*>("name"), 4);
        yajl_gen_string(generator, reinterpret_cast<const unsigned char*>("bio_get_version"), 15);
    }
    void receive_response(std::shared_ptr<KorvoMessage> reply) override {
        const char* path[] = {"command", "__return__", nullptr};
        yajl_val value = yajl_tree_get(reply->data(), path, yajl_t_any);
        // The value comes either as a number, kept in YAJL's text form, or as an array of
        // character codes with zeros skipped: [65, 66, 0] gives "AB".
        if (value && YAJL_IS_NUMBER(value))
            answer = YAJL_GET_NUMBER(value);
        else if (value && YAJL_IS_ARRAY(value)) {
            for (size_t i = 0; i < value->u.array.len; ++i) {
                yajl_val element = value->u.array.values[i];
                if (YAJL_IS_INTEGER(element) && YAJL_GET_INTEGER(element) != 0)
                    answer += static_cast<char>(YAJL_GET_INTEGER(element));
            }
        }
        KorvoCommand::receive_response(std::move(reply));
    }
    std::string answer;
};

} // namespace

int main() {
    try {
        DemoTransport transport;
        std::cout << "Waiting up to 10 s for a printer..." << std::endl;
        const int port = transport.waitForPrinter(std::chrono::seconds(10));
        if (port < 0) {
            std::cerr << "No printer found." << std::endl;
            return 1;
        }
        std::cout << "Printer on port " << port << "; sending bio_get_version" << std::endl;
        VersionRequest request(&transport);
        transport.send_message(request, static_cast<uint8_t>(port));
        // Both the static last_exchange_succeeded and a stored response must hold; either one
        // failing is reported as no answer.
        if (!KorvoTransport::last_exchange_succeeded() || !request.response()) {
            std::cerr << "The printer did not answer." << std::endl;
            return 1;
        }
        std::cout << "Reply " << request.response()->id() << " received (attributes";
        for (const std::string& name : KorvoTransport::attrs(request.response()->attributes()))
            std::cout << ' ' << name;
        std::cout << "): " << (request.answer.empty() ? "(no value)" : request.answer) << std::endl;
        return 0;
    } catch (const KorvoException& e) {
        std::cerr << "Error: " << e.what() << std::endl;
        return 1;
    }
}

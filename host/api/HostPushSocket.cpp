// One WebSocket per client on the connection's strand. The printer's state is looked at twice a
// second; a message goes out when it changed or five seconds passed, after the print events the change
// makes. Writes go one at a time from a
// short queue, and a client that stops reading is dropped rather than queued for without end.
#include "api/HostPushSocket.h"

#include "HostJson.h"
#include "HostPrintEvents.h"
#include "api/HostJobApi.h"
#include "api/HostPrinterApi.h"

#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include <chrono>
#include <deque>
#include <memory>
#include <optional>

namespace beast = boost::beast;
namespace http = beast::http;
namespace websocket = beast::websocket;
namespace net = boost::asio;

namespace {
// Runs the push channel. PushConnection accepts the upgrade and sends a "connected" greeting, then
// keeps one read pending for auth messages and a look timer ticking. Nothing but the greeting goes
// out until an auth message names a known session. From then on, each look sends the print events
// since the previous look, and a fresh "current" message when the state changed or resend_interval
// has passed. Every pending handler holds a shared_ptr to the connection, so it lives until its
// read, write and timer have all finished after end().
constexpr auto look_interval = std::chrono::milliseconds(500);
constexpr auto resend_interval = std::chrono::seconds(5);
// send ends the connection once this many messages are waiting to be written.
constexpr size_t max_queue = 16;

// Wall-clock seconds for serverTime; the resend timing uses steady_clock instead, so wall-clock
// changes do not disturb it.
double now_seconds()
{
    return std::chrono::duration<double>(std::chrono::system_clock::now().time_since_epoch()).count();
}

class PushConnection : public std::enable_shared_from_this<PushConnection> {
public:
    PushConnection(beast::tcp_stream stream, HostContext &context, std::string printer_id)
        : ws_(std::move(stream)), timer_(ws_.get_executor()), context_(context), printer_id_(std::move(printer_id))
    {
    }

    void start(http::request<http::empty_body> request)
    {
        // The tcp_stream's own timeout is turned off because the websocket timeout option set
        // below takes over. A message over 64 KiB fails the read and so ends the connection.
        beast::get_lowest_layer(ws_).expires_never();
        ws_.set_option(websocket::stream_base::timeout::suggested(beast::role_type::server));
        ws_.read_message_max(64 * 1024);
        ws_.async_accept(request, [self = shared_from_this()](beast::error_code ec) {
            if (ec)
                return;
            self->send(self->connected_message());
            self->read();
            self->look();
        });
    }

private:
    std::string connected_message()
    {
        HostJsonWriter w;
        w.begin_object().key("connected").begin_object();
        w.key("version").value(context_.config.server_version).key("display_version").value(context_.config.server_version);
        w.key("branch").value("").key("plugin_hash").value("").key("config_hash").value("");
        w.key("debug").value(false).key("safe_mode").value(false).key("permissions").begin_array().end_array();
        w.end_object().end_object();
        return w.text();
    }

    void read()
    {
        ws_.async_read(in_, [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec)
                return self->end();
            std::string text = beast::buffers_to_string(self->in_.data());
            self->in_.consume(self->in_.size());
            if (auto message = HostJsonObject::parse(text)) {
                if (auto auth = message->string("auth")) {
                    auto colon = auth->find(':');
                    // Only the part after the first colon is checked as a session; the name before
                    // it is not. Clearing last_ makes the next comparison differ, so the state is
                    // sent even if it has not changed.
                    if (colon != std::string::npos && self->context_.has_session(auth->substr(colon + 1))) {
                        self->authenticated_ = true;
                        self->last_.clear();  // the current state at once
                        self->push_if_due();
                    }
                }
            }
            // Messages that are not JSON or carry no valid auth are ignored. The read is re-armed
            // either way, and only a read error stops it.
            self->read();
        });
    }

    void look()
    {
        timer_.expires_after(look_interval);
        timer_.async_wait([self = shared_from_this()](beast::error_code ec) {
            // Cancelling the timer in end() completes the wait with an error, which stops the
            // loop.
            if (ec || self->ended_)
                return;
            self->push_if_due();
            self->look();
        });
    }

    void push_if_due()
    {
        if (!authenticated_)
            return;
        auto printer = context_.printers.printer(printer_id_);
        if (!printer)
            return end();
        // Events need a previous look, so the first look after auth sends none. Events go out
        // before the state message they led to.
        if (seen_) {
            for (const HostPrintEvent &event : HostPrintEvents::between(*seen_, *printer))
                send(HostPrintEvents::message(event));
        }
        seen_ = printer;
        // The state is built with time 0, so two builds differ only when the printer's state does;
        // the message actually sent carries the real time.
        std::string state = HostPushSocket::current_message(context_, *printer, 0);
        auto now = std::chrono::steady_clock::now();
        if (state == last_ && now - last_sent_ < resend_interval)
            return;
        last_ = state;
        last_sent_ = now;
        send(HostPushSocket::current_message(context_, *printer, now_seconds()));
    }

    void send(std::string message)
    {
        // A full queue means the client stopped reading, so the message is dropped and the
        // connection closed.
        if (queue_.size() >= max_queue)
            return end();
        queue_.push_back(std::move(message));
        // Only one async_write may be pending, so a write starts here only when the queue was
        // empty. Otherwise the running write's handler continues the chain.
        if (queue_.size() == 1)
            write_next();
    }

    void write_next()
    {
        ws_.text(true);
        ws_.async_write(net::buffer(queue_.front()), [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec)
                return self->end();
            // The front is popped only after its write has finished, because the write's buffer
            // points into it.
            self->queue_.pop_front();
            if (!self->queue_.empty())
                self->write_next();
        });
    }

    void end()
    {
        ended_ = true;
        timer_.cancel();
        // Closing the socket makes the pending read and write fail, so their handlers return and
        // release the connection.
        beast::get_lowest_layer(ws_).close();
    }

    websocket::stream<beast::tcp_stream> ws_;
    net::steady_timer timer_;
    HostContext &context_;
    std::string printer_id_;
    beast::flat_buffer in_;
    std::deque<std::string> queue_;
    bool authenticated_ = false;
    bool ended_ = false;
    std::string last_;
    std::chrono::steady_clock::time_point last_sent_;
    // The printer as the last look found it, for the events between two looks.
    std::optional<HostPrinterInfo> seen_;
};
} // namespace

void HostPushSocket::start(beast::tcp_stream stream, http::request<http::empty_body> request, HostContext &context,
                           const std::string &printer_id)
{
    // The connection must be owned by a shared_ptr before start, because start's handlers take
    // shared_from_this.
    std::make_shared<PushConnection>(std::move(stream), context, printer_id)->start(std::move(request));
}

// server_time is written twice: cast to whole seconds in the temps entry, and as given in
// serverTime.
std::string HostPushSocket::current_message(HostContext &context, const HostPrinterInfo &printer, double server_time)
{
    HostJsonWriter w;
    w.begin_object().key("current").begin_object();
    w.key("state").begin_object();
    HostPrinterApi::write_state(w, printer);
    w.key("error").value(printer.error);
    w.end_object();
    HostJobApi::write_job(w, context, printer);
    w.key("currentZ").null();
    w.key("offsets").begin_object().end_object();
    w.key("temps").begin_array().begin_object();
    w.key("time").value(static_cast<int64_t>(server_time));
    w.key("tool0").begin_object().key("actual").value(printer.nozzle.actual).key("target").value(printer.nozzle.target)
        .end_object();
    if (printer.bed)
        w.key("bed").begin_object().key("actual").value(printer.bed->actual).key("target").value(printer.bed->target)
            .end_object();
    w.end_object().end_array();
    w.key("logs").begin_array().end_array().key("messages").begin_array().end_array();
    w.key("busyFiles").begin_array().end_array();
    w.key("serverTime").value(server_time);
    w.end_object().end_object();
    return w.text();
}

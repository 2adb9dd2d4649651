// HTTP plumbing on Boost.Beast over an Asio io_context run by the host's own threads, one strand per
// connection. A request's header is read first; the route decides how its body is read: small bodies
// into a string with a tight limit, uploads in pieces through a buffer body straight to the route's
// HostUpload, so no body is ever held whole. A refusal before the body is read closes the connection
// after the answer, reading (and dropping) what the client still sends for a moment so that it sees
// the answer instead of a reset.
#include "HostServer.h"

#include "HostRouter.h"
#include "HostTarget.h"
#include "api/HostAppKeysApi.h"
#include "api/HostFilesApi.h"
#include "api/HostJobApi.h"
#include "api/HostPrinterApi.h"
#include "api/HostPushSocket.h"
#include "api/HostServerApi.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>
#include <boost/beast/websocket/rfc6455.hpp>

#include <algorithm>
#include <cctype>
#include <limits>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
namespace websocket = beast::websocket;
using tcp = net::ip::tcp;

namespace {
// The timer is re-armed before each header read, upload piece and write; a peer silent this long
// makes the pending operation fail and the session closes.
constexpr auto idle_timeout = std::chrono::seconds(60);
// How long a connection that was answered and will close keeps reading and dropping input.
constexpr auto drain_timeout = std::chrono::seconds(5);
// A larger header is answered with 431.
constexpr size_t header_limit = 16 * 1024;
// A declared Content-Length or a chunked body above 64 KiB gets 413.
constexpr size_t small_body_limit = 64 * 1024;
// Size of the buffer each upload read fills; the same buffer is reused when draining.
constexpr size_t upload_chunk = 64 * 1024;

bool is_http_error(const beast::error_code &ec)
{
    // bad_target only supplies Beast's HTTP error category: parse errors are answered with 400,
    // while socket errors and timeouts just close.
    return ec.category() == http::make_error_code(http::error::bad_target).category();
}

// A Host header we may repeat in URLs: a name or address and a port, nothing else.
bool plain_host(std::string_view host)
{
    // "printer.local:5000" or "[::1]:5000" pass; anything with a slash, a space or another
    // character fails, and the local endpoint is used instead.
    if (host.empty() || host.size() > 255)
        return false;
    for (char c : host) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-' && c != ':' && c != '[' && c != ']')
            return false;
    }
    return true;
}
} // namespace

// Member order matters: context is built from config and spool, which are declared before it and
// so initialised first.
class HostServer::Impl {
public:
    Impl(HostConfig c, HostPrinters &printers, HostKeys &keys)
        : config(std::move(c)), spool(config.spool_dir), context(config, printers, keys, spool)
    {
        // Registration order is matching order, because the router takes the first route whose
        // path and method fit.
        HostServerApi::register_routes(router, context);
        HostFilesApi::register_routes(router, context);
        HostJobApi::register_routes(router, context);
        HostPrinterApi::register_routes(router, context);
        HostAppKeysApi::register_routes(router, context);
    }

    void accept();

    HostConfig config;
    HostSpool spool;
    HostContext context;
    HostRouter router;
    // ioc, acceptor and threads exist only between start() and stop().
    std::unique_ptr<net::io_context> ioc;
    std::unique_ptr<tcp::acceptor> acceptor;
    std::vector<std::thread> threads;
    uint16_t bound_port = 0;
};

namespace {
// Each pending handler holds a shared_ptr to the session, so it lives while an operation is
// outstanding and is destroyed once none is. Requests on one connection go header, body, answer,
// then either the next header or drain.
class HostSession : public std::enable_shared_from_this<HostSession> {
public:
    HostSession(tcp::socket socket, HostServer::Impl &host) : stream_(std::move(socket)), host_(host) {}

    void start()
    {
        // The socket was accepted on its own strand, so every handler of this session runs
        // serialised there.
        net::dispatch(stream_.get_executor(), [self = shared_from_this()] { self->read_header(); });
    }

private:
    void read_header()
    {
        header_.emplace();
        header_->header_limit(header_limit);
        // The route sets the body's limit once it is known; the header alone must not be refused for it.
        header_->body_limit(std::numeric_limits<std::uint64_t>::max());
        stream_.expires_after(idle_timeout);
        http::async_read_header(stream_, buffer_, *header_,
                                [self = shared_from_this()](beast::error_code ec, size_t) { self->on_header(ec); });
    }

    void on_header(beast::error_code ec)
    {
        if (ec) {
            // end_of_stream means the client closed between requests, so nothing is answered. A
            // too-large header gives 431, other malformed ones 400, and the connection then
            // closes.
            if (is_http_error(ec) && ec != http::error::end_of_stream)
                return respond(HostResponse::error(ec == http::error::header_limit ? 431 : 400, "Bad request: " + ec.message()), false);
            return close();
        }
        auto &req = header_->get();
        // Kept so that each answer uses the request's HTTP version, since the parsers are reset
        // after the write.
        version_ = req.version();
        request_ = HostRequest{};
        request_.method = req.method();
        // This points into header_'s message; each body parser that takes the message over
        // repoints it.
        request_.headers = &req.base();
        if (auto length = header_->content_length())
            request_.content_length = *length;
        if (!parse_target(std::string(req.target())))
            return respond(HostResponse::error(400, "The address is not valid"), false);
        // Refusals decided after the header still read the body through read_small_body, so a
        // keep-alive connection can carry on.
        if (!request_.printer_id.empty() && !host_.context.printers.printer(request_.printer_id))
            return read_small_body(HostResponse::error(404, "No printer with this id"));

        // Upgrades are served only under a printer's address. The stream and the parsed request go
        // to the push socket, and with no handler left holding self, this session is destroyed on
        // return.
        if (websocket::is_upgrade(req) && request_.path == "/sockjs/websocket" && !request_.printer_id.empty()) {
            HostPushSocket::start(std::move(stream_), header_->release(), host_.context, request_.printer_id);
            return;
        }

        bool path_known = false;
        route_ = host_.router.match(request_.method, request_.path, request_.rest, path_known);
        if (!route_) {
            // 405 when the path fits some route under another method, otherwise 404.
            return read_small_body(path_known ? HostResponse::error(405, "Method not allowed")
                                              : HostResponse::error(404, "Not found"));
        }
        if (route_->scope == HostScope::Printer && request_.printer_id.empty()) {
            // An owner who gave a slicer the host's root learns the addresses to give it instead.
            std::string addresses;
            for (const auto &p : host_.context.printers.printers())
                addresses += (addresses.empty() ? "" : ", ") + request_.base_url + HostServer::base_path(p.id) + "/";
            return read_small_body(HostResponse::error(
                404, "Use a printer's own address: " + (addresses.empty() ? "no printer is attached" : addresses)));
        }
        if (route_->upload) {
            // Uploads check the key before any body is read. A refusal here ends the connection,
            // and drain() swallows what the client still sends.
            if (auto refusal = check_key())
                return respond(*refusal, false);
            HostResponse refusal;
            upload_ = route_->upload(request_, refusal);
            if (!upload_)
                return respond(refusal, false);
            return read_upload_start();
        }
        // With no preset answer, the route's handler runs once the body is in.
        read_small_body(std::nullopt);
    }

    // Splits "/printer/<id>/api/..." into the printer and the path below it, and the query.
    bool parse_target(const std::string &target)
    {
        auto t = HostTarget::parse(target);
        if (!t)
            return false;
        request_.printer_id = t->printer_id;
        request_.path = std::move(t->path);
        request_.query = std::move(t->query);
        // base_url repeats the client's Host header only when it looks like a plain name and port.
        // Otherwise it uses the local endpoint, bracketed for IPv6 as in "[::1]:5000".
        std::string host(request_.header(http::field::host));
        if (!plain_host(host)) {
            beast::error_code ignored;
            auto local = stream_.socket().local_endpoint(ignored);
            host = local.address().to_string() + ":" + std::to_string(local.port());
            if (local.address().is_v6())
                host = "[" + local.address().to_string() + "]:" + std::to_string(local.port());
        }
        request_.base_url = "http://" + host;
        if (!request_.printer_id.empty())
            request_.base_url += HostServer::base_path(request_.printer_id);
        return true;
    }

    std::optional<HostResponse> check_key()
    {
        if (route_->access == HostAccess::Open)
            return std::nullopt;
        std::string key;
        const http::fields &fields = *request_.headers;
        // The key is looked for in order: X-Api-Key, then an Authorization Bearer token, then the
        // apikey query. A present but empty X-Api-Key stops the search there and gets 401.
        auto it = fields.find("X-Api-Key");
        if (it != fields.end()) {
            key = std::string(it->value());
        } else {
            std::string auth(request_.header(http::field::authorization));
            // "Bearer " must match exactly, including its case and the single space.
            if (auth.compare(0, 7, "Bearer ") == 0)
                key = auth.substr(7);
            else if (request_.query.count("apikey"))
                key = request_.query["apikey"];
        }
        if (key.empty())
            return HostResponse::error(401, "An API key is needed (X-Api-Key)");
        if (!host_.context.keys.check(key))
            return HostResponse::error(403, "Invalid API key");
        return std::nullopt;
    }

    // Sends "100 Continue" when the client waits for it, then calls `next`.
    template <class Next>
    void continue_then(Next next)
    {
        auto &req = header_->get();
        // The Expect value is compared without regard to case; without it, the body is read at
        // once.
        if (!beast::iequals(req[http::field::expect], "100-continue"))
            return next();
        auto res = std::make_shared<http::response<http::empty_body>>(http::status::continue_, req.version());
        // res is captured so that the message outlives the write; next carries its own hold on the
        // session.
        http::async_write(stream_, *res, [self = shared_from_this(), res, next](beast::error_code ec, size_t) {
            if (ec)
                return self->close();
            next();
        });
    }

    // Reads a small body (or none), then answers `answer` or, without one, the route's handler.
    void read_small_body(std::optional<HostResponse> answer)
    {
        // The parser checks a declared length against its limit only when the header ends, which was
        // under the header's limit; a chunked body is checked as it arrives.
        if (request_.content_length && *request_.content_length > small_body_limit)
            return respond(HostResponse::error(413, "The request body is too large"), false);
        // Holds a refusal decided at the header (404 or 405) until the body has been read.
        answer_ = std::move(answer);
        continue_then([self = shared_from_this()] {
            // The header parser's message moves into a string parser, which goes on reading the
            // body from the same buffer; request_.headers must follow it.
            self->string_parser_.emplace(std::move(*self->header_));
            self->string_parser_->body_limit(small_body_limit);
            self->request_.headers = &self->string_parser_->get().base();
            http::async_read(self->stream_, self->buffer_, *self->string_parser_,
                             [self](beast::error_code ec, size_t) { self->on_small_body(ec); });
        });
    }

    void on_small_body(beast::error_code ec)
    {
        // A chunked body that passes 64 KiB arrives here as body_limit.
        if (ec == http::error::body_limit)
            return respond(HostResponse::error(413, "The request body is too large"), false);
        if (ec) {
            if (is_http_error(ec))
                return respond(HostResponse::error(400, "Bad request: " + ec.message()), false);
            return close();
        }
        // Whether the connection stays open follows the request's own keep-alive.
        bool keep = string_parser_->get().keep_alive();
        if (answer_)
            return respond(*answer_, keep);
        request_.body = std::move(string_parser_->get().body());
        // The key is checked after the body, unlike for uploads; a refusal keeps the request's
        // keep-alive, since the body is already read.
        if (auto refusal = check_key())
            return respond(*refusal, keep);
        HostResponse response;
        // A handler that throws is answered with 500 and the exception's text.
        try {
            response = route_->handler(request_);
        } catch (const std::exception &e) {
            response = HostResponse::error(500, e.what());
        }
        respond(response, keep);
    }

    void read_upload_start()
    {
        continue_then([self = shared_from_this()] {
            self->upload_parser_.emplace(std::move(*self->header_));
            // For example, an upload_limit of 100 MiB lets the parser accept up to 101 MiB of body
            // before body_limit.
            self->upload_parser_->body_limit(self->host_.config.upload_limit + 1024 * 1024);
            self->request_.headers = &self->upload_parser_->get().base();
            self->chunk_.resize(upload_chunk);
            self->read_upload();
        });
    }

    void read_upload()
    {
        // Each read gets the whole chunk anew, and Beast lowers body.size by what it writes into
        // it.
        auto &body = upload_parser_->get().body();
        body.data = chunk_.data();
        body.size = chunk_.size();
        stream_.expires_after(idle_timeout);
        // Piece by piece: what arrived is stored at once, not when a whole chunk has come together.
        http::async_read_some(stream_, buffer_, *upload_parser_,
                              [self = shared_from_this()](beast::error_code ec, size_t) { self->on_upload(ec); });
    }

    void on_upload(beast::error_code ec)
    {
        // need_buffer only says the chunk is full; its bytes are handed on like any other piece.
        if (ec == http::error::need_buffer)
            ec = {};
        // For example, a 65536-byte chunk with 64536 bytes left unused means 1000 bytes arrived.
        size_t got = chunk_.size() - upload_parser_->get().body().size;
        if (ec == http::error::body_limit) {
            // Dropping the upload removes whatever it had not committed.
            upload_.reset();
            return respond(HostResponse::error(413, "The file is larger than the host accepts"), false);
        }
        if (ec) {
            upload_.reset();
            if (is_http_error(ec))
                return respond(HostResponse::error(400, "Bad request: " + ec.message()), false);
            return close();
        }
        // A false from feed lets the upload word its own refusal through finish(false).
        if (got > 0 && !upload_->feed(chunk_.data(), got)) {
            HostResponse refusal = upload_->finish(false);
            upload_.reset();
            return respond(refusal, false);
        }
        // Checked after feeding, so the last piece is stored before finish(true).
        if (upload_parser_->is_done()) {
            HostResponse response = upload_->finish(true);
            upload_.reset();
            return respond(response, upload_parser_->get().keep_alive());
        }
        read_upload();
    }

    void respond(const HostResponse &r, bool keep_alive)
    {
        unsigned version = version_;
        // Route headers are set after Content-Type, so a route's own Content-Type replaces it.
        auto fill = [&](auto &res) {
            res.result(r.status);
            res.version(version);
            res.set(http::field::server, "Vantix print host");
            if (!r.content_type.empty())
                res.set(http::field::content_type, r.content_type);
            for (const auto &[name, value] : r.headers)
                res.set(name, value);
            res.keep_alive(keep_alive);
        };
        if (!r.file.empty()) {
            beast::error_code ec;
            http::file_body::value_type file;
            // A file that cannot be opened is answered with a JSON 404. That answer's file field
            // is empty, so the second respond() call does not come back here.
            file.open(r.file.c_str(), beast::file_mode::scan, ec);
            if (!ec) {
                auto res = std::make_shared<http::response<http::file_body>>();
                fill(*res);
                res->body() = std::move(file);
                // prepare_payload sets Content-Length from the body's size.
                res->prepare_payload();
                return write(res, keep_alive);
            }
            return respond(HostResponse::error(404, "File not found"), keep_alive);
        }
        auto res = std::make_shared<http::response<http::string_body>>();
        fill(*res);
        res->body() = r.body;
        res->prepare_payload();
        write(res, keep_alive);
    }

    template <class Message>
    void write(const std::shared_ptr<Message> &res, bool keep_alive)
    {
        stream_.expires_after(idle_timeout);
        // The parsers are reset only once the write has ended, since request_.headers points into
        // them until the next header is parsed.
        http::async_write(stream_, *res, [self = shared_from_this(), res, keep_alive](beast::error_code ec, size_t) {
            if (ec)
                return self->close();
            self->string_parser_.reset();
            self->upload_parser_.reset();
            self->header_.reset();
            if (keep_alive)
                return self->read_header();
            self->drain();
        });
    }

    // After an answer that ends the connection: no more sending, and what the client still sends
    // is read and dropped for a moment, so that its stack does not see a reset before our answer.
    void drain()
    {
        beast::error_code ignored;
        // Sends FIN so the client sees the answer end; the timer then bounds the drain to five
        // seconds.
        stream_.socket().shutdown(tcp::socket::shutdown_send, ignored);
        stream_.expires_after(drain_timeout);
        chunk_.resize(upload_chunk);
        drain_more();
    }

    void drain_more()
    {
        // Loops until end of stream, a socket error or the drain timeout, then closes.
        stream_.async_read_some(net::buffer(chunk_), [self = shared_from_this()](beast::error_code ec, size_t) {
            if (ec)
                return self->close();
            self->drain_more();
        });
    }

    void close()
    {
        // Errors are ignored here, because the peer may already be gone.
        beast::error_code ignored;
        stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
        stream_.close();
    }

    // Only one body parser is used per request. buffer_ stays across requests and keeps any bytes
    // read past the current message.
    beast::tcp_stream stream_;
    HostServer::Impl &host_;
    beast::flat_buffer buffer_;
    std::optional<http::request_parser<http::empty_body>> header_;
    std::optional<http::request_parser<http::string_body>> string_parser_;
    std::optional<http::request_parser<http::buffer_body>> upload_parser_;
    HostRequest request_;
    const HostRouter::Route *route_ = nullptr;
    std::optional<HostResponse> answer_;
    // Present only while an upload is being read; it is reset at every end of the upload.
    std::unique_ptr<HostUpload> upload_;
    std::vector<char> chunk_;
    // 11 means HTTP/1.1, which is used when the very first header on a connection fails to parse.
    unsigned version_ = 11;
};
} // namespace

void HostServer::Impl::accept()
{
    // Each connection gets its own strand. The accept re-arms itself after every result, skipping
    // a failed one, and stops only on abort or once the acceptor is closed.
    acceptor->async_accept(net::make_strand(*ioc), [this](beast::error_code ec, tcp::socket socket) {
        if (ec == net::error::operation_aborted || !acceptor->is_open())
            return;
        if (!ec)
            std::make_shared<HostSession>(std::move(socket), *this)->start();
        accept();
    });
}

HostServer::HostServer(HostConfig config, HostPrinters &printers, HostKeys &keys)
    : impl_(std::make_unique<Impl>(std::move(config), printers, keys))
{
}

HostServer::~HostServer()
{
    stop();
}

std::string HostServer::base_path(const std::string &cpu_id)
{
    // The CPU id passes through HostFilesApi::url_path before it joins the path.
    return "/printer/" + HostFilesApi::url_path(cpu_id);
}

void HostServer::start()
{
    // A second start() while the server is running does nothing.
    if (impl_->ioc)
        return;
    impl_->ioc = std::make_unique<net::io_context>();
    beast::error_code ec;
    auto address = net::ip::make_address(impl_->config.address, ec);
    if (ec)
        throw std::runtime_error("the print host's address is not valid: " + impl_->config.address);
    // A port of 0 lets the system choose one; bound_port reads the real port after listen.
    tcp::endpoint endpoint(address, impl_->config.port);
    auto acceptor = std::make_unique<tcp::acceptor>(*impl_->ioc);
    acceptor->open(endpoint.protocol(), ec);
    if (!ec)
        acceptor->set_option(net::socket_base::reuse_address(true), ec);
    if (!ec)
        acceptor->bind(endpoint, ec);
    if (!ec)
        acceptor->listen(net::socket_base::max_listen_connections, ec);
    if (ec) {
        acceptor.reset();  // before the context it uses
        impl_->ioc.reset();
        throw std::runtime_error("the print host cannot listen on " + impl_->config.address + ":"
                                 + std::to_string(impl_->config.port) + ": " + ec.message());
    }
    impl_->bound_port = acceptor->local_endpoint().port();
    impl_->acceptor = std::move(acceptor);
    impl_->accept();
    // At least one thread starts, even when threads is 0 or negative; each thread runs the shared
    // context until stop().
    int n = std::max(1, impl_->config.threads);
    for (int i = 0; i < n; ++i)
        impl_->threads.emplace_back([ioc = impl_->ioc.get()] { ioc->run(); });
}

void HostServer::stop()
{
    // Without a context (never started, or stopped already), there is nothing to do.
    if (!impl_->ioc)
        return;
    // This makes every run() return, so the joins below finish.
    impl_->ioc->stop();
    for (auto &t : impl_->threads)
        t.join();
    impl_->threads.clear();
    // No thread runs the context now. Destroying it destroys the connections' pending handlers and
    // with them the sessions (and any partial upload); the acceptor goes first, as it uses the context.
    impl_->acceptor.reset();
    impl_->ioc.reset();
}

uint16_t HostServer::port() const
{
    // 0 until start() has bound the socket.
    return impl_->bound_port;
}

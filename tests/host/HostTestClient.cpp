// Test-side HTTP over Boost.Beast, and curl started with an argument vector (no shell).
#include "HostTestClient.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {
// Reads one HTTP response with Beast's parser. Any read error, including the host closing without
// answering, returns the default reply: status 0, empty body and no headers. Header names are
// lower-cased so TestReply::header finds them whatever case the host sent. A header sent twice
// keeps only its last value, because the map entry is overwritten.
TestReply read_reply(tcp::socket &socket)
{
    TestReply reply;
    beast::flat_buffer buffer;
    http::response_parser<http::string_body> parser;
    // Raises the parser's body limit so large downloads read in full. A body over 256 MiB makes
    // the read fail, and the reply then comes back with status 0.
    parser.body_limit(256 * 1024 * 1024);
    beast::error_code ec;
    http::read(socket, buffer, parser, ec);
    if (ec)
        return reply;
    auto &res = parser.get();
    reply.status = res.result_int();
    reply.body = res.body();
    for (const auto &f : res) {
        std::string name(f.name_string());
        std::transform(name.begin(), name.end(), name.begin(), [](unsigned char c) { return std::tolower(c); });
        reply.headers[name] = std::string(f.value());
    }
    return reply;
}
} // namespace

// Each call makes its own io_context and connection, sends one HTTP/1.1 request (version 11) and
// reads one reply. Connect and write use the throwing overloads, so a refused connection ends the
// test with an exception rather than a status 0 reply.
TestReply http_request(uint16_t port, const std::string &method, const std::string &target,
                       const TestHeaders &headers, const std::string &body)
{
    net::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    http::request<http::string_body> req(http::string_to_verb(method), target, 11);
    // Set before the caller's headers, so a caller's own Host entry replaces this one.
    req.set(http::field::host, "127.0.0.1:" + std::to_string(port));
    for (const auto &[name, value] : headers)
        req.set(name, value);
    req.body() = body;
    // Runs after the caller's headers, so the body, not a caller's value, decides the length
    // headers.
    req.prepare_payload();
    http::write(socket, req);
    return read_reply(socket);
}

// Unlike http_request, the write takes an error_code, so a write cut short does not throw and a
// reply the host already sent is still read.
TestReply raw_request(uint16_t port, const std::string &bytes)
{
    net::io_context ioc;
    tcp::socket socket(ioc);
    socket.connect(tcp::endpoint(net::ip::make_address("127.0.0.1"), port));
    beast::error_code ec;
    net::write(socket, net::buffer(bytes), ec);  // the host may answer and close before all is sent
    return read_reply(socket);
}

// Each part gets a delimiter line, a Content-Disposition line, an optional Content-Type line, a
// blank line and the value followed by CRLF. For example, boundary "b" with one part named "f"
// holding "x" gives --b, the disposition with name="f", an empty line, x, then the closing --b--
// line.
std::string multipart_body(const std::string &boundary, const std::vector<TestFormPart> &parts)
{
    std::string out;
    for (const auto &p : parts) {
        out += "--" + boundary + "\r\n";
        out += "Content-Disposition: form-data; name=\"" + p.name + "\"";
        if (!p.filename.empty())
            out += "; filename=\"" + p.filename + "\"";
        out += "\r\n";
        if (!p.content_type.empty())
            out += "Content-Type: " + p.content_type + "\r\n";
        out += "\r\n" + p.value + "\r\n";
    }
    out += "--" + boundary + "--\r\n";
    return out;
}

// Without KORVO_CURL defined, returns exit_code -1 and empty output. Otherwise it runs that
// program with args, capturing only its standard output.
CurlResult run_curl(const std::vector<std::string> &args)
{
    CurlResult result;
#ifdef KORVO_CURL
    int out[2];
    if (::pipe(out) != 0)
        return result;
    std::vector<char *> argv;
    std::string program = KORVO_CURL;
    argv.push_back(program.data());
    // execv wants char* entries, and args is const, so the strings are copied to get writable
    // buffers that outlive the exec call.
    std::vector<std::string> copies = args;
    for (auto &a : copies)
        argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = ::fork();
    // The child points stdout at the pipe and closes both ends, then execs. _exit(127) runs only
    // if execv fails, which gives exit code 127 without running the parent's exit handlers in the
    // child.
    if (pid == 0) {
        ::dup2(out[1], 1);
        ::close(out[0]);
        ::close(out[1]);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    ::close(out[1]);
    char buf[4096];
    ssize_t n;
    // The loop ends at end-of-file, which comes only after every write end is closed. That is why
    // the parent closed its own copy first; otherwise read would block forever.
    while ((n = ::read(out[0], buf, sizeof buf)) > 0)
        result.output.append(buf, static_cast<size_t>(n));
    ::close(out[0]);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A child ended by a signal rather than by exiting reports -1.
    result.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
#else
    (void)args;
#endif
    return result;
}

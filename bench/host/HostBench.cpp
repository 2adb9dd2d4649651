// The print host's HTTP side on loopback: upload throughput with the host's peak memory growth (an
// upload is streamed to disk, so the growth stays far below the file's size), and the time to answer
// a status call on a kept-alive connection.
#include "HostServer.h"

#include <benchmark/benchmark.h>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core.hpp>
#include <boost/beast/http.hpp>

#include <sys/resource.h>
#include <unistd.h>

#include <filesystem>
#include <memory>

namespace beast = boost::beast;
namespace http = beast::http;
namespace net = boost::asio;
using tcp = net::ip::tcp;

namespace {
// One idle printer whose id matches the "/printer/CPU0001" paths below; print and job requests
// succeed without doing anything, so the timings are the host's HTTP and file handling alone.
class IdlePrinter : public HostPrinters {
public:
    std::vector<HostPrinterInfo> printers() override
    {
        HostPrinterInfo p;
        p.id = "CPU0001";
        p.model = "Vantix One";
        p.state = HostPrinterState::Idle;
        return {p};
    }
    HostOutcome start_print(const std::string &, const std::string &, const std::string &) override
    {
        return HostOutcome::done();
    }
    HostOutcome job_action(const std::string &, HostJobAction) override { return HostOutcome::done(); }
};

struct Host {
    Host()
    {
        char pattern[] = "/tmp/korvo-host-bench-XXXXXX";
        // mkdtemp fills in the XXXXXX in place, so each Host gets a new directory.
        dir = ::mkdtemp(pattern);
        key = keys.add("bench");
        HostConfig config;
        // The benchmarks connect to whatever port() reports rather than to a fixed port.
        config.port = 0;
        config.spool_dir = dir + "/spool";
        // 1 << 32 is 4 GiB, far above the 50 MiB uploaded.
        config.upload_limit = 1ull << 32;
        config.disk_reserve = 0;
        server = std::make_unique<HostServer>(config, printers, keys);
        server->start();
    }
    ~Host()
    {
        // The server is stopped before its spool directory is deleted.
        server.reset();
        std::filesystem::remove_all(dir);
    }
    std::string dir;
    IdlePrinter printers;
    HostKeys keys;
    std::string key;
    std::unique_ptr<HostServer> server;
};

long max_rss_kib()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    // ru_maxrss is the peak so far, in KiB on Linux, so the counter below shows how far the peak
    // rose and never falls.
    return u.ru_maxrss;
}

void BM_HostUpload(benchmark::State &state)
{
    Host host;
    // Arg(50) gives 50 × 1024 × 1024 = 52,428,800 bytes.
    const size_t size = static_cast<size_t>(state.range(0)) * 1024 * 1024;
    const std::string boundary = "------------------------d74496d66958873e";
    const std::string head = "--" + boundary
                             + "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"big.gcode\"\r\n\r\n";
    const std::string tail = "\r\n--" + boundary + "--\r\n";
    const std::string piece(256 * 1024, 'G');
    long rss_before = max_rss_kib();
    for (auto _ : state) {
        net::io_context ioc;
        tcp::socket socket(ioc);
        socket.connect({net::ip::make_address("127.0.0.1"), host.server->port()});
        // Content-Length counts the part header, the file and the closing boundary.
        std::string request = "POST /printer/CPU0001/api/files/local HTTP/1.1\r\nHost: bench\r\nX-Api-Key: " + host.key
                              + "\r\nContent-Type: multipart/form-data; boundary=" + boundary
                              + "\r\nContent-Length: " + std::to_string(head.size() + size + tail.size()) + "\r\n\r\n"
                              + head;
        net::write(socket, net::buffer(request));
        // 256 KiB pieces: 200 writes for 50 MiB, with min trimming the last piece when the size is
        // no multiple.
        for (size_t sent = 0; sent < size; sent += piece.size())
            net::write(socket, net::buffer(piece.data(), std::min(piece.size(), size - sent)));
        net::write(socket, net::buffer(tail));
        beast::flat_buffer buffer;
        http::response<http::string_body> res;
        http::read(socket, buffer, res);
        if (res.result_int() != 201)
            state.SkipWithError("upload refused");
    }
    // Only the file bytes count, not the multipart framing.
    state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * size));
    // Includes this process's own buffers; the host's share is what exceeds them.
    state.counters["max_rss_growth_MiB"] = static_cast<double>(max_rss_kib() - rss_before) / 1024.0;
}
// Wall-clock time, since most of the work happens on the host's side of the socket.
BENCHMARK(BM_HostUpload)->Arg(50)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_HostStatusCall(benchmark::State &state)
{
    Host host;
    net::io_context ioc;
    tcp::socket socket(ioc);
    // One connection reused by every iteration; the buffer outlives each read, as it may hold
    // bytes already received past the response.
    socket.connect({net::ip::make_address("127.0.0.1"), host.server->port()});
    http::request<http::empty_body> req(http::verb::get, "/printer/CPU0001/api/printer", 11);
    req.set(http::field::host, "bench");
    req.set("X-Api-Key", host.key);
    beast::flat_buffer buffer;
    for (auto _ : state) {
        http::write(socket, req);
        http::response<http::string_body> res;
        http::read(socket, buffer, res);
        benchmark::DoNotOptimize(res.body().data());
    }
}
BENCHMARK(BM_HostStatusCall)->Unit(benchmark::kMicrosecond)->UseRealTime();
} // namespace

BENCHMARK_MAIN();

// Reception throughput: frames arriving in 64-byte pieces, reassembled and parsed into envelopes,
// compared with what a full-speed USB bulk endpoint can deliver (about 1.2 MB/s), and with the JSON
// parser alone on the same envelopes: the library's own share of reception is the ratio of the two.
#include "korvo/korvo.h"
#include "transport/KorvoFrameReceiver.h"

#include <benchmark/benchmark.h>
#include <yajl/yajl_tree.h>

#include <chrono>
#include <cstdio>

#include <string>
#include <vector>

namespace {

constexpr double kFullSpeedBytesPerSecond = 1.2e6;

std::string envelope(size_t n) {
    return R"({"transport":{"attrs":["response"],"id":)" + std::to_string(100000 + n) +
           R"(},"data":{"command":{"idx":22,"name":"wifi_client_get_status","args":)"
           R"({"interface_t":0},"__return__":{"connected":1,"ip_config":{"ip":[192,168,1,)"
           R"(20],"subnet_mask":[255,255,255,0]}}}}})";
}

std::vector<uint8_t> framedStream(size_t frames) {
    std::vector<uint8_t> stream;
    for (size_t n = 0; n < frames; ++n) {
        const std::string text = envelope(n);
        const auto length = static_cast<uint16_t>(text.size() + 1);
        stream.push_back('$');
        stream.push_back(static_cast<uint8_t>(length));
        stream.push_back(static_cast<uint8_t>(length >> 8));
        stream.push_back(static_cast<uint8_t>(~length));
        stream.push_back(static_cast<uint8_t>(~length >> 8));
        stream.insert(stream.end(), text.begin(), text.end());
        stream.push_back(';');
    }
    return stream;
}

void report(benchmark::State& state, size_t bytes) {
    const double total = static_cast<double>(bytes) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(total));
    // Rate of the full-speed bus this reception keeps up with: 1.0 means exactly the bus's limit.
    state.counters["x_full_speed_usb"] = benchmark::Counter(total / kFullSpeedBytesPerSecond,
                                                            benchmark::Counter::kIsRate);
}

// Reassembly alone.
void BM_Reassembly64(benchmark::State& state) {
    const auto stream = framedStream(256);
    size_t frames = 0;
    for (auto _ : state) {
        KorvoFrameReceiver receiver;
        for (size_t at = 0; at < stream.size(); at += 64) {
            const auto piece = static_cast<unsigned>(std::min<size_t>(64, stream.size() - at));
            receiver.feed(stream.data() + at, piece, [&](uint8_t*, unsigned) { ++frames; });
        }
    }
    benchmark::DoNotOptimize(frames);
    report(state, stream.size());
    state.SetLabel("goal: x_full_speed_usb >= 1");
}
BENCHMARK(BM_Reassembly64);

// Reassembly, envelope parse and reply matching as the hotplug thread runs them.
class BenchTransport : public KorvoTransport {
public:
    ~BenchTransport() override { shutdown_transport(); }
    void device_connected(uint8_t) override {}
    void device_disconnected(uint8_t) override {}
    void receive(uint8_t* data, unsigned length) { data_received(data, length, 1); }
};

// Seconds per pass of the last run of each, for the ratio printed at the end.
double gParserSeconds = 0;
double gReceptionSeconds = 0;

void BM_ReassemblyAndParse64(benchmark::State& state) {
    auto stream = framedStream(256);
    BenchTransport transport;
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (size_t at = 0; at < stream.size(); at += 64) {
            const auto piece = static_cast<unsigned>(std::min<size_t>(64, stream.size() - at));
            transport.receive(stream.data() + at, piece);
        }
    }
    gReceptionSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                        static_cast<double>(state.iterations());
    report(state, stream.size());
    state.SetLabel("goal: at most 1.2 x yajl_tree_parse alone (ratio below)");
}
BENCHMARK(BM_ReassemblyAndParse64);

// The parser alone on the same 256 envelope texts, already whole: the floor of reception.
void BM_YajlTreeParseAlone(benchmark::State& state) {
    std::vector<std::string> texts;
    size_t bytes = 0;
    for (size_t n = 0; n < 256; ++n) {
        texts.push_back(envelope(n));
        bytes += texts.back().size() + 6; // as framed, for the same bytes per second
    }
    const auto start = std::chrono::steady_clock::now();
    for (auto _ : state) {
        for (const std::string& text : texts) {
            yajl_val tree = yajl_tree_parse(text.c_str(), nullptr, 0);
            benchmark::DoNotOptimize(tree);
            yajl_tree_free(tree);
        }
    }
    gParserSeconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count() /
                     static_cast<double>(state.iterations());
    report(state, bytes);
    state.SetLabel("goal: none, the baseline of the ratio below");
}
BENCHMARK(BM_YajlTreeParseAlone);

} // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    if (gParserSeconds > 0 && gReceptionSeconds > 0)
        std::printf("reception / yajl_tree_parse alone: %.2f x (goal: at most 1.2 x)\n",
                    gReceptionSeconds / gParserSeconds);
    return 0;
}

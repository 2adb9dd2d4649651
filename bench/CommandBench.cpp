// Firmware command round trips on the simulated bus with a stand-in printer: round trips per second
// and the median round-trip latency, which should stay well under a millisecond when the bus adds none.
#include "BenchClient.h"
#include "korvo/korvo.h"
#include "korvosim/SimBus.h"
#include "korvosim/StandInPrinter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <vector>

namespace {

void BM_CommandRoundTrip(benchmark::State& state) {
    auto& bus = korvosim::SimBus::instance();
    bus.reset();
    korvosim::StandInPrinter::plugInto(1);
    std::vector<double> latencies;
    {
        BenchClient client;
        if (!client.waitConnected()) {
            state.SkipWithError("no printer on the simulated bus");
        } else {
            for (auto _ : state) {
                const auto start = std::chrono::steady_clock::now();
                benchmark::DoNotOptimize(client.servo_dc_position_get(1, static_cast<servo_dc_name_t>(2)));
                latencies.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start)
                                        .count());
                if (!KorvoTransport::last_exchange_succeeded()) {
                    state.SkipWithError("a round trip failed");
                    break;
                }
            }
        }
    }
    bus.reset();
    state.SetItemsProcessed(state.iterations());
    if (!latencies.empty()) {
        std::nth_element(latencies.begin(), latencies.begin() + latencies.size() / 2, latencies.end());
        state.counters["median_us"] = latencies[latencies.size() / 2];
    }
    state.SetLabel("goal: median_us < 1000");
}
BENCHMARK(BM_CommandRoundTrip)->UseRealTime()->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();

// CPU the library uses while a printer is attached and nothing happens: the link's device scans and
// event waits, as process CPU per second of idling.
#include "BenchClient.h"
#include "korvo/korvo.h"
#include "korvosim/SimBus.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <ctime>
#include <thread>

namespace {

double processCpuSeconds() {
    timespec now{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &now);
    return static_cast<double>(now.tv_sec) + static_cast<double>(now.tv_nsec) * 1e-9;
}

void BM_IdleWithOnePrinter(benchmark::State& state) {
    auto& bus = korvosim::SimBus::instance();
    bus.reset();
    // A device that never speaks: a stand-in printer's own clock and worker would count as the library's.
    bus.plug(1);
    double cpu = 0;
    double wall = 0;
    {
        BenchClient client;
        if (!client.waitConnected()) {
            state.SkipWithError("no printer on the simulated bus");
        } else {
            for (auto _ : state) {
                const double cpuStart = processCpuSeconds();
                const auto start = std::chrono::steady_clock::now();
                std::this_thread::sleep_for(std::chrono::seconds(5));
                const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                cpu += processCpuSeconds() - cpuStart;
                wall += seconds;
                state.SetIterationTime(seconds);
            }
        }
    }
    bus.reset();
    if (wall > 0)
        state.counters["cpu_percent_of_one_core"] = 100.0 * cpu / wall;
    state.SetLabel("goal: cpu_percent_of_one_core < 1");
}
BENCHMARK(BM_IdleWithOnePrinter)->UseManualTime()->Unit(benchmark::kSecond)->Iterations(1);

} // namespace

BENCHMARK_MAIN();

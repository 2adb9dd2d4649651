// Job upload cost on the host: checksum pass plus 5120-byte writes onto the simulated bus, as process
// CPU time, against the time a full-speed USB bus needs to carry the same bytes.
#include "BenchClient.h"
#include "korvo/korvo.h"
#include "korvosim/SimBus.h"

#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>

namespace {

constexpr double kFullSpeedBytesPerSecond = 1.2e6;

void BM_UploadOneMegabyte(benchmark::State& state) {
    auto& bus = korvosim::SimBus::instance();
    bus.reset();
    bus.plug(1); // a device that only takes the bytes: the host's side is what is measured
    char path[] = "/tmp/korvo-bench-XXXXXX";
    const int fd = mkstemp(path);
    ::close(fd);
    const size_t size = 1 << 20;
    {
        std::ofstream file(path, std::ios::binary);
        for (size_t i = 0; i < size; ++i)
            file.put(static_cast<char>("G1 X10 Y10\n"[i % 11]));
    }
    {
        BenchClient client;
        if (!client.waitConnected()) {
            state.SkipWithError("no printer on the simulated bus");
        } else {
            for (auto _ : state) {
                client.SendJobFile(1, path, nullptr, nullptr, false);
                state.PauseTiming();
                bus.clearWrites(1, 0x04);
                state.ResumeTiming();
            }
        }
    }
    ::unlink(path);
    bus.reset();
    const double bytes = static_cast<double>(size) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    // Seconds of full-speed bus transfer per second of host CPU: above 1 the host is never the limit.
    state.counters["bus_s_per_cpu_s"] =
        benchmark::Counter(bytes / kFullSpeedBytesPerSecond, benchmark::Counter::kIsRate);
}
BENCHMARK(BM_UploadOneMegabyte)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

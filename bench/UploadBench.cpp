// Job upload cost on the host: checksum pass plus 5120-byte writes onto the simulated bus, as process
// CPU time, against the time a full-speed USB bus needs to carry the same bytes; and the upload's
// throughput on the bus's timing model, as a fraction of what full speed can carry.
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
// 19 packets of 64 bytes in every 1 ms frame: the most a full-speed bulk endpoint can carry.
constexpr double kFullSpeedBusBytesPerSecond = 19 * 64 * 1000.0;

// A 1 MB job file for the upload benchmarks, removed with the object.
class JobFile {
public:
    static constexpr size_t kSize = 1 << 20;
    JobFile() {
        const int fd = mkstemp(path_);
        ::close(fd);
        std::ofstream file(path_, std::ios::binary);
        for (size_t i = 0; i < kSize; ++i)
            file.put(static_cast<char>("G1 X10 Y10\n"[i % 11]));
    }
    ~JobFile() { ::unlink(path_); }
    const char* path() const { return path_; }

private:
    char path_[32] = "/tmp/korvo-bench-XXXXXX";
};

void BM_UploadOneMegabyte(benchmark::State& state) {
    auto& bus = korvosim::SimBus::instance();
    bus.reset();
    bus.plug(1); // a device that only takes the bytes: the host's side is what is measured
    JobFile job;
    {
        BenchClient client;
        if (!client.waitConnected()) {
            state.SkipWithError("no printer on the simulated bus");
        } else {
            for (auto _ : state) {
                client.SendJobFile(1, job.path(), nullptr, nullptr, false);
                state.PauseTiming();
                bus.clearWrites(1, 0x04);
                state.ResumeTiming();
            }
        }
    }
    bus.reset();
    const double bytes = static_cast<double>(JobFile::kSize) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    // Seconds of full-speed bus transfer per second of host CPU: above 1 the host is never the limit.
    state.counters["bus_s_per_cpu_s"] =
        benchmark::Counter(bytes / kFullSpeedBytesPerSecond, benchmark::Counter::kIsRate);
    state.SetLabel("goal: bus_s_per_cpu_s >= 1");
}
BENCHMARK(BM_UploadOneMegabyte)->MeasureProcessCPUTime()->Unit(benchmark::kMillisecond);

// The same upload with the bus's full-speed timing model on: how much of the bus the upload uses.
void BM_UploadOnFullSpeedTiming(benchmark::State& state) {
    auto& bus = korvosim::SimBus::instance();
    bus.reset();
    bus.plug(1);
    JobFile job;
    double seconds = 0;
    {
        BenchClient client;
        if (!client.waitConnected()) {
            state.SkipWithError("no printer on the simulated bus");
        } else {
            bus.setTimingModel(true);
            for (auto _ : state) {
                const auto start = std::chrono::steady_clock::now();
                client.SendJobFile(1, job.path(), nullptr, nullptr, false);
                seconds += std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
                state.PauseTiming();
                bus.clearWrites(1, 0x04);
                state.ResumeTiming();
            }
        }
    }
    bus.reset();
    const double bytes = static_cast<double>(JobFile::kSize) * static_cast<double>(state.iterations());
    state.SetBytesProcessed(static_cast<int64_t>(bytes));
    if (seconds > 0)
        state.counters["fraction_of_full_speed"] = bytes / seconds / kFullSpeedBusBytesPerSecond;
    state.SetLabel("goal: fraction_of_full_speed >= 0.95");
}
BENCHMARK(BM_UploadOnFullSpeedTiming)->UseRealTime()->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace

BENCHMARK_MAIN();

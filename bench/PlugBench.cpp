// From plugging a printer in to its first answered command, over 50 plugs: with libusb's hot-plug
// events, and with the link's half-second bus scan alone (the bus offering no events), in one run.
#include "korvo/korvo.h"
#include "korvosim/SimBus.h"
#include "korvosim/StandInPrinter.h"

#include <benchmark/benchmark.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <random>
#include <thread>
#include <vector>

namespace {

constexpr uint8_t kPort = 1;
constexpr int kPlugs = 50;

// Counts connect and disconnect notices, so a plug can wait for its own.
class PlugClient : public KorvoClient {
public:
    // The counts only grow over the whole run, so a plug is known to have connected when the count
    // reaches that plug's number, with no reset between plugs.
    PlugClient() : KorvoClient(NoticesDeferred) { start_notices(); }
    ~PlugClient() override { shutdown(); }
    void device_connected(uint8_t) override { bump(connects_); }
    void device_disconnected(uint8_t) override { bump(disconnects_); }
    bool waitConnects(int n) { return wait(connects_, n); }
    bool waitDisconnects(int n) { return wait(disconnects_, n); }

private:
    void bump(int& counter) {
        std::lock_guard<std::mutex> lock(mutex_);
        ++counter;
        changed_.notify_all();
    }
    bool wait(const int& counter, int n) {
        std::unique_lock<std::mutex> lock(mutex_);
        // This returns false if the count has not reached n within 5 seconds, which the benchmark
        // reports as a skipped run.
        return changed_.wait_for(lock, std::chrono::seconds(5), [&] { return counter >= n; });
    }
    std::mutex mutex_;
    std::condition_variable changed_;
    int connects_ = 0;
    int disconnects_ = 0;
};

void BM_PlugToFirstAnswer(benchmark::State& state) {
    // Arg(1) and then Arg(0) make two runs in one program: one with hot-plug events and one
    // without.
    const bool events = state.range(0) != 0;
    auto& bus = korvosim::SimBus::instance();
    bus.reset();
    bus.setHotplugEvents(events);
    std::vector<double> millis;
    {
        PlugClient client;
        int plugs = 0;
        // Plugs come at any moment of the scan's period, as a person's hand would bring them.
        std::minstd_rand random(23);
        std::uniform_int_distribution<int> pause(0, 499);
        for (auto _ : state) {
            std::this_thread::sleep_for(std::chrono::milliseconds(pause(random)));
            // The clock starts after the pause, so the random wait is not part of the measured
            // time.
            const auto start = std::chrono::steady_clock::now();
            korvosim::StandInPrinter::plugInto(kPort);
            ++plugs;
            if (!client.waitConnects(plugs)) {
                state.SkipWithError("the plugged printer was not opened");
                break;
            }
            // The answer is thrown away. Whether the exchange worked is read from the transport
            // right after.
            benchmark::DoNotOptimize(client.servo_dc_position_get(kPort, static_cast<servo_dc_name_t>(2)));
            if (!KorvoTransport::last_exchange_succeeded()) {
                state.SkipWithError("the first command was not answered");
                break;
            }
            const double ms =
                std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count();
            millis.push_back(ms);
            // With UseManualTime, this value is the iteration's time, so the unplug and the wait
            // below are not counted.
            state.SetIterationTime(ms / 1000.0);
            bus.unplug(kPort);
            // Waiting for the close means the next plug starts from a closed device.
            if (!client.waitDisconnects(plugs)) {
                state.SkipWithError("the unplugged printer was not closed");
                break;
            }
        }
    }
    bus.reset();
    if (!millis.empty()) {
        std::sort(millis.begin(), millis.end());
        // With 50 samples, index 25 is the upper of the two middle values.
        state.counters["median_ms"] = millis[millis.size() / 2];
        state.counters["worst_ms"] = millis.back();
    }
    state.SetLabel(events ? "hot-plug events; goal: median_ms <= 50" : "scan alone");
}
BENCHMARK(BM_PlugToFirstAnswer)
    ->ArgName("events")
    ->Arg(1)
    ->Arg(0)
    ->Iterations(kPlugs)
    ->UseManualTime()
    ->Unit(benchmark::kMillisecond);

} // namespace

BENCHMARK_MAIN();

// How right the time left of a print is: the real slicer samples printed on the stand-in printer (which
// prints by the G-code's motion on a clock three hundred times the host's) at three speed settings, with and
// without an unannounced two-minute heat-up at the start, followed through the printer's status reports by the
// library's build clock as the program and korvo follow them; at every percent from 5 to 95 the error of the
// time left against the true remaining time by the printer's clock, as a share of the whole print, for the
// plan's estimate and the linear one in the same run. Also how fast a 100 MB file is read into a plan, and its
// memory.
#include "korvo/korvo.h"
#include "korvosim/StandInPrinter.h"

#include <benchmark/benchmark.h>

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using korvosim::StandInPrinter;

constexpr double kClockSpeed = 300.0; // simulated seconds per real second
constexpr double kHeatUpSeconds = 120.0;
constexpr uint8_t kPort = 1;

struct Sample {
    const char* name;
    const char* file;
};

const Sample kSamples[] = {
    {"calibration-cube", "calibration-cube.gcode"},
    {"two-towers", "two-towers.gcode"},
    {"dense-top", "dense-top.gcode"},
};

std::string samplePath(const char* file) {
    return std::string(BENCH_GCODE_DIR) + "/" + file;
}

std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

// A file in /tmp, removed with the object.
class TempFile {
public:
    explicit TempFile(const std::string& content) {
        const int fd = mkstemp(path_);
        ::close(fd);
        std::ofstream(path_, std::ios::binary) << content;
    }
    ~TempFile() { ::unlink(path_); }
    const char* path() const { return path_; }

private:
    char path_[40] = "/tmp/korvo-timeleft-XXXXXX";
};

struct Errors {
    double mean = 0;
    double worst = 0;
};

struct Run {
    bool ok = false;
    std::string error;
    double total = 0;      // simulated seconds from the start of the build to its end
    double unevenness = 0; // the largest gap between time and bytes, percent of the whole
    Errors ours;
    Errors linear;
};

// Follows one printer through its status reports as the program and korvo do: the library's build clock with
// the file's plan, and one without (the straight line), on the printer's reported elapsed time. Each percent
// as first reported, with the stand-in's own clock then, which is the truth the estimates are held against.
class ReportFollower : public KorvoClient {
public:
    ReportFollower(const KorvoPrintPlan& plan, std::function<double()> uptime)
        : KorvoClient(NoticesDeferred), ours(plan), uptime_(std::move(uptime)) {
        start_notices();
    }
    ~ReportFollower() override { shutdown(); }

    void device_connected(uint8_t) override {
        std::lock_guard<std::mutex> lock(mutex);
        connected_ = true;
        changed.notify_all();
    }
    void StatusReceived(uint8_t, StatusMsg status) override {
        const double host = std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
        const double now = uptime_();
        std::lock_guard<std::mutex> lock(mutex);
        ours.Update(status, host);
        linear.Update(status, host);
        const KorvoBuildClock::Activity_t activity = KorvoBuildClock::ActivityOf(status.state);
        if (activity == KorvoBuildClock::Building) {
            if (start < 0)
                start = now;
            if (!seen.count(status.progress)) {
                seen[status.progress] = now - start;
                oursLeft[status.progress] = ours.SecondsLeft();
                linearLeft[status.progress] = linear.SecondsLeft();
            }
        } else if (start >= 0 && activity == KorvoBuildClock::NoJob && end < 0) {
            end = now;
            changed.notify_all();
        }
    }
    bool waitConnected() {
        std::unique_lock<std::mutex> lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(5), [this] { return connected_; });
    }

    std::mutex mutex;
    std::condition_variable changed;
    KorvoBuildClock ours;
    KorvoBuildClock linear;
    std::map<int, double> seen;
    std::map<int, double> oursLeft;
    std::map<int, double> linearLeft;
    double start = -1;
    double end = -1;

private:
    std::function<double()> uptime_;
    bool connected_ = false;
};

// One print of the file on a fresh stand-in at the speed knob's factor; the plan is read from the file as the
// program would read it, the heat-up is only in what the printer gets.
Run printOnce(const std::string& path, double speed, bool heatUp) {
    Run run;
    std::string content = slurp(path);
    if (heatUp) {
        const size_t firstLine = content.find('\n') + 1;
        content.insert(firstLine, "G4 S" + std::to_string(int(kHeatUpSeconds)) + "\n");
    }
    const TempFile sent(content);
    const KorvoPrintPlan plan = KorvoPrintPlan::FromFile(path);
    if (!plan.IsValid()) {
        run.error = "no plan";
        return run;
    }

    korvosim::SimBus::instance().reset();
    // The knob as the owner sets it for every print from now on.
    setenv("KORVO_SIM_PRINT_SPEED", std::to_string(speed).c_str(), 1);
    std::shared_ptr<StandInPrinter> printer = StandInPrinter::plugInto(kPort);
    printer->setSpeed(kClockSpeed);
    std::map<int, double> seen;
    std::map<int, double> oursLeft;
    std::map<int, double> linearLeft;
    double start = -1;
    double end = -1;
    {
        ReportFollower client(plan, [printer] { return printer->uptime(); });
        if (!client.waitConnected()) {
            run.error = "no printer on the simulated bus";
            return run;
        }
        client.SendJobFile(kPort, sent.path(), nullptr, nullptr, false);
        const auto patience = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (printer->state() != "JOB_QUEUED") {
            if (std::chrono::steady_clock::now() > patience) {
                run.error = "the printer did not queue the job";
                return run;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        printer->pressButton();
        std::unique_lock<std::mutex> lock(client.mutex);
        client.changed.wait_for(lock, std::chrono::minutes(5), [&] { return client.end >= 0; });
        seen = client.seen;
        oursLeft = client.oursLeft;
        linearLeft = client.linearLeft;
        start = client.start;
        end = client.end;
    }
    printer.reset();
    korvosim::SimBus::instance().reset();
    if (end < 0) {
        run.error = "the print did not end";
        return run;
    }
    run.total = end - start;

    // KORVO_BENCH_TRACE=1 shows every percent, for a look at where an estimate goes wrong.
    const bool trace = std::getenv("KORVO_BENCH_TRACE") != nullptr;
    int counted = 0;
    for (int p = 5; p <= 95; ++p) {
        const auto at = seen.lower_bound(p);
        if (at == seen.end())
            break;
        const double remaining = run.total - at->second;
        const double left = oursLeft[at->first];
        const double lin = linearLeft[at->first];
        const double ourError = std::fabs(left - remaining) / run.total * 100;
        // No estimate at all counts as "nothing left".
        const double linError = std::fabs(std::max(0.0, lin) - remaining) / run.total * 100;
        run.ours.mean += ourError;
        run.linear.mean += linError;
        run.ours.worst = std::max(run.ours.worst, ourError);
        run.linear.worst = std::max(run.linear.worst, linError);
        if (trace)
            std::printf("  %3d%%  built %7.1f s  left %7.1f s  ours %7.1f s  linear %7.1f s  planned %7.1f s\n",
                        at->first, at->second, remaining, left, lin, plan.SecondsAtPercent(at->first));
        ++counted;
    }
    // Time against bytes over the measured span: how far the print strays from a straight line.
    const auto from = seen.lower_bound(5);
    const auto to = seen.lower_bound(95);
    if (from != seen.end() && to != seen.end() && to->first > from->first) {
        for (auto it = from; it != std::next(to); ++it) {
            const double timeShare = (it->second - from->second) / (to->second - from->second);
            const double byteShare = double(it->first - from->first) / (to->first - from->first);
            run.unevenness = std::max(run.unevenness, std::fabs(timeShare - byteShare) * 100);
        }
    }
    if (counted == 0) {
        run.error = "no progress seen";
        return run;
    }
    run.ours.mean /= counted;
    run.linear.mean /= counted;
    run.ok = true;
    return run;
}

const char* verdict(bool met) {
    return met ? "met" : "MISSED";
}

// A sample is uneven when its time and its bytes part ways by more than this share of the print.
constexpr double kUneven = 10.0;

void BM_TimeLeft(benchmark::State& state) {
    const Sample& sample = kSamples[state.range(0)];
    const double speed = state.range(1) / 100.0;
    const bool heatUp = state.range(2) != 0;
    Run run;
    for (auto _ : state)
        run = printOnce(samplePath(sample.file), speed, heatUp);
    if (!run.ok) {
        state.SkipWithError(run.error.c_str());
        return;
    }
    const bool uneven = run.unevenness > kUneven;
    const double ratio = run.linear.mean / std::max(run.ours.mean, 1e-9);
    state.counters["ours_mean_%"] = run.ours.mean;
    state.counters["ours_worst_%"] = run.ours.worst;
    state.counters["linear_mean_%"] = run.linear.mean;
    state.counters["linear_worst_%"] = run.linear.worst;
    state.counters["print_min"] = run.total / 60;
    std::printf("%-16s speed %.2f %-10s %5.1f min %-6s| ours mean %5.2f %% (goal <= 5 %%: %s), worst %5.2f %% "
                "(goal <= 10 %%: %s) | linear mean %5.2f %%, worst %5.2f %% | linear/ours %5.1fx%s\n",
                sample.name, speed, heatUp ? "+heat-up" : "", run.total / 60, uneven ? "uneven" : "even", run.ours.mean,
                verdict(run.ours.mean <= 5), run.ours.worst, verdict(run.ours.worst <= 10), run.linear.mean,
                run.linear.worst, ratio, uneven ? (ratio >= 3 ? " (goal >= 3x: met)" : " (goal >= 3x: MISSED)") : "");
    std::fflush(stdout);
}

void timeLeftArguments(benchmark::internal::Benchmark* b) {
    for (int sample = 0; sample < int(std::size(kSamples)); ++sample)
        for (int speed : {80, 100, 125})
            for (int heatUp : {0, 1})
                b->Args({sample, speed, heatUp});
}
BENCHMARK(BM_TimeLeft)->Apply(timeLeftArguments)->Iterations(1)->Unit(benchmark::kSecond)->UseRealTime();

long maxRssKilobytes() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// A 100 MB file of the kind slicers write: layers of short extruding moves, travels, retractions and
// comments; written piece by piece so that making it costs no memory.
class GeneratedFile {
public:
    explicit GeneratedFile(uint64_t size) {
        const int fd = mkstemp(path_);
        ::close(fd);
        std::ofstream out(path_, std::ios::binary);
        out << "M201 X1000 Y1000 Z100 E2000\nM204 P1000 R1500 T1500\nM104 S215\nM190 S60\nM109 S215\nG28\nM83\n";
        uint64_t written = 0;
        char line[96];
        for (int layer = 0; written < size; ++layer) {
            std::string block = ";LAYER_CHANGE\n;Z:" + std::to_string(0.2 * (layer + 1)) + "\nG1 Z" +
                                std::to_string(0.2 * (layer + 1)) + " F720\n";
            for (int i = 0; i < 2000; ++i) {
                const double angle = i * 0.0314159;
                const double r = 20 + (i % 50) * 0.3;
                const int n = std::snprintf(line, sizeof line, "G1 X%.3f Y%.3f E%.5f F%d\n", 100 + r * std::cos(angle),
                                            100 + r * std::sin(angle), 0.03 + (i % 7) * 0.001, i % 100 ? 1800 : 9000);
                block.append(line, size_t(n));
                if (i % 250 == 0)
                    block += "G1 E-0.8 F2100\nG1 X150 Y150 F9000\nG1 E0.8 F2100\n;TYPE:Perimeter\n";
            }
            out << block;
            written += block.size();
        }
    }
    ~GeneratedFile() { ::unlink(path_); }
    const char* path() const { return path_; }

private:
    char path_[40] = "/tmp/korvo-plan-XXXXXX";
};

void BM_PlanOf100MB(benchmark::State& state) {
    const GeneratedFile file(uint64_t{100} << 20);
    const long rssBefore = maxRssKilobytes();
    KorvoPrintPlan plan;
    for (auto _ : state) {
        plan = KorvoPrintPlan::FromFile(file.path());
        benchmark::DoNotOptimize(plan);
    }
    const long rssAfter = maxRssKilobytes();
    if (!plan.IsValid()) {
        state.SkipWithError("no plan");
        return;
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(plan.FileSize()));
    state.counters["max_rss_MB"] = double(rssAfter) / 1024;
    state.counters["rss_growth_MB"] = double(rssAfter - rssBefore) / 1024;
    state.counters["points"] = double(plan.Points().size());
    std::printf("plan of %.0f MB: %.1f planned hours in %zu points; max RSS %.1f MB before reading, %.1f MB after "
                "(goal: flat); the time per read is the benchmark's (goal: under 3 s)\n",
                double(plan.FileSize()) / (1 << 20), plan.TotalSeconds() / 3600, plan.Points().size(),
                double(rssBefore) / 1024, double(rssAfter) / 1024);
    std::fflush(stdout);
}
BENCHMARK(BM_PlanOf100MB)->Unit(benchmark::kSecond)->Iterations(3)->UseRealTime();

} // namespace

BENCHMARK_MAIN();

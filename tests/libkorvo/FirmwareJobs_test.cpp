// The stand-in printer's job channel as the library sees it.
// Uploads checked by their Adler-32, a print through its states, pause, resume, abort, filament runs.
#include "SimSupport.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <unistd.h>

using namespace korvotest;
using korvosim::StandInPrinter;
using Status = KorvoJobInterface::StatusMsg;

namespace {

constexpr uint8_t kPort = 1;
// Fast enough that a whole print takes a fraction of a real second.
constexpr double kSpeed = 1000.0;
constexpr auto kLong = std::chrono::milliseconds(20000);

// A G-code file of `lines` lines of about 30 bytes: printing moves of 10 mm at 10 mm/s to and fro from the
// homed corner, each of which the printer takes from rest to rest in 1.01 s (1 s at speed, 0.01 s lost speeding up and
// slowing down at 1000 mm/s²).
constexpr double kSecondsPerLine = 1.01;
std::string gcode(int lines) {
    std::string text;
    char line[64];
    for (int i = 0; i < lines; ++i) {
        std::snprintf(line, sizeof line, "G1 X%d.00 Y0.00 E%d.%d F600\n", i % 2 ? 0 : 10, i * 4 / 10, i * 4 % 10);
        text += line;
    }
    return text;
}

uint32_t adlerFromZero(const std::string& data) {
    return static_cast<uint32_t>(
        adler32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size())));
}

std::string header(size_t size, uint32_t adler) {
    return R"({"metadata":{"version":1,"type":"file_push"},"file_push":{"size":)" + std::to_string(size) +
           R"(,"adler32":)" + std::to_string(adler) + R"(,"job_id":""}})";
}

class FirmwareJobsTest : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        printer = std::make_shared<StandInPrinter>();
        printer->setSpeed(kSpeed);
        bus().plug(kPort, korvosim::kVendor, korvosim::kPrinterProduct, printer);
        client = std::make_unique<RecordingClient>();
        ASSERT_TRUE(client->waitConnected(kPort));
    }
    void TearDown() override {
        client.reset();
        SimTest::TearDown();
    }
    ~FirmwareJobsTest() override {
        for (const std::string& f : files)
            ::unlink(f.c_str());
    }

    std::string tempFile(const std::string& content) {
        char name[] = "/tmp/korvo-fw-job-XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        ::close(fd);
        std::ofstream(name, std::ios::binary) << content;
        files.push_back(name);
        return name;
    }
    void sendRaw(const std::string& bytes) {
        client->SendJobData(kPort, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<unsigned>(bytes.size()));
    }

    // The reports of the fixture's printer, from number `from` on.
    std::vector<Status> statuses(size_t from = 0) {
        std::vector<Status> out;
        for (const auto& [port, status] : client->statuses())
            if (port == kPort)
                out.push_back(status);
        out.erase(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(std::min(from, out.size())));
        return out;
    }
    // Asks for a report and waits until it and everything the printer sent before it have arrived.
    // Returns how many reports have arrived by then.
    size_t settle() {
        const uint64_t answered = printer->statusAnswersSent();
        client->RequestStatus(kPort);
        EXPECT_TRUE(waitUntil(
            [&] { return printer->statusAnswersSent() > answered && statuses().size() == printer->reportsSent(); },
            kLong));
        return statuses().size();
    }
    // Waits for a report in this state, after report number `from`; returns its index (or the count).
    size_t waitForState(const std::string& state, size_t from = 0) {
        size_t found = 0;
        const bool seen = waitUntil(
            [&] {
                const auto all = statuses(from);
                for (size_t i = 0; i < all.size(); ++i)
                    if (all[i].state == "PRNST_" + state) {
                        found = from + i;
                        return true;
                    }
                return false;
            },
            kLong);
        EXPECT_TRUE(seen) << "no report of state " << state << "; the printer is in " << printer->state();
        return seen ? found : statuses().size();
    }
    // The states of the reports from `from` on, repeats of one state folded.
    std::vector<std::string> statesSince(size_t from) {
        std::vector<std::string> states;
        for (const Status& s : statuses(from))
            if (states.empty() || states.back() != s.state)
                states.push_back(s.state);
        return states;
    }

    std::shared_ptr<StandInPrinter> printer;
    std::unique_ptr<RecordingClient> client;
    std::vector<std::string> files;
};

std::vector<std::string> prefixed(std::vector<std::string> states) {
    for (std::string& s : states)
        s = "PRNST_" + s;
    return states;
}

TEST_F(FirmwareJobsTest, StatusOnRequestCarriesIdentityStateAndClock) {
    client->RequestStatus(kPort);
    ASSERT_TRUE(waitUntil([&] { return !client->statuses().empty(); }));
    const Status s = statuses().front();
    EXPECT_EQ(s.model_name, "M1");
    EXPECT_EQ(s.cpu_id.size(), 24u);
    EXPECT_EQ(s.firmware_name, "vantix-fw");
    EXPECT_EQ(s.firmware_version, "1.4.0");
    EXPECT_EQ(s.accept_version, 2);
    EXPECT_EQ(s.state, "PRNST_IDLE");
    EXPECT_EQ(s.filament, "LOADED");
    EXPECT_NEAR(s.extruder_temperature, 23.0, 0.5) << "a cold printer is at room temperature";
    EXPECT_EQ(s.error, 0);
    EXPECT_EQ(s.progress, 0);

    // The printer's clock runs at its speed: a real tenth of a second is a hundred simulated seconds.
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    client->RequestStatus(kPort);
    ASSERT_TRUE(waitUntil([&] { return client->statuses().size() == 2; }));
    const Status later = statuses().back();
    EXPECT_GE(later.time_boot - s.time_boot, 100);
    EXPECT_GE(later.time_idle, later.time_boot - 1) << "idle since power-up";
    EXPECT_EQ(later.cpu_id, s.cpu_id);
}

TEST_F(FirmwareJobsTest, UploadedJobIsCheckedAndPrintedThroughEveryStateToIdle) {
    const std::string content = gcode(300);
    client->SendJobFile(kPort, tempFile(content), nullptr, nullptr, false);
    waitForState("JOB_QUEUED");
    const StandInPrinter::JobRecord job = printer->lastJob();
    EXPECT_TRUE(job.complete);
    EXPECT_TRUE(job.checksumOk);
    EXPECT_EQ(job.received, content.size());
    EXPECT_EQ(job.computed, adlerFromZero(content));

    // It waits for the button, however long.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_EQ(printer->state(), "JOB_QUEUED");
    printer->pressButton();
    const size_t idle = waitForState("IDLE", 2);
    ASSERT_LT(idle, statuses().size());

    EXPECT_EQ(statesSince(0),
              prefixed({"FILE_RX", "JOB_QUEUED", "JOB_PREP", "HOMING_INIT", "HOMING_HEATING", "HOMING_XY",
                        "HOMING_Z_ROUGH", "HOMING_Z_FINE", "HOMING_COMPLETE", "BUILDING", "IDLE"}));
    std::vector<int> progress;
    int firstElapsed = -1;
    int lastElapsed = -1;
    for (const Status& s : statuses()) {
        EXPECT_EQ(s.error, 0) << s.state;
        if (s.state == "PRNST_HOMING_XY") {
            EXPECT_NEAR(s.extruder_temperature, 215.0, 3.0) << "homing goes on once the nozzle is hot";
        }
        if (s.state != "PRNST_BUILDING")
            continue;
        progress.push_back(s.progress);
        EXPECT_GE(s.time_elapsed, lastElapsed);
        lastElapsed = s.time_elapsed;
        if (firstElapsed < 0)
            firstElapsed = s.time_elapsed;
        EXPECT_FALSE(s.file.empty());
    }
    std::vector<int> everyPercent(101);
    for (int i = 0; i <= 100; ++i)
        everyPercent[static_cast<size_t>(i)] = i;
    EXPECT_EQ(progress, everyPercent) << "a report at every percent, from the start of the build";
    // The printer builds by the moves: 100 % comes as the last of the 300 lines starts (whole seconds
    // reported).
    EXPECT_NEAR(lastElapsed - firstElapsed, 299 * kSecondsPerLine, 1.0);

    const Status done = statuses(idle).front();
    EXPECT_EQ(done.progress, 0);
    EXPECT_EQ(done.file, "") << "the finished job is cleared";
}

// The slicer's own figure from the file's footer, "; estimated printing time (normal mode) = 18m 14s".
double slicerEstimate(const std::string& path) {
    std::ifstream in(path);
    const std::string key = "; estimated printing time (normal mode) = ";
    for (std::string line; std::getline(in, line);) {
        if (line.rfind(key, 0) != 0)
            continue;
        double seconds = 0;
        std::istringstream parts(line.substr(key.size()));
        for (std::string part; parts >> part;) {
            const double value = std::atof(part.c_str());
            seconds += value * (part.back() == 'd' ? 86400 : part.back() == 'h' ? 3600 : part.back() == 'm' ? 60 : 1);
        }
        return seconds;
    }
    return 0;
}

TEST_F(FirmwareJobsTest, SlicedFilePrintsForAboutAsLongAsTheSlicerEstimatedAndTheSpeedKnobScalesItsMoves) {
    const std::string sample = KORVO_GCODE_SAMPLES "/calibration-cube.gcode";
    const double estimate = slicerEstimate(sample);
    ASSERT_GT(estimate, 600.0) << sample;
    // Three printers print it side by side: at the normal speed, slowed down by a call and sped up by the
    // environment.
    printer->setPrintSpeed(1.0);
    auto slower = std::make_shared<StandInPrinter>();
    slower->setPrintSpeed(0.8);
    setenv("KORVO_SIM_PRINT_SPEED", "1.25", 1);
    auto faster = std::make_shared<StandInPrinter>();
    unsetenv("KORVO_SIM_PRINT_SPEED");
    EXPECT_EQ(faster->printSpeed(), 1.25);
    const std::vector<std::pair<uint8_t, std::shared_ptr<StandInPrinter>>> printers = {
        {kPort, printer}, {uint8_t{2}, slower}, {uint8_t{3}, faster}};
    for (const auto& [port, p] : printers) {
        if (port != kPort) {
            p->setSpeed(kSpeed);
            bus().plug(port, korvosim::kVendor, korvosim::kPrinterProduct, p);
            ASSERT_TRUE(client->waitConnected(port));
        }
        client->SendJobFile(port, sample, nullptr, nullptr, false);
    }
    auto reportsOf = [&](uint8_t port) {
        std::vector<Status> out;
        for (const auto& [from, s] : client->statuses())
            if (from == port)
                out.push_back(s);
        return out;
    };
    auto reached = [&](uint8_t port, const std::string& state) {
        const std::vector<Status> all = reportsOf(port);
        return std::any_of(all.begin(), all.end(), [&](const Status& s) { return s.state == "PRNST_" + state; });
    };
    for (const auto& [port, p] : printers) {
        ASSERT_TRUE(waitUntil([&] { return reached(port, "JOB_QUEUED"); }, kLong)) << p->state();
        p->pressButton();
    }
    // Seconds from the start of the build to the report of 100 %, as the last line starts.
    std::vector<double> builds;
    for (const auto& [port, p] : printers) {
        SCOPED_TRACE("port " + std::to_string(port));
        ASSERT_TRUE(waitUntil([&] { return reached(port, "IDLE"); }, kLong)) << p->state();
        int start = -1;
        int last = -1;
        int progress = 0;
        for (const Status& s : reportsOf(port)) {
            if (s.state != "PRNST_BUILDING")
                continue;
            EXPECT_GE(s.progress, progress) << "the file is taken in from its start to its end";
            progress = s.progress;
            if (start < 0)
                start = s.time_elapsed;
            last = s.time_elapsed;
        }
        EXPECT_EQ(progress, 100);
        builds.push_back(last - start);
    }
    // A generous band: the slicer leaves out the heating (the bed alone takes three minutes here), and its
    // planner takes corners by another rule than the printer's and looks further ahead. What it catches is
    // a printer that does not print by the file's motion at all.
    EXPECT_GT(builds[0], 0.85 * estimate);
    EXPECT_LT(builds[0], 1.35 * estimate);
    // The knob scales the moves, not the waits for the heaters.
    EXPECT_GT(builds[1], builds[0]);
    EXPECT_LT(builds[1], builds[0] / 0.8);
    EXPECT_LT(builds[2], builds[0]);
    EXPECT_GT(builds[2], builds[0] / 1.25);
}

TEST_F(FirmwareJobsTest, DataArrivesInAnyPiecesAndAMismatchedChecksumIsError12) {
    const std::string content = gcode(40);
    struct Case {
        const char* what;
        std::vector<size_t> pieces; // write sizes of the data, the last one taking the rest
        bool corrupt;
        std::vector<std::string> states;
        int error;
    } cases[] = {
        {"header and all data in one write", {}, false, {"FILE_RX", "JOB_QUEUED"}, 0},
        {"odd pieces", {1, 7, 64, 500}, false, {"FILE_RX", "JOB_QUEUED"}, 0},
        {"one byte changed", {3, 333}, true, {"FILE_RX", "IDLE"}, 12},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::string data = content;
        if (c.corrupt)
            data[100] ^= 0x20;
        const size_t from = settle();
        std::string stream = header(content.size(), adlerFromZero(content));
        size_t pos = 0;
        if (c.pieces.empty()) {
            stream += data;
            pos = data.size();
        }
        sendRaw(stream);
        for (size_t piece : c.pieces) {
            sendRaw(data.substr(pos, piece));
            pos += piece;
        }
        if (pos < data.size())
            sendRaw(data.substr(pos));
        waitForState(c.states.back(), from);
        EXPECT_EQ(statesSince(from), prefixed(c.states));
        EXPECT_EQ(statuses().back().error, c.error);
        const StandInPrinter::JobRecord job = printer->lastJob();
        EXPECT_TRUE(job.complete);
        EXPECT_EQ(job.checksumOk, !c.corrupt);
        EXPECT_EQ(job.computed, adlerFromZero(data));
        client->SendAbort(kPort); // a queued job is dropped; the next case starts idle
        waitUntil([&] { return printer->state() == "IDLE"; });
    }
    // After the data, the channel reads objects again: a status request is answered (settle checks).
    settle();
}

TEST_F(FirmwareJobsTest, PauseResumeAndAbortDuringABuild) {
    // Long enough (10000 lines, about 170 simulated minutes) that the build is still running while the
    // test steers it.
    client->SendJobFile(kPort, tempFile(gcode(10000)), nullptr, nullptr, false);
    waitForState("JOB_QUEUED");
    printer->pressButton();
    waitUntil([&] { return printer->progress() >= 1; }, kLong);

    size_t from = settle();
    client->SendPause(kPort);
    waitForState("PAUSED", from);
    std::vector<std::string> states = statesSince(from);
    if (!states.empty() && states.front() == "PRNST_BUILDING")
        states.erase(states.begin()); // a progress report may come before the pause lands
    EXPECT_EQ(states, prefixed({"EXEC_PAUSE_CMD", "PAUSED"}));
    const int held = printer->progress();
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // 200 simulated seconds, 2 % of the build
    EXPECT_EQ(printer->progress(), held) << "a paused build makes no progress";

    from = settle();
    client->SendPause(kPort);
    waitForState("BUILDING", from);
    EXPECT_EQ(statesSince(from), prefixed({"UNPAUSED", "BUILDING"}));
    EXPECT_TRUE(waitUntil([&] { return printer->progress() > held; }, kLong)) << "resumed";

    from = settle();
    client->SendAbort(kPort);
    waitForState("IDLE", from);
    EXPECT_EQ(statesSince(from).back(), "PRNST_IDLE");
    for (const std::string& state : statesSince(from)) // progress reports may come before the abort lands
        EXPECT_TRUE(state == "PRNST_BUILDING" || state == "PRNST_IDLE") << state;
    const Status aborted = statuses().back();
    EXPECT_EQ(aborted.progress, 0);
    EXPECT_EQ(aborted.file, "");
    EXPECT_EQ(printer->progress(), 0);

    // Pause and abort without a job change nothing: the only report is the answer to the request.
    from = settle();
    client->SendPause(kPort);
    client->SendAbort(kPort);
    EXPECT_EQ(settle(), from + 1);
    EXPECT_EQ(statuses().back().state, "PRNST_IDLE");
}

TEST_F(FirmwareJobsTest, RunningOutOfFilamentHoldsTheBuildUntilFilamentIsLoaded) {
    client->SendJobFile(kPort, tempFile(gcode(10000)), nullptr, nullptr, false);
    waitForState("JOB_QUEUED");
    printer->pressButton();
    waitUntil([&] { return printer->progress() >= 1; }, kLong);

    size_t from = settle();
    printer->runOutOfFilament();
    waitForState("FILAMENT_OUT", from);
    EXPECT_EQ(statuses().back().filament, "UNLOADED");
    const int held = printer->progress();

    from = settle();
    EXPECT_EQ(client->load_initiate(kPort), 0);
    waitForState("PAUSED", from);
    EXPECT_EQ(statesSince(from), prefixed({"LOADFIL_HEATING", "LOADFIL_EXTRUDING", "PAUSED"}));
    EXPECT_EQ(statuses().back().filament, "LOADED");
    EXPECT_EQ(printer->progress(), held);

    from = settle();
    client->SendPause(kPort);
    waitForState("BUILDING", from);
    EXPECT_TRUE(waitUntil([&] { return printer->progress() > held; }, kLong));
    client->SendAbort(kPort);
    waitForState("IDLE", from);
}

TEST_F(FirmwareJobsTest, FilamentLoadAndUnloadWithTheirErrorCodes) {
    enum Action { Load, Unload };
    struct Case {
        const char* what;
        bool loadedBefore;
        Action action;
        std::function<void(StandInPrinter&)> arrange;
        unsigned char returned;
        std::vector<std::string> states; // from the first report after the request
        int error;
        const char* filament;
    } cases[] = {
        {"load", false, Load, nullptr, 0, {"LOADFIL_HEATING", "LOADFIL_EXTRUDING", "IDLE"}, 0, "LOADED"},
        {"load when loaded", true, Load, nullptr, 6, {"IDLE"}, 6, "LOADED"},
        {"load, nozzle never hot",
         false,
         Load,
         [](auto& p) { p.failNextLoad(8); },
         0,
         {"LOADFIL_HEATING", "IDLE"},
         8,
         "UNLOADED"},
        {"load, nothing extruded",
         false,
         Load,
         [](auto& p) { p.failNextLoad(9); },
         0,
         {"LOADFIL_HEATING", "LOADFIL_EXTRUDING", "IDLE"},
         9,
         "UNLOADED"},
        {"unload", true, Unload, nullptr, 0, {"REMFIL_HEATING", "REMFIL_RETRACTING", "IDLE"}, 0, "UNLOADED"},
        {"unload when unloaded", false, Unload, nullptr, 11, {"IDLE"}, 11, "UNLOADED"},
        {"unload, filament stuck",
         true,
         Unload,
         [](auto& p) { p.failNextUnload(); },
         0,
         {"REMFIL_HEATING", "REMFIL_RETRACTING", "IDLE"},
         13,
         "LOADED"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        printer->setFilamentLoaded(c.loadedBefore);
        if (c.arrange)
            c.arrange(*printer);
        const size_t from = settle();
        EXPECT_EQ(c.action == Load ? client->load_initiate(kPort) : client->unload_initiate(kPort), c.returned);
        waitForState("IDLE", from);
        EXPECT_EQ(statesSince(from), prefixed(c.states));
        const Status last = statuses().back();
        EXPECT_EQ(last.error, c.error);
        EXPECT_EQ(last.filament, c.filament);
        for (const Status& s : statuses(from)) {
            if (s.state == "PRNST_LOADFIL_EXTRUDING" || s.state == "PRNST_REMFIL_RETRACTING") {
                EXPECT_NEAR(s.extruder_temperature, 220.0, 3.0) << "filament moves only through a hot nozzle";
            }
        }
    }
    // A load while printing is refused without touching the job.
    client->SendJobFile(kPort, tempFile(gcode(10)), nullptr, nullptr, false);
    waitForState("JOB_QUEUED");
    EXPECT_NE(client->load_initiate(kPort), 0);
    EXPECT_EQ(printer->state(), "JOB_QUEUED");
}

TEST_F(FirmwareJobsTest, AutoStartFromTheEnvironmentAndMutedReports) {
    // A printer made while KORVO_SIM_AUTO_START=1 presses its own button; a muted one sends no report
    // at all but still takes the job.
    setenv("KORVO_SIM_AUTO_START", "1", 1);
    auto automatic = std::make_shared<StandInPrinter>();
    unsetenv("KORVO_SIM_AUTO_START");
    auto muted = std::make_shared<StandInPrinter>();
    muted->setReportsMuted(true);
    for (auto [port, p] : {std::pair{uint8_t{2}, automatic}, std::pair{uint8_t{3}, muted}}) {
        p->setSpeed(kSpeed);
        bus().plug(port, korvosim::kVendor, korvosim::kPrinterProduct, p);
        ASSERT_TRUE(client->waitConnected(port));
        client->SendJobFile(port, tempFile(gcode(20)), nullptr, nullptr, false);
    }
    auto statesOf = [&](uint8_t port) {
        std::vector<std::string> states;
        for (const auto& [from, s] : client->statuses())
            if (from == port && (states.empty() || states.back() != s.state))
                states.push_back(s.state);
        return states;
    };
    EXPECT_TRUE(waitUntil([&] { return statesOf(2).size() >= 4; }, kLong)) << automatic->state();
    std::vector<std::string> states = statesOf(2);
    states.resize(4);
    EXPECT_EQ(states, prefixed({"FILE_RX", "JOB_QUEUED", "JOB_PREP", "HOMING_INIT"}));

    client->RequestStatus(3);
    settle(); // port 1 answers; port 3, asked first, would have answered by now
    EXPECT_TRUE(statesOf(3).empty());
    EXPECT_TRUE(waitUntil([&] { return muted->state() == "JOB_QUEUED"; }));
    EXPECT_TRUE(muted->lastJob().checksumOk);
    EXPECT_TRUE(statesOf(3).empty());
}

} // namespace

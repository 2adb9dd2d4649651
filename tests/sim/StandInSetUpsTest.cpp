// The stand-in printer as real set-ups have it, seen through the library's client: firmware that reports
// only when asked, a printer that stays on while its cable is out, and one that is printing already.
#include "../libkorvo/SimSupport.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <map>
#include <unistd.h>

using namespace korvotest;
using korvosim::StandInPrinter;
using Status = KorvoJobInterface::StatusMsg;

namespace {

constexpr uint8_t kPort = 1;
constexpr double kSpeed = 1000.0; // a simulated second is a real millisecond
constexpr auto kLong = std::chrono::milliseconds(20000);

// `lines` moves of 10 mm at 10 mm/s to and fro, about a second each.
std::string gcode(int lines) {
    std::string text;
    char line[64];
    for (int i = 0; i < lines; ++i) {
        std::snprintf(line, sizeof line, "G1 X%d.00 Y0.00 E%d.%d F600\n", i % 2 ? 0 : 10, i * 4 / 10, i * 4 % 10);
        text += line;
    }
    return text;
}

// The upload's header as the library writes it, with a job id of the host's choosing.
std::string header(const std::string& data, const std::string& jobId) {
    const auto adler = adler32(0, reinterpret_cast<const Bytef*>(data.data()), static_cast<uInt>(data.size()));
    return R"({"metadata":{"version":1,"type":"file_push"},"file_push":{"size":)" + std::to_string(data.size()) +
           R"(,"adler32":)" + std::to_string(adler) + R"(,"job_id":")" + jobId + R"("}})";
}

class StandInSetUpsTest : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        printer = plug(kPort);
        client = std::make_unique<RecordingClient>();
        ASSERT_TRUE(client->waitConnected(kPort));
    }
    void TearDown() override {
        client.reset();
        SimTest::TearDown();
    }
    ~StandInSetUpsTest() override {
        for (const std::string& f : files)
            ::unlink(f.c_str());
    }

    std::shared_ptr<StandInPrinter> plug(uint8_t port, std::shared_ptr<StandInPrinter> p = nullptr) {
        if (!p) {
            p = std::make_shared<StandInPrinter>();
            p->setSpeed(kSpeed);
        }
        bus().plug(port, korvosim::kVendor, korvosim::kPrinterProduct, p);
        return p;
    }
    std::string tempFile(const std::string& content) {
        char name[] = "/tmp/korvo-setups-XXXXXX";
        const int fd = mkstemp(name);
        EXPECT_GE(fd, 0);
        ::close(fd);
        std::ofstream(name, std::ios::binary) << content;
        files.push_back(name);
        return name;
    }
    void sendRaw(const std::string& bytes, uint8_t port = kPort) {
        client->SendJobData(port, reinterpret_cast<const uint8_t*>(bytes.data()), static_cast<unsigned>(bytes.size()));
    }
    std::vector<Status> statuses(uint8_t port = kPort) {
        std::vector<Status> out;
        for (const auto& [from, status] : client->statuses())
            if (from == port)
                out.push_back(status);
        return out;
    }
    // Asks the printer for a report and waits until it and everything the printer sent before it have
    // arrived; returns that answer.
    Status ask(const std::shared_ptr<StandInPrinter>& p, uint8_t port) {
        const uint64_t answered = p->statusAnswersSent();
        client->RequestStatus(port);
        EXPECT_TRUE(waitUntil(
            [&] { return p->statusAnswersSent() > answered && statuses(port).size() >= p->reportsSent(); }, kLong));
        const std::vector<Status> all = statuses(port);
        return all.empty() ? Status{} : all.back();
    }

    std::shared_ptr<StandInPrinter> printer;
    std::unique_ptr<RecordingClient> client;
    std::vector<std::string> files;
};

TEST_F(StandInSetUpsTest, PollOnlyFirmwareAnswersStatusRequestsWithTheCurrentStateAndPushesNoReport) {
    printer->setPushesReports(false);
    const Status idle = ask(printer, kPort);
    EXPECT_EQ(idle.state, "PRNST_IDLE");

    // Changes that a pushing printer reports each: the filament twice, the upload, its start, the
    // preparation and every percent of the build so far.
    printer->setFilamentLoaded(false);
    printer->setFilamentLoaded(true);
    client->SendJobFile(kPort, tempFile(gcode(10000)), nullptr, nullptr, false);
    ASSERT_TRUE(waitUntil([&] { return printer->state() == "JOB_QUEUED"; }, kLong)) << printer->state();
    printer->pressButton();
    ASSERT_TRUE(waitUntil([&] { return printer->progress() >= 3; }, kLong)) << printer->state();
    // Events are not status reports: they still go out by themselves.
    printer->pushDebug("poll-only");
    ASSERT_TRUE(waitUntil([&] { return !client->debugs().empty(); }));

    const int before = printer->progress();
    const Status building = ask(printer, kPort);
    const int after = printer->progress();
    EXPECT_EQ(statuses().size(), 2u) << "reports the printer sent without being asked";
    EXPECT_EQ(printer->reportsSent(), 2u);
    EXPECT_EQ(printer->statusAnswersSent(), 2u);
    EXPECT_EQ(building.state, "PRNST_BUILDING");
    EXPECT_GE(building.progress, before);
    EXPECT_LE(building.progress, after);
    EXPECT_EQ(building.file, "job1.gcode");
    EXPECT_GT(building.time_elapsed, 0);
    EXPECT_EQ(building.filament, "LOADED");
}

// Away for 300 simulated seconds in the middle of a build, then plugged in again: the first report the
// host gets is of that job, 300 seconds on. (A printer whose power goes with the cable would first
// deliver what it had left unsent at the unplug.)
TEST_F(StandInSetUpsTest, PrinterThatKeepsPowerBuildsOnWhileUnpluggedAndReportsTheSameJobFurtherOn) {
    printer->setKeepsPower(true);
    const std::string data = gcode(10000); // about 170 simulated minutes
    sendRaw(header(data, "cable-pull") + data);
    ASSERT_TRUE(waitUntil([&] { return printer->state() == "JOB_QUEUED"; }, kLong)) << printer->state();
    printer->pressButton();
    ASSERT_TRUE(waitUntil([&] { return printer->progress() >= 2; }, kLong)) << printer->state();
    const Status left = ask(printer, kPort);
    ASSERT_EQ(left.state, "PRNST_BUILDING");

    constexpr double kAway = 300.0;
    const double unplugged = printer->uptime();
    bus().unplug(kPort);
    ASSERT_TRUE(waitUntil([&] { return client->disconnects(kPort) == 1; }));
    ASSERT_TRUE(waitUntil([&] { return printer->uptime() >= unplugged + kAway; }, kLong));
    const size_t seen = statuses().size();
    plug(kPort, printer);
    ASSERT_TRUE(waitUntil([&] { return client->connects(kPort) == 2; }));
    client->RequestStatus(kPort);
    ASSERT_TRUE(waitUntil([&] { return statuses().size() > seen; }, kLong));

    const Status back = statuses()[seen];
    EXPECT_EQ(back.state, "PRNST_BUILDING");
    EXPECT_EQ(back.job_id, "cable-pull");
    EXPECT_EQ(back.file, left.file);
    EXPECT_EQ(back.cpu_id, left.cpu_id);
    EXPECT_GE(back.time_elapsed, left.time_elapsed + kAway - 1);
    EXPECT_GT(back.progress, left.progress);
}

// A printer plugged in while it builds, and one that builds while the program starts, report what a
// build started by an upload reports at the same elapsed time.
TEST_F(StandInSetUpsTest, PrinterAlreadyBuildingShowsARunningBuildFromItsFirstReport) {
    const std::string data = gcode(10000);
    constexpr int kIn = 600;

    // The same file uploaded and started on port 3, as reference: the elapsed time of each percent.
    auto reference = plug(3);
    ASSERT_TRUE(client->waitConnected(3));
    client->SendJobFile(3, tempFile(data), nullptr, nullptr, false);
    ASSERT_TRUE(waitUntil([&] { return reference->state() == "JOB_QUEUED"; }, kLong));
    reference->pressButton();
    std::map<int, long long> firstAt; // percent -> time_elapsed of its first report
    ASSERT_TRUE(waitUntil(
        [&] {
            for (const Status& s : statuses(3))
                if (s.state == "PRNST_BUILDING" && firstAt.count(s.progress) == 0)
                    firstAt[s.progress] = s.time_elapsed;
            return !firstAt.empty() && firstAt.rbegin()->second > kIn + 200;
        },
        kLong));
    client->SendAbort(3);

    auto check = [&](const Status& s, const std::string& jobId) {
        EXPECT_EQ(s.state, "PRNST_BUILDING");
        EXPECT_EQ(s.job_id, jobId);
        EXPECT_EQ(s.file, "job1.gcode") << "the printer's own name for its first job";
        EXPECT_GE(s.time_elapsed, kIn);
        EXPECT_LT(s.time_elapsed, kIn + 100);
        EXPECT_GE(s.time_boot, s.time_elapsed) << "on at least as long as it has been printing";
        EXPECT_NEAR(s.extruder_temperature, 215.0, 3.0);
        ASSERT_EQ(firstAt.count(s.progress), 1u) << s.progress;
        EXPECT_LE(firstAt[s.progress], s.time_elapsed + 1) << "at " << s.progress << " %";
        if (firstAt.count(s.progress + 1) != 0) {
            EXPECT_GE(firstAt[s.progress + 1], s.time_elapsed - 1) << "at " << s.progress << " %";
        }
    };

    // Plugged in while the program runs.
    auto arriving = std::make_shared<StandInPrinter>();
    arriving->setSpeed(kSpeed);
    ASSERT_TRUE(arriving->startBuilding(data, "arriving", kIn));
    EXPECT_FALSE(arriving->startBuilding(data, "again", kIn)) << "a busy printer takes no second job";
    plug(2, arriving);
    ASSERT_TRUE(client->waitConnected(2));
    {
        SCOPED_TRACE("plugged in building");
        check(ask(arriving, 2), "arriving");
    }

    // Building before the program starts, set up by the environment of the preloaded bus.
    client.reset();
    bus().unplug(kPort);
    setenv("KORVO_SIM_PRINTING", (tempFile(data) + ":" + std::to_string(kIn)).c_str(), 1);
    auto preloaded = std::make_shared<StandInPrinter>();
    unsetenv("KORVO_SIM_PRINTING");
    preloaded->setSpeed(kSpeed);
    plug(kPort, preloaded);
    client = std::make_unique<RecordingClient>();
    ASSERT_TRUE(client->waitConnected(kPort));
    {
        SCOPED_TRACE("building at start");
        check(ask(preloaded, kPort), "");
    }
}

TEST_F(StandInSetUpsTest, EnvironmentSetsPollOnlyAndKeptPowerForEveryNewPrinter) {
    EXPECT_TRUE(printer->pushesReports());
    EXPECT_FALSE(printer->keepsPower());
    setenv("KORVO_SIM_POLL_ONLY", "1", 1);
    setenv("KORVO_SIM_KEEP_POWER", "1", 1);
    auto set = std::make_shared<StandInPrinter>();
    unsetenv("KORVO_SIM_POLL_ONLY");
    unsetenv("KORVO_SIM_KEEP_POWER");
    EXPECT_FALSE(set->pushesReports());
    EXPECT_TRUE(set->keepsPower());
}

} // namespace

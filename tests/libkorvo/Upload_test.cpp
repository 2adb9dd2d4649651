// Job uploads with two writes in flight on the simulated bus: the bytes and their order through retried
// time-outs, the stop at a failed write, and an unplug or close while writes are in flight.
#include "SimSupport.h"

#include <libusb.h>

#include <fstream>
#include <future>
#include <unistd.h>

using namespace korvotest;
using korvosim::Bytes;

namespace {

constexpr uint8_t kPort = 1;
constexpr size_t kBlock = 5120;

class UploadTest : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        bus().plug(kPort); // takes the bytes and never answers: what reaches it is what is checked
        client = std::make_unique<RecordingClient>();
        ASSERT_TRUE(client->waitConnected(kPort));
        // Each 5120-byte write then lasts about 4 ms on the bus, so the next one is queued behind it.
        bus().setTimingModel(true);
    }
    void TearDown() override {
        client.reset();
        SimTest::TearDown();
    }
    ~UploadTest() override {
        if (!path.empty())
            ::unlink(path.c_str());
    }
    // A job whose every 4-byte group holds its own offset, so a repeated or missing piece shows.
    std::string makeJob(size_t blocks) {
        content.clear();
        for (uint32_t offset = 0; content.size() < blocks * kBlock; offset += 4)
            content.append(reinterpret_cast<const char*>(&offset), 4);
        char name[] = "/tmp/korvo-upload-XXXXXX";
        const int fd = mkstemp(name);
        ::close(fd);
        std::ofstream(name, std::ios::binary) << content;
        path = name;
        return path;
    }
    // The data writes the device received after the header, joined.
    std::string received() {
        std::string data;
        const std::vector<Bytes> writes = bus().writes(kPort, 0x04);
        for (size_t i = 1; i < writes.size(); ++i)
            data.append(writes[i].begin(), writes[i].end());
        return data;
    }
    // "" when the device received exactly the first `bytes` of the job, else where it went wrong (the
    // bytes themselves would flood the report).
    std::string receivedFirst(size_t bytes) {
        const std::string got = received();
        const std::string want = content.substr(0, bytes);
        if (got == want)
            return "";
        const auto diff = std::mismatch(got.begin(), got.end(), want.begin(), want.end());
        return "received " + std::to_string(got.size()) + " bytes of the expected " + std::to_string(want.size()) +
               ", first difference at offset " + std::to_string(diff.first - got.begin());
    }
    std::string upload(std::vector<double>* progress = nullptr) {
        static thread_local std::vector<double>* sink;
        sink = progress;
        try {
            client->SendJobFile(
                kPort, path,
                [](double percent, std::string, void*) {
                    if (sink)
                        sink->push_back(percent);
                },
                nullptr, false);
        } catch (const KorvoException& e) {
            return e.what();
        }
        return "";
    }

    std::unique_ptr<RecordingClient> client;
    std::string content;
    std::string path;
};

TEST_F(UploadTest, BytesArriveOnceAndInOrderThroughRetriesAndStopAtTheFirstFailedWrite) {
    makeJob(8);
    constexpr int T = LIBUSB_ERROR_TIMEOUT;
    struct Case {
        const char* name;
        std::vector<int> results; // header write first, then one per data write attempt
        size_t blocks_received;   // whole blocks that reach the device
        const char* error;
    } cases[] = {
        {"no fault", {}, 8, ""},
        {"older write times out, the one behind it is sent again", {0, 0, 0, T}, 8, ""},
        {"three time-outs in a row, then it goes", {0, 0, T, T, T}, 8, ""},
        {"time-outs apart never add up", {0, T, T, 0, T, T, 0, T, T}, 8, ""},
        {"a fourth time-out in a row ends the upload", {0, 0, 0, T, T, T, T}, 2, "Send failed - libusb error: -7"},
        {"an error ends the upload at once", {0, 0, 0, 0, LIBUSB_ERROR_IO}, 3, "Send failed - libusb error: -1"},
        {"a stall after a time-out", {0, 0, T, LIBUSB_ERROR_PIPE}, 1, "Send failed - libusb error: -9"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        bus().clearWrites(kPort, 0x04);
        bus().queueWriteResults(kPort, 0x04, c.results);
        std::vector<double> progress;
        EXPECT_EQ(upload(&progress), c.error);
        EXPECT_EQ(receivedFirst(c.blocks_received * kBlock), "");
        EXPECT_EQ(!progress.empty() && progress.back() == 100.0, *c.error == '\0') << "completion reported";
        bus().queueWriteResults(kPort, 0x04, {});
    }
    // The printer takes the next upload normally after a failed one.
    bus().clearWrites(kPort, 0x04);
    EXPECT_EQ(upload(), "");
    EXPECT_EQ(receivedFirst(content.size()), "");
}

TEST_F(UploadTest, UnplugOrCloseDuringAnUploadEndsItPromptlyAndFreesEverything) {
    makeJob(200); // about 0.85 s on the bus
    for (const bool unplug : {true, false}) {
        SCOPED_TRACE(unplug ? "unplug" : "close");
        if (!unplug) {
            bus().plug(kPort);
            ASSERT_TRUE(waitUntil([&] { return client->connects(kPort) == 2; }));
            bus().setTimingModel(true);
        }
        bus().clearWrites(kPort, 0x04);
        testing::internal::CaptureStderr();
        auto running = std::async(std::launch::async, [&] { return upload(); });
        ASSERT_TRUE(waitUntil([&] { return bus().writes(kPort, 0x04).size() >= 20; }));
        const auto stopped = std::chrono::steady_clock::now();
        if (unplug)
            bus().unplug(kPort);
        else
            KorvoTransport::close(kPort);
        ASSERT_EQ(running.wait_for(5s), std::future_status::ready) << "the upload hangs";
        const std::string error = running.get();
        const auto took = std::chrono::steady_clock::now() - stopped;
        EXPECT_TRUE(error == "Send failed - libusb error: -4" || error == "Send failed - Device no longer connected.")
            << error;
        EXPECT_LT(took, 1s) << "ended at its write time-out, not at the " << (unplug ? "unplug" : "close");
        EXPECT_EQ(receivedFirst(received().size()), "") << "what went out is a clean prefix";
        EXPECT_TRUE(waitUntil([&] { return client->disconnects(kPort) == (unplug ? 1 : 2); }));
        EXPECT_TRUE(waitUntil([&] {
            const korvosim::LeakReport live = bus().leaks();
            return live.handles == 0 && live.transfers == (unplug ? 0 : 2);
        })) << bus().leaks().describe();
        EXPECT_EQ(testing::internal::GetCapturedStderr().find("still in flight"), std::string::npos)
            << "a handle was closed under a write in flight";
    }
}

} // namespace

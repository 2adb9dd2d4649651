// Soak on the simulated bus: unplug during an upload, unplug during a command and a different device on
// the printer's port, cycle after cycle. Nothing may hang or leak, a waiting command ends at the unplug
// rather than at its reply time-out, and the printer works after every re-plug.
// KORVO_SOAK_CYCLES sets the number of cycles (default 60); the time they took is printed.
#include "SimSupport.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <future>
#include <unistd.h>

using namespace korvotest;
using korvosim::StandInPrinter;

namespace {

constexpr uint8_t kPort = 2;

int cycles() {
    const char* text = std::getenv("KORVO_SOAK_CYCLES");
    return text && std::atoi(text) > 0 ? std::atoi(text) : 60;
}

class SoakTest : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        // Named per process: another run of this program (a second build tree's test run) must not
        // remove the file under this one, which would end every upload before it starts.
        job = testing::TempDir() + "korvo-soak-job-" + std::to_string(getpid()) + ".gcode";
        std::ofstream out(job, std::ios::binary);
        for (int line = 0; line < 40000; ++line)
            out << "G1 X" << line % 200 << " Y" << line % 190 << " E0.05\n";
    }
    void TearDown() override {
        std::remove(job.c_str());
        SimTest::TearDown();
    }

    std::shared_ptr<StandInPrinter> plugPrinter(RecordingClient& client, int connects) {
        auto printer = StandInPrinter::plugInto(kPort);
        EXPECT_TRUE(waitUntil([&] { return client.connects(kPort) >= connects; })) << "printer not opened";
        return printer;
    }
    void unplug(RecordingClient& client, int disconnects) {
        bus().unplug(kPort);
        EXPECT_TRUE(waitUntil([&] { return client.disconnects(kPort) >= disconnects; })) << "no disconnect";
    }
    // Runs the call on its own thread; fails the test when it is still running after the limit.
    template <typename F> void endsWithin(const char* what, std::chrono::seconds limit, F call) {
        auto done = std::async(std::launch::async, call);
        ASSERT_EQ(done.wait_for(limit), std::future_status::ready) << what << " hangs";
    }
    std::string job;
};

TEST_F(SoakTest, UnplugDuringUploadsAndCommandsAndOtherDevicesOnThePort) {
    const int total = cycles();
    const auto start = std::chrono::steady_clock::now();
    int connects = 0, disconnects = 0;
    {
        RecordingClient client;
        for (int cycle = 0; cycle < total && !HasFatalFailure(); ++cycle) {
            SCOPED_TRACE("cycle " + std::to_string(cycle));
            auto printer = plugPrinter(client, ++connects);
            const std::shared_ptr<char> version = client.bio_get_version(kPort);
            ASSERT_TRUE(version && std::string(version.get()) == "1.4.0") << "printer does not work after re-plug";

            switch (cycle % 3) {
            case 0: { // unplug while the job's bytes are being written
                std::atomic<int> writes{0};
                bus().setWriteObserver([&](uint8_t port, uint8_t endpoint, const korvosim::Bytes&) {
                    if (port == kPort && endpoint == 0x04)
                        ++writes;
                });
                auto upload = std::async(std::launch::async, [&] {
                    try {
                        client.SendJobFile(kPort, job, nullptr, nullptr, false);
                    } catch (const KorvoException&) {
                        // the expected end of an upload whose printer went away
                    }
                });
                EXPECT_TRUE(waitUntil([&] { return writes >= 1 + cycle % 7; }, 5000ms)) << "the upload never got going";
                unplug(client, ++disconnects);
                ASSERT_EQ(upload.wait_for(5s), std::future_status::ready) << "upload hangs after the unplug";
                bus().setWriteObserver(nullptr);
                break;
            }
            case 1: { // unplug while a command waits for its reply
                printer->setReplyDelay(60s);
                const size_t before = printer->envelopes().size();
                auto command = std::async(std::launch::async, [&] {
                    const auto sent = std::chrono::steady_clock::now();
                    client.bio_get_serial(kPort);
                    return std::make_pair(client.last_command_answered(), std::chrono::steady_clock::now() - sent);
                });
                ASSERT_TRUE(printer->waitForEnvelopes(before + 1, 5000ms));
                unplug(client, ++disconnects);
                ASSERT_EQ(command.wait_for(5s), std::future_status::ready)
                    << "the command waits for its time-out instead of ending at the unplug";
                EXPECT_FALSE(command.get().first);
                break;
            }
            default: { // a different device takes the port, then a printer again
                unplug(client, ++disconnects);
                bus().plug(kPort, korvosim::kVendor, korvosim::kDfuProduct);
                std::this_thread::sleep_for(std::chrono::milliseconds(50 + cycle % 50));
                EXPECT_EQ(client.connects(kPort), connects) << "a device in update mode is not a printer";
                bus().unplug(kPort);
                break;
            }
            }
            // With no printer on the bus the link holds nothing (a scan may hold a list for a moment).
            EXPECT_TRUE(waitUntil([&] {
                const korvosim::LeakReport live = bus().leaks();
                return live.deviceLists == 0 && live.handles == 0 && live.transfers == 0;
            })) << bus().leaks().describe();
        }
    } // the link stops here; the bus aborts on anything left open
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("soak: %d cycles in %.1f s (%.1f ms per cycle)\n", total, seconds, 1000.0 * seconds / total);
    EXPECT_TRUE(bus().leaks().clean()) << bus().leaks().describe();
}

} // namespace

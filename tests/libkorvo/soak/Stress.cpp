// Stress on the simulated bus: eight threads send commands to four printers at once, 10 000 round trips
// in all. Every reply must reach the caller that asked, from the printer it asked.
#include "SimSupport.h"

#include <atomic>

using namespace korvotest;
using korvosim::StandInPrinter;

namespace {

constexpr int kThreads = 8;
constexpr int kPrinters = 4;
constexpr int kRoundTrips = 10000;

class StressTest : public SimTest {};

TEST_F(StressTest, RepliesReachTheirCallersAcrossThreadsAndPrinters) {
    RecordingClient client;
    for (uint8_t port = 1; port <= kPrinters; ++port) {
        StandInPrinter::plugInto(port);
        ASSERT_TRUE(client.waitConnected(port));
        // Each printer converts millimetres with its own resolution, so a reply from the wrong printer
        // shows as well as one meant for another caller.
        servo_dc_client_config_t config = client.servo_dc_config_get(port, SERVO_DC_Z);
        config.pos_res_eu_per_mm = static_cast<float>(8 * port);
        client.servo_dc_config_set(port, SERVO_DC_Z, config);
        ASSERT_TRUE(client.last_command_answered());
    }

    std::atomic<int> wrong{0}, unanswered{0};
    std::vector<std::thread> threads;
    for (int t = 0; t < kThreads; ++t) {
        threads.emplace_back([&, t] {
            for (int n = 0; n < kRoundTrips / kThreads; ++n) {
                const uint8_t port = static_cast<uint8_t>(1 + (t + n) % kPrinters);
                const int k = t * kRoundTrips + n; // unique per call
                const int32_t native = client.servo_dc_units_client_to_native(port, SERVO_DC_Z, k * 0.125f);
                if (!client.last_command_answered())
                    ++unanswered;
                else if (native != k * static_cast<int32_t>(port))
                    ++wrong;
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(wrong.load(), 0) << "replies delivered to the wrong caller";
    EXPECT_EQ(unanswered.load(), 0);
}

} // namespace

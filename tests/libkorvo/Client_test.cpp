// The client facade: announcing printers already plugged in, and being destroyed while notices run.
#include "SimSupport.h"

#include <atomic>

using namespace korvotest;
using korvosim::StandInPrinter;

namespace {

// Adds nothing to SimTest; it only groups these tests under one name.
class ClientTest : public SimTest {};

// The printers exist before the client, so they must be announced from the client's start-up. The
// 600 ms pause gives a duplicate announcement time to arrive before the counts are checked.
TEST_F(ClientTest, PrintersPluggedBeforehandAreAnnounced) {
    StandInPrinter::plugInto(1);
    StandInPrinter::plugInto(4);
    RecordingClient client;
    EXPECT_TRUE(client.waitConnected(1));
    EXPECT_TRUE(client.waitConnected(4));
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(client.connects(1), 1) << "announced once, whichever part registered first";
    EXPECT_EQ(client.connects(4), 1);
}

// A client whose connect call-back is slow and uses its own members.
class SlowClient : public KorvoClient {
public:
    // start_notices() is called in the body, after calls_, mutex_ and seen_ are constructed,
    // because the call-backs use all three.
    explicit SlowClient(std::atomic<int>& calls) : KorvoClient(NoticesDeferred), calls_(calls) { start_notices(); }
    // shutdown() must run here, while the members still exist. The base destructor runs only after
    // mutex_ and seen_ are destroyed.
    ~SlowClient() override {
        shutdown();
        seen_.clear(); // nothing may call in once shutdown() returned
    }
    void device_connected(uint8_t port) override {
        // The pause keeps call-backs in progress while the destructor may be running.
        std::this_thread::sleep_for(20ms);
        std::lock_guard<std::mutex> lock(mutex_);
        seen_.push_back(port);
        ++calls_;
    }
    // Disconnects go through the same path, so they are counted in calls_ too.
    void device_disconnected(uint8_t port) override { device_connected(port); }

private:
    std::atomic<int>& calls_;
    std::mutex mutex_;
    std::vector<uint8_t> seen_;
};

// Six printers and client lifetimes of 0, 7, 14, 21 and 28 ms end the client at different points
// in the notice stream. The count must not rise after the client's scope closes.
TEST_F(ClientTest, DestructionWhileNoticesAreInFlightIsClean) {
    for (uint8_t port = 1; port <= 6; ++port)
        StandInPrinter::plugInto(port);
    for (int round = 0; round < 5; ++round) {
        std::atomic<int> calls{0};
        {
            SlowClient client(calls);
            std::this_thread::sleep_for(std::chrono::milliseconds(round * 7));
        }
        const int after = calls.load();
        std::this_thread::sleep_for(100ms);
        EXPECT_EQ(calls.load(), after) << "no notice ran after the client was gone";
    }
}

} // namespace

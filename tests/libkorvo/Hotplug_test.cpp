// Printers plugged and pulled out, found by the bus's hot-plug events or by the link's scan alone.
#include "SimSupport.h"

#include <libusb.h>

#include <algorithm>

using namespace korvotest;
using korvosim::StandInPrinter;

namespace {

bool answers(RecordingTransport& transport, uint8_t port) {
    KorvoMessage ping(&transport, KorvoMessage::Request | KorvoMessage::Twoway);
    transport.send_message(ping, port);
    return KorvoTransport::last_exchange_succeeded();
}

struct Mode {
    const char* name;
    bool events;
};
void PrintTo(const Mode& mode, std::ostream* out) {
    *out << mode.name;
}

class PlugTest : public SimTest, public testing::WithParamInterface<Mode> {
protected:
    void SetUp() override {
        SimTest::SetUp();
        bus().setHotplugEvents(GetParam().events);
    }
};

TEST_P(PlugTest, PluggedPrinterIsOpenedAndAnswersAndItsUnplugClosesIt) {
    RecordingTransport transport;
    for (int plug = 1; plug <= 2; ++plug) {
        StandInPrinter::plugInto(3);
        ASSERT_TRUE(transport.waitFor(true, 3, plug)) << "plug " << plug;
        EXPECT_TRUE(answers(transport, 3)) << "plug " << plug;
        bus().unplug(3);
        ASSERT_TRUE(transport.waitFor(false, 3, plug)) << "plug " << plug;
    }
    EXPECT_EQ(transport.count(true, 3), 2);
    EXPECT_EQ(transport.count(false, 3), 2);
}

// The handle a notice named for each printer, told apart by the traffic it carries.
uint8_t handleOf(RecordingTransport& transport, const std::vector<uint8_t>& handles, StandInPrinter& printer) {
    for (uint8_t handle : handles) {
        const size_t before = printer.envelopes().size();
        if (answers(transport, handle) && printer.envelopes().size() > before)
            return handle;
    }
    return 0;
}

std::vector<uint8_t> connectedHandles(const RecordingTransport& transport) {
    std::vector<uint8_t> handles;
    for (const Notice& notice : transport.notices())
        if (notice.connected && std::find(handles.begin(), handles.end(), notice.port) == handles.end())
            handles.push_back(notice.port);
    return handles;
}

// Two printers on port 1 of hubs on two buses, as a desk with two hubs has them: each keeps a handle of
// its own over scans and hot-plug events elsewhere, its traffic goes to it alone, and it gets its handle
// back when it comes back to its place. A printer alone on its port number has that number.
TEST_P(PlugTest, PrintersOnTheSamePortOfTwoHubsKeepTheirOwnHandles) {
    using korvosim::SimPort;
    auto a = StandInPrinter::plugInto(SimPort{1, {1, 1}});
    auto b = StandInPrinter::plugInto(SimPort{2, {1, 1}});
    RecordingTransport transport;
    ASSERT_TRUE(waitUntil([&] { return connectedHandles(transport).size() >= 2; }))
        << "connected: " << connectedHandles(transport).size();
    const std::vector<uint8_t> handles = connectedHandles(transport);
    ASSERT_EQ(handles.size(), 2u);
    const uint8_t ha = handleOf(transport, handles, *a);
    const uint8_t hb = handleOf(transport, handles, *b);
    ASSERT_NE(ha, 0);
    ASSERT_NE(hb, 0);
    ASSERT_NE(ha, hb);
    EXPECT_NE(hb, 255) << "programs take 255 for no printer";
    EXPECT_TRUE(ha == 1 || hb == 1) << "the first of them keeps its port number";

    // Printers coming and going on port 1 of a third hub, and scans meanwhile.
    for (int round = 1; round <= 3; ++round) {
        auto c = StandInPrinter::plugInto(SimPort{3, {2, 1}});
        ASSERT_TRUE(waitUntil([&] { return connectedHandles(transport).size() == 3; })) << "round " << round;
        const uint64_t lists = bus().deviceListCalls();
        ASSERT_TRUE(waitUntil([&] { return bus().deviceListCalls() >= lists + 2; })) << "two scans";
        bus().unplug(SimPort{3, {2, 1}});
        ASSERT_TRUE(waitUntil([&] {
            const auto all = transport.notices();
            return std::count_if(all.begin(), all.end(), [](const Notice& n) { return !n.connected; }) == round;
        })) << "round "
            << round;
    }
    const uint64_t lists = bus().deviceListCalls();
    ASSERT_TRUE(waitUntil([&] { return bus().deviceListCalls() >= lists + 2; }));
    EXPECT_EQ(transport.count(false, ha), 0) << "spurious disconnects of the printer on 1-1.1";
    EXPECT_EQ(transport.count(false, hb), 0) << "spurious disconnects of the printer on 2-1.1";
    EXPECT_EQ(transport.count(true, ha), 1);
    EXPECT_EQ(transport.count(true, hb), 1);
    EXPECT_EQ(handleOf(transport, {ha}, *a), ha) << "traffic for a reaches a";
    EXPECT_EQ(handleOf(transport, {hb}, *b), hb) << "traffic for b reaches b";

    // Back at its place, a printer has its handle again.
    bus().unplug(SimPort{2, {1, 1}});
    ASSERT_TRUE(transport.waitFor(false, hb));
    auto again = StandInPrinter::plugInto(SimPort{2, {1, 1}});
    ASSERT_TRUE(transport.waitFor(true, hb, 2)) << "the printer back on 2-1.1 has another handle";
    EXPECT_EQ(handleOf(transport, {hb}, *again), hb);

    // Alone on its port number, a printer behind a hub has that number.
    auto lone = StandInPrinter::plugInto(SimPort{4, {3, 7}});
    ASSERT_TRUE(transport.waitFor(true, 7));
    EXPECT_EQ(handleOf(transport, {7}, *lone), 7);
    EXPECT_EQ(transport.count(false, ha), 0);
}

INSTANTIATE_TEST_SUITE_P(Link, PlugTest, testing::Values(Mode{"events", true}, Mode{"scanAlone", false}),
                         [](const testing::TestParamInfo<Mode>& info) { return std::string(info.param.name); });

class HotplugTest : public SimTest {
protected:
    void SetUp() override {
        SimTest::SetUp();
        bus().setHotplugEvents(true); // whatever the environment says
    }
    void TearDown() override {
        bus().setDeviceListFailure(0);
        SimTest::TearDown();
    }
};

// With every device list failing, no scan can find a printer: only its arrival can open it, and only
// its departure can release a printer that was closed (it has no transfers left to fail).
TEST_F(HotplugTest, PrinterComesAndGoesByItsEventsWhenNoScanCanFindIt) {
    RecordingTransport transport;
    bus().setDeviceListFailure(LIBUSB_ERROR_NO_MEM);

    StandInPrinter::plugInto(3);
    ASSERT_TRUE(transport.waitFor(true, 3)) << "the arrival did not open the printer";
    EXPECT_TRUE(answers(transport, 3));

    KorvoTransport::close(3);
    ASSERT_TRUE(transport.waitFor(false, 3));
    bus().unplug(3);
    EXPECT_TRUE(waitUntil([&] { return bus().leaks().deviceRefs == 0; }))
        << "the closed printer still holds its device after leaving: " << bus().leaks().describe();

    StandInPrinter::plugInto(3);
    ASSERT_TRUE(transport.waitFor(true, 3, 2)) << "a printer plugged again is opened again";
    EXPECT_TRUE(answers(transport, 3));
    bus().unplug(3);
    ASSERT_TRUE(transport.waitFor(false, 3, 2));
    EXPECT_EQ(transport.count(true, 3), 2);
}

} // namespace

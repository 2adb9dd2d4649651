// Printers plugged and pulled out, found by the bus's hot-plug events or by the link's scan alone.
#include "SimSupport.h"

#include <libusb.h>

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

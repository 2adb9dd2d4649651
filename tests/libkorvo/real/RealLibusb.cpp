// The USB link on this machine's real libusb: it starts, scans, lists no printer and stops cleanly, and
// listing works whether or not the link runs.
#include "korvo/korvo.h"
#include "usb/KorvoUsbLink.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace {
class Transport : public KorvoTransport {
public:
    Transport() : KorvoTransport(NoticesDeferred) { start_notices(); }
    ~Transport() override { shutdown_transport(); }
    void device_connected(uint8_t) override { ++connects; }
    void device_disconnected(uint8_t) override {}
    std::atomic<int> connects{0};
};
} // namespace

TEST(RealLibusb, StartsScansListsNothingAndStops) {
    {
        Transport transport;
        EXPECT_TRUE(KorvoUsbLink::instance().running());
        std::this_thread::sleep_for(std::chrono::milliseconds(1200)); // a few scans
        for (const KorvoUsbDevice& device : transport.list_attached())
            EXPECT_NE(device.kind, KorvoUsbDevice::Printer) << "no printer is attached to this machine";
        EXPECT_EQ(transport.connects.load(), 0);
    }
    EXPECT_FALSE(KorvoUsbLink::instance().running());
}

// libusb_get_device_list with no context falls back to a default one that was never initialised.
TEST(RealLibusb, ListingBeforeTheLinkRunsAndAfterItStoppedIsEmpty) {
    ASSERT_FALSE(KorvoUsbLink::instance().running());
    EXPECT_TRUE(KorvoUsbLink::instance().usb_list_attached().empty());
    { Transport transport; }
    ASSERT_FALSE(KorvoUsbLink::instance().running());
    EXPECT_TRUE(KorvoUsbLink::instance().usb_list_attached().empty());
}

TEST(RealLibusb, ListingRacesStartAndStop) {
    std::atomic<bool> done{false};
    std::thread lister([&] {
        while (!done)
            KorvoUsbLink::instance().usb_list_attached();
    });
    for (int n = 0; n < 20; ++n) {
        Transport transport;
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    done = true;
    lister.join();
    EXPECT_FALSE(KorvoUsbLink::instance().running());
}

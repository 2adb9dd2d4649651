// The USB link on the simulated bus: scans, hot-plug, closing, listing, writes with retries, and the
// hotplug thread surviving bad printers.
#include "SimSupport.h"
#include "usb/KorvoUsbLink.h"

#include <libusb.h>

using namespace korvotest;
using korvosim::Bytes;
using korvosim::StandInPrinter;

namespace {

// Adds nothing to SimTest; each test plugs its own printers and builds its own RecordingTransport,
// so the link starts and stops inside the test.
class UsbLinkTest : public SimTest {};

// Records the link's own notices on list 1, on the hotplug thread.
class LinkListener : public KorvoUsbClient {
public:
    // Both notices go through push, so events keeps the link's own order of connects and
    // disconnects, which the test at 218 compares directly.
    void usb_device_connected(uint8_t port) override { push(port, true); }
    void usb_device_disconnected(uint8_t port) override { push(port, false); }
    void data_received(uint8_t*, unsigned, uint8_t) override {}
    // Id of the thread that delivered the latest notice, or a default-constructed id if none has
    // arrived; the test at 422 takes this as the hotplug thread.
    std::thread::id thread() {
        std::lock_guard<std::mutex> lock(mutex);
        return last;
    }
    // Guards last and events, which the notices write from the link's thread while the test thread
    // reads them.
    std::mutex mutex;
    std::thread::id last;
    std::vector<std::pair<uint8_t, bool>> events;

private:
    void push(uint8_t port, bool connected) {
        std::lock_guard<std::mutex> lock(mutex);
        events.emplace_back(port, connected);
        last = std::this_thread::get_id();
    }
};

TEST_F(UsbLinkTest, TwoPrintersOpenedAndOnlyThePulledOneGoes) {
    StandInPrinter::plugInto(3);
    StandInPrinter::plugInto(7);
    RecordingTransport transport;
    ASSERT_TRUE(transport.waitFor(true, 3));
    ASSERT_TRUE(transport.waitFor(true, 7));

    // Only port 7 goes; port 3 must see neither a disconnect nor a second connect in the checks
    // below.
    bus().unplug(7);
    ASSERT_TRUE(transport.waitFor(false, 7));
    std::this_thread::sleep_for(1200ms); // two more scans
    // Still exactly one disconnect after further scans: a port already gone is not announced gone
    // again.
    EXPECT_EQ(transport.count(false, 7), 1);
    EXPECT_EQ(transport.count(false, 3), 0);
    EXPECT_EQ(transport.count(true, 3), 1) << "a printer that stays is not announced again";

    // The remaining printer still works.
    KorvoMessage ping(&transport, KorvoMessage::Request | KorvoMessage::Twoway);
    // A two-way request to the remaining printer; last_exchange_succeeded reports whether it got
    // through.
    transport.send_message(ping, 3);
    EXPECT_TRUE(KorvoTransport::last_exchange_succeeded());
}

TEST_F(UsbLinkTest, AnotherDeviceOnTheSamePortReplacesTheOld) {
    StandInPrinter::plugInto(4);
    RecordingTransport transport;
    // The order is the link's: a transport's notices run each on a thread of its own and may overtake
    // one another.
    LinkListener listener;
    KorvoUsbLink::instance().register_client(&listener, 1);
    ASSERT_TRUE(transport.waitFor(true, 4));
    // Unplug and plug between two scans: the slot still holds the old device.
    bus().plug(4, korvosim::kVendor, korvosim::kPrinterProduct, std::make_shared<StandInPrinter>());
    // The third argument waits for the second connect notice on port 4, the new device's.
    ASSERT_TRUE(transport.waitFor(true, 4, 2));
    // The disconnect of the old device is waited for separately, because the transport may deliver
    // it after the new connect.
    ASSERT_TRUE(transport.waitFor(false, 4));
    EXPECT_EQ(transport.count(true, 4), 2);
    EXPECT_EQ(transport.count(false, 4), 1);
    // Unregistered before events is read, so no further notice can append while it is compared.
    KorvoUsbLink::instance().unregister_client(&listener, 1);
    const std::vector<std::pair<uint8_t, bool>> expected{{4, true}, {4, false}, {4, true}};
    std::lock_guard<std::mutex> lock(listener.mutex);
    EXPECT_EQ(listener.events, expected) << "the old device is announced gone before the new one";
}

TEST_F(UsbLinkTest, ClosedPrinterStaysClosedUntilReplugged) {
    StandInPrinter::plugInto(3);
    RecordingTransport transport;
    ASSERT_TRUE(transport.waitFor(true, 3));

    // Closing announces a disconnect even though the printer is still plugged in.
    KorvoTransport::close(3);
    ASSERT_TRUE(transport.waitFor(false, 3));
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(transport.count(true, 3), 1) << "a closed printer is not reopened by scans";

    const uint8_t byte = 0;
    try {
        // Arguments are data, length, port and interface; the closed port is refused before any
        // write is tried.
        KorvoUsbLink::instance().usb_send(&byte, 1, 3, 0);
        ADD_FAILURE() << "send to a closed printer succeeded";
    } catch (const KorvoException& e) {
        EXPECT_STREQ(e.what(), "Send failed - Device no longer connected.");
    }
    try {
        KorvoTransport::close(3);
        ADD_FAILURE() << "second close succeeded";
    } catch (const KorvoException& e) {
        EXPECT_STREQ(e.what(), "Close failed - Device no longer connected.");
    }

    // The wait is longer than one scan, going by the two scans in 1200 ms, so the printer is seen
    // gone before it returns.
    bus().unplug(3);
    std::this_thread::sleep_for(700ms);
    StandInPrinter::plugInto(3);
    ASSERT_TRUE(transport.waitFor(true, 3, 2)) << "replugged printer is opened again";
    // Still one disconnect: the close's notice, with none added by the unplug.
    EXPECT_EQ(transport.count(false, 3), 1) << "closing announced once; the unplug of a closed printer is silent";
}

TEST_F(UsbLinkTest, WritesRetryTimeoutsAndBusyThreeTimesInARow) {
    auto printer = StandInPrinter::plugInto(1);
    RecordingTransport transport;
    ASSERT_TRUE(transport.waitFor(true, 1));
    auto& link = KorvoUsbLink::instance();
    const Bytes data = {1, 2, 3};

    struct Case {
        const char* name;
        std::vector<int> results;
        const char* error; // null: the write succeeds
    } cases[] = {
        {"three time-outs then success", {LIBUSB_ERROR_TIMEOUT, LIBUSB_ERROR_TIMEOUT, LIBUSB_ERROR_TIMEOUT}, nullptr},
        {"busy and time-out mixed", {LIBUSB_ERROR_BUSY, LIBUSB_ERROR_TIMEOUT, LIBUSB_ERROR_BUSY}, nullptr},
        {"four time-outs",
         {LIBUSB_ERROR_TIMEOUT, LIBUSB_ERROR_TIMEOUT, LIBUSB_ERROR_TIMEOUT, LIBUSB_ERROR_TIMEOUT},
         "Send failed - libusb error: -7"},
        {"other error at once", {LIBUSB_ERROR_IO}, "Send failed - libusb error: -1"},
        {"pipe error after a retry", {LIBUSB_ERROR_BUSY, LIBUSB_ERROR_PIPE}, "Send failed - libusb error: -9"},
    };
    // Each case queues libusb results for the next write attempts on endpoint 0x04; attempts
    // beyond the queue succeed.
    for (const auto& c : cases) {
        bus().clearWrites(1, 0x04);
        bus().queueWriteResults(1, 0x04, c.results);
        std::string error;
        try {
            link.usb_send(data.data(), 3, 1, 1);
        } catch (const KorvoException& e) {
            error = e.what();
        }
        // BUSY and TIMEOUT count toward the same run: three in a row are retried, a fourth fails
        // with the last code, and any other code fails at once.
        EXPECT_EQ(error, c.error ? c.error : "") << c.name;
        // A failed send records no write and a retried one records exactly one, so failed attempts
        // never reach the device.
        EXPECT_EQ(bus().writes(1, 0x04).size(), c.error ? 0u : 1u) << c.name;
        // Clears leftover queued results so they cannot leak into the next case or the checks
        // below.
        bus().queueWriteResults(1, 0x04, {});
    }

    bus().clearWrites(1, 0x04);
    link.usb_send(data.data(), 0, 1, 1);
    EXPECT_TRUE(bus().writes(1, 0x04).empty()) << "a zero-length send writes nothing";
    try {
        // Interface 2 is rejected, unlike 1 above and 0 in the close test.
        link.usb_send(data.data(), 3, 1, 2);
        ADD_FAILURE() << "interface 2 accepted";
    } catch (const KorvoException& e) {
        EXPECT_STREQ(e.what(), "Send failed - interface invalid.");
    }
}

TEST_F(UsbLinkTest, ListsEveryVendorDeviceInBusOrder) {
    bus().plug(1, korvosim::kVendor, korvosim::kPrinterProduct);
    bus().plug(2, korvosim::kVendor, korvosim::kDfuProduct);
    bus().plug(5, korvosim::kVendor, 0x0042);
    // Another vendor's device, left out of the listing even though its product id is a printer's.
    bus().plug(6, 0x1234, korvosim::kPrinterProduct); // another vendor
    RecordingTransport transport;
    auto list = transport.list_attached();
    // The listing follows bus port order: a printer, a device in update mode, and an unknown
    // product of the vendor as Other.
    ASSERT_EQ(list.size(), 3u);
    EXPECT_EQ(list[0].port, 1);
    EXPECT_EQ(list[0].kind, KorvoUsbDevice::Printer);
    EXPECT_EQ(list[1].port, 2);
    EXPECT_EQ(list[1].kind, KorvoUsbDevice::Dfu);
    EXPECT_EQ(list[2].port, 5);
    EXPECT_EQ(list[2].kind, KorvoUsbDevice::Other);
    ASSERT_TRUE(transport.waitFor(true, 1));
    // Enough time for a scan to have passed, so the missing connects on ports 2 and 6 are not just
    // early.
    std::this_thread::sleep_for(600ms);
    EXPECT_EQ(transport.count(true, 2), 0) << "a device in update mode is never opened";
    EXPECT_EQ(transport.count(true, 6), 0);
}

// Behind hubs a printer is listed under the handle the link gave it, and a printer of that place in
// update mode under that handle too, so the listing and the printer's notices name the same printer.
TEST_F(UsbLinkTest, ListsPrintersBehindHubsUnderTheirHandles) {
    using korvosim::SimPort;
    StandInPrinter::plugInto(SimPort{1, {1, 1}});
    RecordingTransport transport;
    ASSERT_TRUE(transport.waitFor(true, 1));
    StandInPrinter::plugInto(SimPort{2, {1, 1}});
    ASSERT_TRUE(waitUntil([&] { return transport.notices().size() == 2; }));
    // The handle the link gave the second printer, taken from its connect notice; it must differ
    // from the first printer's handle 1.
    const uint8_t second = transport.notices()[1].port;
    ASSERT_NE(second, 1);
    bus().plug(SimPort{3, {1}}, korvosim::kVendor, korvosim::kDfuProduct);

    auto ports = [&] {
        std::vector<std::pair<uint8_t, KorvoUsbDevice::Kind>> out;
        for (const KorvoUsbDevice& device : transport.list_attached())
            out.emplace_back(device.port, device.kind);
        return out;
    };
    using Listed = std::vector<std::pair<uint8_t, KorvoUsbDevice::Kind>>;
    EXPECT_EQ(ports(),
              (Listed{{1, KorvoUsbDevice::Printer}, {second, KorvoUsbDevice::Printer}, {1, KorvoUsbDevice::Dfu}}))
        << "hubs are not listed; a device the link never opened has its port number";

    // The second printer goes into update mode where it sits.
    bus().plug(SimPort{2, {1, 1}}, korvosim::kVendor, korvosim::kDfuProduct);
    // Going into update mode counts as the printer leaving, under the same handle.
    ASSERT_TRUE(transport.waitFor(false, second));
    // The device in update mode keeps the handle of the printer at that place.
    EXPECT_EQ(ports(), (Listed{{1, KorvoUsbDevice::Printer}, {second, KorvoUsbDevice::Dfu}, {1, KorvoUsbDevice::Dfu}}));
}

TEST_F(UsbLinkTest, JobListenerAloneStartsButDoesNotStopTheLink) {
    LinkListener listener;
    auto& link = KorvoUsbLink::instance();
    link.register_client(&listener, 1);
    EXPECT_TRUE(link.running());
    // A running link holds exactly one live libusb context.
    EXPECT_EQ(bus().liveContexts(), 1);
    link.unregister_client(&listener, 1);
    EXPECT_TRUE(link.running()) << "list 1 never stops the link";
    {
        RecordingTransport transport; // its removal from list 0 stops the link
    }
    EXPECT_FALSE(link.running());
    // Stopping the link releases its context.
    EXPECT_EQ(bus().liveContexts(), 0);
}

TEST_F(UsbLinkTest, PrinterThatFailsToOpenAfterTheTrialIsRetried) {
    StandInPrinter::plugInto(2);
    // The trial open succeeds, the real open fails once: no thread may die over it.
    bus().queueOpenResults(2, {0, LIBUSB_ERROR_ACCESS});
    // Captures what the link prints to stdout, checked at the end for the open failure and the
    // absence of a fatal hotplug error.
    StdoutCapture out;
    RecordingTransport transport;
    ASSERT_TRUE(transport.waitFor(true, 2)) << "opened at a later scan";
    // A second printer plugged afterwards is opened only if the hotplug thread survived the failed
    // open.
    StandInPrinter::plugInto(9);
    EXPECT_TRUE(transport.waitFor(true, 9)) << "the hotplug thread is still scanning";
    const std::string text = out.take();
    EXPECT_NE(text.find("Failed to open libusb device."), std::string::npos) << text;
    EXPECT_EQ(text.find("Fatal error in hotplug thread"), std::string::npos) << text;
}

TEST_F(UsbLinkTest, TrialFailuresLeaveThePortUnseen) {
    StandInPrinter::plugInto(2);
    // The trial claim fails, so no connect is announced across about two scans; passing 0 removes
    // the failure.
    bus().setClaimFailure(2, LIBUSB_ERROR_BUSY);
    RecordingTransport transport;
    std::this_thread::sleep_for(1200ms);
    EXPECT_EQ(transport.count(true, 2), 0);
    bus().setClaimFailure(2, 0);
    EXPECT_TRUE(transport.waitFor(true, 2));
}

// Holds every connect notice until two are running at once: notices serialised on one thread (or run
// by the hotplug thread) never get there.
class OverlapTransport : public KorvoTransport {
public:
    // NoticesDeferred keeps notices from starting in the base constructor; start_notices runs once
    // the derived part is fully built.
    OverlapTransport() : KorvoTransport(NoticesDeferred) { start_notices(); }
    ~OverlapTransport() override { shutdown_transport(); }
    // Each notice records its thread, wakes any waiting notice, then waits up to 5 s for a second
    // to arrive. If the second comes while the first waits, both see two threads and set
    // overlapped; once set, overlapped never goes back to false.
    void device_connected(uint8_t) override {
        std::unique_lock<std::mutex> lock(mutex);
        threads.push_back(std::this_thread::get_id());
        changed.notify_all();
        overlapped = changed.wait_for(lock, 5s, [this] { return threads.size() >= 2; }) || overlapped;
    }
    void device_disconnected(uint8_t) override {}
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::thread::id> threads;
    bool overlapped = false;
};

TEST_F(UsbLinkTest, ConnectNoticesRunOnTheirOwnThreads) {
    LinkListener listener;
    // The listener is registered only to learn the hotplug thread's id for the check below.
    KorvoUsbLink::instance().register_client(&listener, 1);
    StandInPrinter::plugInto(1);
    StandInPrinter::plugInto(2);
    {
        OverlapTransport transport;
        ASSERT_TRUE(waitUntil([&] {
            std::lock_guard<std::mutex> lock(transport.mutex);
            return transport.threads.size() == 2;
        }));
        // Held while reading, since a notice could still be writing these members.
        std::lock_guard<std::mutex> lock(transport.mutex);
        EXPECT_TRUE(transport.overlapped) << "the two notices ran one after the other";
        const std::thread::id hotplug = listener.thread();
        ASSERT_NE(hotplug, std::thread::id());
        // Each connect notice ran on a thread that is neither the test's nor the hotplug thread.
        for (const auto& thread : transport.threads) {
            EXPECT_NE(thread, std::this_thread::get_id());
            EXPECT_NE(thread, hotplug);
        }
    }
    KorvoUsbLink::instance().unregister_client(&listener, 1);
}

} // namespace

// Tests of hot-plug on the simulated bus: call-backs registered as with libusb, arrivals and departures
// delivered by event handling, enumeration at registration, and the switch that takes hot-plug away.
#include "BusTest.h"

#include <thread>

using korvosim::kDfuProduct;
using korvosim::kPrinterProduct;
using korvosim::kVendor;

namespace {

// One delivered call: the device object and its port, the event, and the thread that ran the
// call-back, which shows where delivery took place.
struct Heard {
    libusb_device* device;
    uint8_t port;
    libusb_hotplug_event event;
    std::thread::id thread;
};

// Records every call; answers `finish` (1 deregisters the call-back).
struct Recorder {
    std::vector<Heard> heard;
    int finish = 0;
    libusb_context* ctx = nullptr;
    // When set to a handle, each call deregisters that call-back from within the call; -1 leaves
    // this off.
    libusb_hotplug_callback_handle deregisterOnCall = -1;

    static int LIBUSB_CALL call(libusb_context* ctx, libusb_device* device, libusb_hotplug_event event, void* data) {
        auto* self = static_cast<Recorder*>(data);
        self->heard.push_back({device, libusb_get_port_number(device), event, std::this_thread::get_id()});
        if (self->deregisterOnCall >= 0)
            libusb_hotplug_deregister_callback(ctx, self->deregisterOnCall);
        return self->finish;
    }
};

class BusHotplugTest : public BusTest {
protected:
    // Registers for both arrival and departure, filtering by vendor and product, with any device
    // class; the handle stays -1 if registration fails.
    libusb_hotplug_callback_handle listen(Recorder& recorder, int flags = 0, int vendor = kVendor,
                                          int product = LIBUSB_HOTPLUG_MATCH_ANY) {
        libusb_hotplug_callback_handle handle = -1;
        EXPECT_EQ(libusb_hotplug_register_callback(
                      ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT, flags, vendor,
                      product, LIBUSB_HOTPLUG_MATCH_ANY, Recorder::call, &recorder, &handle),
                  LIBUSB_SUCCESS);
        return handle;
    }
    // One event-handling pass that does not wait.
    void handleEvents() {
        // A zero timeval makes the pass deliver what is pending and return without waiting.
        timeval now{0, 0};
        EXPECT_EQ(libusb_handle_events_timeout(ctx, &now), LIBUSB_SUCCESS);
    }
};

TEST_F(BusHotplugTest, OfferedAndRegisteredWithLibusbsChecks) {
    EXPECT_EQ(libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG), 1);
    Recorder recorder;
    const int both = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
    const int any = LIBUSB_HOTPLUG_MATCH_ANY;
    // Each bad case breaks one libusb rule: events must be arrival and/or departure, the flag may
    // only be ENUMERATE, vendor and product must fit 16 bits or be MATCH_ANY, class must fit 8
    // bits or be MATCH_ANY, and a function is required.
    struct Case {
        const char* name;
        int events, flags, vendor, product, deviceClass;
        libusb_hotplug_callback_fn fn;
    } bad[] = {
        {"no event", 0, 0, any, any, any, Recorder::call},
        {"unknown event", 4, 0, any, any, any, Recorder::call},
        {"unknown flag", both, 2, any, any, any, Recorder::call},
        {"vendor out of range", both, 0, 0x10000, any, any, Recorder::call},
        {"product out of range", both, 0, any, -2, any, Recorder::call},
        {"class out of range", both, 0, any, any, 0x100, Recorder::call},
        {"no function", both, 0, any, any, any, nullptr},
    };
    // Every bad case is refused with INVALID_PARAM and leaves the handle untouched at -1.
    for (const Case& c : bad) {
        libusb_hotplug_callback_handle handle = -1;
        EXPECT_EQ(libusb_hotplug_register_callback(ctx, c.events, c.flags, c.vendor, c.product, c.deviceClass, c.fn,
                                                   &recorder, &handle),
                  LIBUSB_ERROR_INVALID_PARAM)
            << c.name;
        EXPECT_EQ(handle, -1) << c.name;
    }
    const libusb_hotplug_callback_handle first = listen(recorder);
    const libusb_hotplug_callback_handle second = listen(recorder);
    // Handles differ per registration, even for the same recorder and the same filters.
    EXPECT_NE(first, second);
    EXPECT_EQ(libusb_hotplug_get_user_data(ctx, second), &recorder);
    libusb_hotplug_deregister_callback(ctx, second);
    // After deregistration the handle no longer finds its user data.
    EXPECT_EQ(libusb_hotplug_get_user_data(ctx, second), nullptr);
}

TEST_F(BusHotplugTest, ArrivalsAndDeparturesComeFromEventHandling) {
    Recorder recorder;
    // Filtered to the simulated vendor and the printer product, so of the three plugs below only
    // port 3 matches.
    listen(recorder, 0, kVendor, kPrinterProduct);
    bus.plug(3, kVendor, kPrinterProduct);
    bus.plug(4, kVendor, kDfuProduct); // not the product asked for
    bus.plug(5, 0x1234, kPrinterProduct);
    EXPECT_TRUE(recorder.heard.empty()) << "delivered by the plug itself, not by event handling";

    handleEvents();
    ASSERT_EQ(recorder.heard.size(), 1u);
    EXPECT_EQ(recorder.heard[0].port, 3);
    EXPECT_EQ(recorder.heard[0].event, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
    // Delivered on the thread that handles events, here the test's own.
    EXPECT_EQ(recorder.heard[0].thread, std::this_thread::get_id());
    libusb_device* listed = deviceOn(3);
    EXPECT_EQ(recorder.heard[0].device, listed) << "the device object a device list hands out";
    libusb_unref_device(listed);

    // Gone and back between two passes: both events, in order, each with its own device object.
    bus.unplug(3);
    bus.plug(3, kVendor, kPrinterProduct);
    handleEvents();
    ASSERT_EQ(recorder.heard.size(), 3u);
    EXPECT_EQ(recorder.heard[1].event, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
    // The departure carries the object the arrival did, while the new arrival brings a new one.
    EXPECT_EQ(recorder.heard[1].device, recorder.heard[0].device);
    EXPECT_EQ(recorder.heard[2].event, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
    EXPECT_NE(recorder.heard[2].device, recorder.heard[0].device);
}

TEST_F(BusHotplugTest, AnEventWakesAnEventHandlerWaitingOnAnotherThread) {
    Recorder recorder;
    listen(recorder);
    std::thread handler([&] { libusb_handle_events(ctx); }); // waits up to a minute for something
    bus.plug(2, kVendor, kPrinterProduct);
    // The join returns only once the plug has woken the waiting handler, and the call-back then
    // ran on the handler's thread.
    handler.join();
    ASSERT_EQ(recorder.heard.size(), 1u);
    EXPECT_NE(recorder.heard[0].thread, std::this_thread::get_id());
}

TEST_F(BusHotplugTest, EnumerateCallsBackForPresentDevicesWithinTheRegistration) {
    bus.plug(6, kVendor, kPrinterProduct);
    bus.plug(2, kVendor, kDfuProduct);
    Recorder plain;
    listen(plain);
    // Without ENUMERATE a registration hears nothing of devices already plugged.
    EXPECT_TRUE(plain.heard.empty());

    Recorder enumerating;
    enumerating.finish = 1; // ignored during the enumeration
    listen(enumerating, LIBUSB_HOTPLUG_ENUMERATE);
    // The enumeration runs inside the register call, on the registering thread, in port order: 2
    // before 6, though 6 was plugged first.
    ASSERT_EQ(enumerating.heard.size(), 2u);
    EXPECT_EQ(enumerating.heard[0].port, 2);
    EXPECT_EQ(enumerating.heard[1].port, 6);
    for (const Heard& heard : enumerating.heard) {
        EXPECT_EQ(heard.event, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
        EXPECT_EQ(heard.thread, std::this_thread::get_id());
    }
    handleEvents();
    EXPECT_TRUE(plain.heard.empty()) << "devices present at registration are not events";

    // A registration that cannot list the devices fails, as libusb's does.
    bus.setDeviceListFailure(LIBUSB_ERROR_NO_MEM);
    Recorder refused;
    EXPECT_EQ(libusb_hotplug_register_callback(ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, LIBUSB_HOTPLUG_ENUMERATE,
                                               LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                               LIBUSB_HOTPLUG_MATCH_ANY, Recorder::call, &refused, nullptr),
              LIBUSB_ERROR_NO_MEM);
    bus.setDeviceListFailure(0);
    // Port 7's arrival reaches enumerating, still registered, and plain; enumerating answers 1 to
    // it and is removed, so only plain hears the departure, giving 3 and 2 calls.
    bus.plug(7, kVendor, kPrinterProduct);
    handleEvents();
    // refused was never registered, so neither event on port 7 reaches it.
    EXPECT_TRUE(refused.heard.empty());
    EXPECT_EQ(enumerating.heard.size(), 3u) << "answering 1 during the enumeration ended the registration";
    bus.unplug(7);
    handleEvents();
    EXPECT_EQ(enumerating.heard.size(), 3u) << "answering 1 to an event does end it";
    EXPECT_EQ(plain.heard.size(), 2u);
}

TEST_F(BusHotplugTest, CallBacksEndByTheirAnswerOrByDeregistration) {
    Recorder once, removesOther, removed, kept;
    once.finish = 1;
    // once answers 1 to the arrival and so never hears the departure.
    listen(once);
    listen(removesOther);
    removesOther.deregisterOnCall = listen(removed); // registered later, so called later in a pass
    listen(kept);
    bus.plug(1, kVendor, kPrinterProduct);
    bus.unplug(1);
    // Both events are pending before this single pass and come arrival first; removesOther
    // deregisters removed on its first call, before removed's turn, and its second call
    // deregisters the same handle again.
    handleEvents();
    EXPECT_EQ(once.heard.size(), 1u);
    EXPECT_EQ(removesOther.heard.size(), 2u);
    EXPECT_TRUE(removed.heard.empty()) << "deregistered from a call-back before its turn came";
    ASSERT_EQ(kept.heard.size(), 2u);
    EXPECT_EQ(kept.heard[1].event, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
}

TEST_F(BusHotplugTest, SwitchedOffThereIsNoHotplug) {
    Recorder recorder;
    listen(recorder);
    // Switched off after a call-back was registered: that registration stays but gets nothing, and
    // new ones are refused.
    bus.setHotplugEvents(false);
    EXPECT_EQ(libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG), 0);
    Recorder refused;
    EXPECT_EQ(libusb_hotplug_register_callback(ctx, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, 0, LIBUSB_HOTPLUG_MATCH_ANY,
                                               LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY, Recorder::call,
                                               &refused, nullptr),
              LIBUSB_ERROR_NOT_SUPPORTED);
    bus.plug(1, kVendor, kPrinterProduct);
    handleEvents();
    EXPECT_TRUE(recorder.heard.empty());
    resetBus();
    EXPECT_EQ(libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG), 1) << "a reset turns it back on";
}

} // namespace

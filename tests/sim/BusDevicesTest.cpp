// Tests of device lists, descriptors, handles and the accounting of libusb objects on the simulated bus.
#include "BusTest.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <string>

using korvosim::kDfuProduct;
using korvosim::kPrinterProduct;
using korvosim::kVendor;
using korvosim::LeakReport;

namespace {

// One entry per listed device, reduced to the fields the tests compare: the port it sits on and
// the ids it reports.
struct Listed {
    uint8_t port;
    uint16_t vendor;
    uint16_t product;
};

// Lists the devices of the given context and checks each descriptor as libusb hands it out: 18
// bytes long and of the device type, as the USB standard fixes for a device descriptor. Failures
// are recorded with EXPECT, so the caller still gets whatever was listed.
std::vector<Listed> listDevices(libusb_context* ctx) {
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    EXPECT_GE(n, 0);
    std::vector<Listed> out;
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor desc{};
        EXPECT_EQ(libusb_get_device_descriptor(list[i], &desc), LIBUSB_SUCCESS);
        EXPECT_EQ(desc.bLength, 18);
        EXPECT_EQ(desc.bDescriptorType, LIBUSB_DT_DEVICE);
        out.push_back({libusb_get_port_number(list[i]), desc.idVendor, desc.idProduct});
    }
    // A libusb device list ends with a NULL entry after its n devices, so index n is that
    // terminator.
    EXPECT_EQ(list[n], nullptr) << "list must be NULL-terminated";
    // Passing 1 drops the reference the list holds on each device; with 0 those references would
    // stay held and count in the bus's leak accounting.
    libusb_free_device_list(list, 1);
    return out;
}

} // namespace

TEST_F(BusTest, ListsDevicesInPortOrderWithTheirIds) {
    // The ports are plugged out of order and port 5 carries an unrelated vendor, so the list must
    // be sorted by port, not by plug order, and must not filter by vendor.
    bus.plug(7, kVendor, kDfuProduct);
    bus.plug(3, kVendor, kPrinterProduct);
    bus.plug(5, 0x1234, 0x5678);

    const std::vector<Listed> listed = listDevices(ctx);
    ASSERT_EQ(listed.size(), 3u);
    EXPECT_EQ(listed[0].port, 3);
    EXPECT_EQ(listed[0].product, kPrinterProduct);
    EXPECT_EQ(listed[1].port, 5);
    EXPECT_EQ(listed[1].vendor, 0x1234);
    EXPECT_EQ(listed[1].product, 0x5678);
    EXPECT_EQ(listed[2].port, 7);
    EXPECT_EQ(listed[2].vendor, kVendor);
    EXPECT_EQ(listed[2].product, kDfuProduct);

    // Each device taken from deviceOn is released with libusb_unref_device before the next step,
    // like any referenced libusb device.
    libusb_device* a = deviceOn(3);
    libusb_device* b = deviceOn(5);
    // All ports share one bus number, while each device gets a non-zero address of its own.
    EXPECT_EQ(libusb_get_bus_number(a), libusb_get_bus_number(b));
    EXPECT_NE(libusb_get_device_address(a), 0);
    EXPECT_NE(libusb_get_device_address(a), libusb_get_device_address(b));
    libusb_unref_device(a);
    libusb_unref_device(b);

    // Unplugging the middle port leaves the other two listed in port order.
    bus.unplug(5);
    const std::vector<Listed> after = listDevices(ctx);
    ASSERT_EQ(after.size(), 2u);
    EXPECT_EQ(after[0].port, 3);
    EXPECT_EQ(after[1].port, 7);
}

TEST_F(BusTest, SameDeviceIsSameObjectAndReplugIsANewOne) {
    bus.plug(3);
    libusb_device* first = deviceOn(3);
    libusb_device* again = deviceOn(3);
    // Both lookups return one pointer; only the second lookup's reference is dropped, and first
    // stays held for the checks after the unplug.
    EXPECT_EQ(first, again) << "the host compares device objects to recognise a device";
    libusb_unref_device(again);

    bus.unplug(3);
    EXPECT_EQ(deviceOn(3), nullptr);
    // Still referenced: valid, but gone.
    EXPECT_EQ(libusb_get_port_number(first), 3);
    libusb_device_handle* handle = nullptr;
    // Opening a device object whose device has been unplugged fails with NO_DEVICE, even though
    // the object itself is still valid.
    EXPECT_EQ(libusb_open(first, &handle), LIBUSB_ERROR_NO_DEVICE);

    bus.plug(3);
    libusb_device* second = deviceOn(3);
    ASSERT_NE(second, nullptr);
    EXPECT_NE(second, first) << "another device on the same port must be a new object";
    // Even with a new device on port 3, the old object stays dead: it is not rebound to the port's
    // new occupant.
    EXPECT_EQ(libusb_open(first, &handle), LIBUSB_ERROR_NO_DEVICE);
    libusb_unref_device(first);
    libusb_unref_device(second);
}

TEST_F(BusTest, PlugOnAnOccupiedPortReplacesTheDevice) {
    bus.plug(3, kVendor, kPrinterProduct);
    libusb_device_handle* handle = openPort(3);
    // Plugging with no unplug in between replaces the device, so the handle opened on the printer
    // belongs to a device that is gone.
    bus.plug(3, kVendor, kDfuProduct);

    unsigned char byte = 0;
    int transferred = -1;
    // Any transfer on the old handle fails with NO_DEVICE, here a one-byte bulk write to endpoint
    // 0x02.
    EXPECT_EQ(libusb_bulk_transfer(handle, 0x02, &byte, 1, &transferred, 100), LIBUSB_ERROR_NO_DEVICE);
    const std::vector<Listed> listed = listDevices(ctx);
    ASSERT_EQ(listed.size(), 1u);
    EXPECT_EQ(listed[0].product, kDfuProduct);
    // A handle on a gone device still has to be closed, or it would count as a leaked handle.
    libusb_close(handle);
}

TEST_F(BusTest, HandleClaimsInterfaceZeroOnlyAndReportsSerial) {
    bus.plug(4);
    libusb_device* dev = deviceOn(4);
    libusb_device_handle* handle = nullptr;
    ASSERT_EQ(libusb_open(dev, &handle), LIBUSB_SUCCESS);
    // The handle reports the very device object it was opened from.
    EXPECT_EQ(libusb_get_device(handle), dev);

    // The simulated device has one interface, number 0; any other number is not found.
    EXPECT_EQ(libusb_claim_interface(handle, 1), LIBUSB_ERROR_NOT_FOUND);
    EXPECT_EQ(libusb_claim_interface(handle, 0), LIBUSB_SUCCESS);

    libusb_device_descriptor desc{};
    ASSERT_EQ(libusb_get_device_descriptor(dev, &desc), LIBUSB_SUCCESS);
    unsigned char serial[32];
    // The string index comes from the device descriptor, as a host reads it. For the device on
    // port 4 the serial reads SIM4: four characters, followed by the NUL that the ASCII read
    // writes after them.
    const int n = libusb_get_string_descriptor_ascii(handle, desc.iSerialNumber, serial, sizeof serial);
    ASSERT_EQ(n, 4);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(serial), n), "SIM4");
    EXPECT_EQ(serial[n], '\0');

    // A second handle on the same device cannot take the interface while the first holds it.
    libusb_device_handle* other = nullptr;
    ASSERT_EQ(libusb_open(dev, &other), LIBUSB_SUCCESS);
    // Claims are tracked per device, not per handle, so a second handle is refused while the first
    // holds interface 0.
    EXPECT_EQ(libusb_claim_interface(other, 0), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(libusb_release_interface(handle, 0), LIBUSB_SUCCESS);
    // Once the first handle releases it, the interface is free for the other handle.
    EXPECT_EQ(libusb_claim_interface(other, 0), LIBUSB_SUCCESS);

    bus.unplug(4);
    // After the unplug, string reads and claims on the old handle fail with NO_DEVICE instead of
    // touching anything on the port.
    EXPECT_EQ(libusb_get_string_descriptor_ascii(handle, desc.iSerialNumber, serial, sizeof serial),
              LIBUSB_ERROR_NO_DEVICE);
    EXPECT_EQ(libusb_claim_interface(handle, 0), LIBUSB_ERROR_NO_DEVICE);
    // Both handles are closed and the device reference dropped, so nothing of this test is left in
    // the bus's counts.
    libusb_close(other);
    libusb_close(handle);
    libusb_unref_device(dev);
}

// What programs such as a USB lister ask of any device; they read errno after a failure, as libusb on
// Linux leaves it there, and take EPIPE for "the device has no such thing".
TEST_F(BusTest, AnswersTheStandardRequestsOfAFullSpeedDeviceAndStallsTheRest) {
    bus.plug(4);
    libusb_device_handle* handle = openPort(4);
    constexpr uint8_t kIn = LIBUSB_ENDPOINT_IN, kOut = LIBUSB_ENDPOINT_OUT;
    constexpr uint8_t kDevice = LIBUSB_RECIPIENT_DEVICE, kInterface = LIBUSB_RECIPIENT_INTERFACE,
                      kEndpoint = LIBUSB_RECIPIENT_ENDPOINT;
    // An empty reply marks a case where the device stalls instead of answering.
    const std::vector<uint8_t> stall;
    struct Case {
        const char* name;
        uint8_t type;
        uint8_t request;
        uint16_t value;
        uint16_t index;
        uint16_t length;
        std::vector<uint8_t> reply; // what comes back when the device answers
        // True when the request must succeed with reply; false when it must stall with
        // LIBUSB_ERROR_PIPE and EPIPE in errno.
        bool ok;
    } cases[] = {
        {"device status: bus-powered", kIn | kDevice, LIBUSB_REQUEST_GET_STATUS, 0, 0, 2, {0, 0}, true},
        {"interface status", kIn | kInterface, LIBUSB_REQUEST_GET_STATUS, 0, 0, 2, {0, 0}, true},
        {"endpoint 0x83 not halted", kIn | kEndpoint, LIBUSB_REQUEST_GET_STATUS, 0, 0x83, 2, {0, 0}, true},
        {"status of an endpoint it lacks", kIn | kEndpoint, LIBUSB_REQUEST_GET_STATUS, 0, 0x85, 2, stall, false},
        {"status of an interface it lacks", kIn | kInterface, LIBUSB_REQUEST_GET_STATUS, 0, 1, 2, stall, false},
        {"configuration", kIn | kDevice, LIBUSB_REQUEST_GET_CONFIGURATION, 0, 0, 1, {1}, true},
        {"alternate setting", kIn | kInterface, LIBUSB_REQUEST_GET_INTERFACE, 0, 0, 1, {0}, true},
        {"device descriptor, cut short", kIn | kDevice, LIBUSB_REQUEST_GET_DESCRIPTOR, 0x0100, 0, 8,
         {18, LIBUSB_DT_DEVICE, 0x00, 0x02, 0, 0, 0, 64}, true},
        {"configuration descriptor head", kIn | kDevice, LIBUSB_REQUEST_GET_DESCRIPTOR, 0x0200, 0, 9,
         {9, LIBUSB_DT_CONFIG, 46, 0, 1, 1, 0, 0x80, 50}, true},
        {"full-speed only: no device qualifier", kIn | kDevice, LIBUSB_REQUEST_GET_DESCRIPTOR, 0x0600, 0, 10, stall,
         false},
        {"no other-speed configuration", kIn | kDevice, LIBUSB_REQUEST_GET_DESCRIPTOR, 0x0700, 0, 9, stall, false},
        {"no debug descriptor", kIn | kDevice, LIBUSB_REQUEST_GET_DESCRIPTOR, 0x0a00, 0, 4, stall, false},
        {"no BOS descriptor", kIn | kDevice, LIBUSB_REQUEST_GET_DESCRIPTOR, 0x0f00, 0, 5, stall, false},
        {"no vendor requests", kIn | LIBUSB_REQUEST_TYPE_VENDOR | kDevice, 1, 0, 0, 4, stall, false},
        {"set configuration 1", kOut | kDevice, LIBUSB_REQUEST_SET_CONFIGURATION, 1, 0, 0, {}, true},
        {"clear an endpoint halt", kOut | kEndpoint, LIBUSB_REQUEST_CLEAR_FEATURE, 0, 0x81, 0, {}, true},
        {"no remote wake-up to set", kOut | kDevice, LIBUSB_REQUEST_SET_FEATURE, 1, 0, 0, stall, false},
    };
    for (const Case& c : cases) {
        // Filled with 0xee so that bytes the device did not write cannot pass for zeros in the
        // reply.
        std::vector<uint8_t> data(c.length, 0xee);
        // errno is set to a value no case expects, so a stall must set EPIPE itself rather than
        // leave an old value in place.
        errno = EINVAL;
        const int result = libusb_control_transfer(handle, c.type, c.request, c.value, c.index, data.data(), c.length,
                                                   1000);
        if (c.ok) {
            EXPECT_EQ(result, static_cast<int>(c.reply.size())) << c.name;
            // The buffer is cut to the length the transfer reports, or to 0 on a negative result,
            // before it is compared; the configuration case asks for 1 byte and must get back
            // exactly {1}.
            data.resize(static_cast<size_t>(std::max(result, 0)));
            EXPECT_EQ(data, c.reply) << c.name;
        } else {
            EXPECT_EQ(result, LIBUSB_ERROR_PIPE) << c.name;
            EXPECT_EQ(errno, EPIPE) << c.name;
        }
    }

    // The whole configuration, as a host reads it after its head: every endpoint in it.
    std::vector<uint8_t> config(255);
    // Asking for 255 bytes returns just 46, the total length in the head: a 9-byte configuration,
    // a 9-byte interface and four 7-byte endpoint descriptors, 9 + 9 + 4 * 7 = 46.
    ASSERT_EQ(libusb_control_transfer(handle, kIn | kDevice, LIBUSB_REQUEST_GET_DESCRIPTOR, 0x0200, 0, config.data(),
                                      static_cast<uint16_t>(config.size()), 1000),
              46);
    // The endpoint address is the third byte of each endpoint descriptor; the first one starts at
    // 9 + 9 = 18, so the addresses sit at 20, 27, 34 and 41.
    const std::vector<uint8_t> endpoints = {config[20], config[27], config[34], config[41]};
    // Two OUT endpoints and two IN endpoints; 0x83 is among them, which is why its status case
    // above answers while 0x85 stalls.
    EXPECT_EQ(endpoints, (std::vector<uint8_t>{0x02, 0x04, 0x81, 0x83}));

    bus.unplug(4);
    uint8_t status[2];
    // errno is cleared so that ENODEV can only come from the failed transfer.
    errno = 0;
    EXPECT_EQ(libusb_control_transfer(handle, kIn | kDevice, LIBUSB_REQUEST_GET_STATUS, 0, 0, status, 2, 1000),
              LIBUSB_ERROR_NO_DEVICE);
    // A gone device leaves ENODEV in errno next to LIBUSB_ERROR_NO_DEVICE, as a stall leaves
    // EPIPE.
    EXPECT_EQ(errno, ENODEV);
    libusb_close(handle);
}

TEST_F(BusTest, OpenAndClaimResultsAreInjectedPerPort) {
    bus.plug(2);
    libusb_device* dev = deviceOn(2);
    libusb_device_handle* handle = nullptr;

    // Queued results are used one per call, in order; once the queue is empty, opening succeeds
    // again.
    bus.queueOpenResults(2, {LIBUSB_ERROR_ACCESS, LIBUSB_ERROR_BUSY});
    EXPECT_EQ(libusb_open(dev, &handle), LIBUSB_ERROR_ACCESS);
    EXPECT_EQ(libusb_open(dev, &handle), LIBUSB_ERROR_BUSY);
    ASSERT_EQ(libusb_open(dev, &handle), LIBUSB_SUCCESS);
    libusb_close(handle);

    // A set failure, unlike a queue, holds for every call until it is set back to 0.
    bus.setOpenFailure(2, LIBUSB_ERROR_IO);
    EXPECT_EQ(libusb_open(dev, &handle), LIBUSB_ERROR_IO);
    EXPECT_EQ(libusb_open(dev, &handle), LIBUSB_ERROR_IO);
    bus.setOpenFailure(2, 0);
    ASSERT_EQ(libusb_open(dev, &handle), LIBUSB_SUCCESS);

    // Claims take the same two kinds of fault as opens: a queued BUSY for one call, then a
    // standing ACCESS until it is cleared.
    bus.queueClaimResults(2, {LIBUSB_ERROR_BUSY});
    EXPECT_EQ(libusb_claim_interface(handle, 0), LIBUSB_ERROR_BUSY);
    EXPECT_EQ(libusb_claim_interface(handle, 0), LIBUSB_SUCCESS);
    // Released so that the next claim meets the armed fault rather than an interface the handle
    // already holds.
    EXPECT_EQ(libusb_release_interface(handle, 0), LIBUSB_SUCCESS);
    bus.setClaimFailure(2, LIBUSB_ERROR_ACCESS);
    EXPECT_EQ(libusb_claim_interface(handle, 0), LIBUSB_ERROR_ACCESS);
    bus.setClaimFailure(2, 0);
    EXPECT_EQ(libusb_claim_interface(handle, 0), LIBUSB_SUCCESS);

    // Faults armed on a port apply to the next device plugged there too.
    bus.queueOpenResults(2, {LIBUSB_ERROR_ACCESS});
    // Plugging over the occupied port replaces the device, as in the test above, yet the fault
    // queued on the port is still waiting for it.
    bus.plug(2);
    libusb_device* replugged = deviceOn(2);
    libusb_device_handle* second = nullptr;
    EXPECT_EQ(libusb_open(replugged, &second), LIBUSB_ERROR_ACCESS);
    libusb_unref_device(replugged);

    // handle belongs to the replaced device but must still be closed, and dev unreferenced, before
    // the bus counts what is left.
    libusb_close(handle);
    libusb_unref_device(dev);
}

// Each case leaves one kind of object behind at libusb_exit, then releases it after the report.
TEST_F(BusTest, ExitReportsEachKindOfLeak) {
    struct Case {
        const char* what;
        // Each leak function takes the case's own context, leaves its object behind, and returns
        // the function that frees it later.
        std::function<std::function<void()>(libusb_context*)> leak; // returns the clean-up
        LeakReport expected;
    };
    // Builds an expected report from counts given in the order lists, handles, transfers, device
    // references.
    auto report = [](int lists, int handles, int transfers, int refs) {
        LeakReport r;
        r.deviceLists = lists;
        r.handles = handles;
        r.transfers = transfers;
        r.deviceRefs = refs;
        return r;
    };
    const std::vector<Case> cases = {
        {"nothing", [](libusb_context*) { return [] {}; }, report(0, 0, 0, 0)},
        {"list not freed",
         [](libusb_context* c) {
             libusb_device** list = nullptr;
             // Ports 1 and 2 are plugged, so the unfreed list also keeps two device references
             // alive, hence 1 list and 2 references.
             libusb_get_device_list(c, &list);
             return [list] { libusb_free_device_list(list, 1); };
         },
         report(1, 0, 0, 2)},
        {"list freed without unreferencing its devices",
         [](libusb_context* c) {
             libusb_device** list = nullptr;
             libusb_get_device_list(c, &list);
             // Both devices are copied out before the list is freed with 0, so their references
             // stay held while the list itself is gone.
             std::vector<libusb_device*> devs(list, list + 2);
             libusb_free_device_list(list, 0);
             return [devs] {
                 for (libusb_device* d : devs)
                     libusb_unref_device(d);
             };
         },
         report(0, 0, 0, 2)},
        {"extra reference",
         [](libusb_context* c) {
             libusb_device** list = nullptr;
             libusb_get_device_list(c, &list);
             // One reference on top of the list's; freeing the list with 1 drops the list's, so
             // exactly one is left.
             libusb_device* dev = libusb_ref_device(list[0]);
             libusb_free_device_list(list, 1);
             return [dev] { libusb_unref_device(dev); };
         },
         report(0, 0, 0, 1)},
        {"handle not closed",
         [](libusb_context* c) {
             libusb_device** list = nullptr;
             libusb_get_device_list(c, &list);
             libusb_device_handle* handle = nullptr;
             // list[1] is the device on port 2; after the list is freed the open handle is what
             // the report counts, with no device references reported for it.
             libusb_open(list[1], &handle);
             libusb_free_device_list(list, 1);
             return [handle] { libusb_close(handle); };
         },
         report(0, 1, 0, 0)},
        {"transfer not freed",
         [](libusb_context*) {
             // A transfer needs no context or device, so this case ignores the context it is
             // given.
             libusb_transfer* t = libusb_alloc_transfer(0);
             return [t] { libusb_free_transfer(t); };
         },
         report(0, 0, 1, 0)},
    };
    // Two devices plugged give the lists two entries, and the handle case opens the second.
    bus.plug(1);
    bus.plug(2);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        libusb_context* own = nullptr;
        // Each case gets a context of its own, so its exit alone does not end the last context
        // while the fixture's is alive.
        ASSERT_EQ(libusb_init(&own), LIBUSB_SUCCESS);
        // The fixture's context is alive: no check yet.
        const std::function<void()> cleanUp = c.leak(own);
        libusb_exit(own);
        EXPECT_TRUE(leakReports.empty());

        // The last context to go makes the check.
        const std::vector<LeakReport> reports = exitContext();
        // A clean case produces no report at all, not a report of zeros.
        if (c.expected.clean()) {
            EXPECT_TRUE(reports.empty());
        } else {
            ASSERT_EQ(reports.size(), 1u);
            EXPECT_EQ(reports[0].deviceLists, c.expected.deviceLists);
            EXPECT_EQ(reports[0].handles, c.expected.handles);
            EXPECT_EQ(reports[0].transfers, c.expected.transfers);
            EXPECT_EQ(reports[0].deviceRefs, c.expected.deviceRefs);
        }
        // Objects outliving their context can still be released.
        cleanUp();
        // After the clean-up the bus's live counts must be back to zero, so nothing from this case
        // carries into the next.
        const LeakReport now = bus.leaks();
        EXPECT_TRUE(now.clean()) << now.describe();
        leakReports.clear();
        // The fixture context is recreated so the next case again runs while it is alive, holding
        // off the check until exitContext.
        ASSERT_EQ(libusb_init(&ctx), LIBUSB_SUCCESS);
    }
}

TEST_F(BusTest, ContextsAreCountedAndTheBusOutlivesThem) {
    // Only the fixture's own context is live at the start.
    EXPECT_EQ(bus.liveContexts(), 1);
    ASSERT_EQ(libusb_init(nullptr), LIBUSB_SUCCESS);
    // Each init of the default context counts, so two calls add two users of one shared context: 1
    // + 2 = 3.
    ASSERT_EQ(libusb_init(nullptr), LIBUSB_SUCCESS);
    EXPECT_EQ(bus.liveContexts(), 3);

    // The default context is shared by its users and lives until the last of them exits.
    bus.plug(6);
    libusb_device** list = nullptr;
    libusb_exit(nullptr);
    // After one of the two exits the default context still works: it lists the one device, on port
    // 6.
    ASSERT_EQ(libusb_get_device_list(nullptr, &list), 1);
    libusb_free_device_list(list, 1);
    libusb_exit(nullptr);
    // The second exit ends the default context, leaving the fixture's alone.
    EXPECT_EQ(bus.liveContexts(), 1);

    // The fixture's context is the last one, and its exit with nothing left open gives no reports.
    EXPECT_TRUE(exitContext().empty());
    EXPECT_EQ(bus.liveContexts(), 0);
    // A new fixture context so deviceOn can list again; the device on port 6 must still be there.
    ASSERT_EQ(libusb_init(&ctx), LIBUSB_SUCCESS);
    libusb_device* dev = deviceOn(6);
    EXPECT_NE(dev, nullptr) << "devices stay plugged across a clean libusb_exit";
    libusb_unref_device(dev);
}

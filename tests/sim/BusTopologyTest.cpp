// Tests of buses and hubs on the simulated bus: places written and read, where libusb says a device
// sits, hubs in lists and hot-plug, and the one-byte ports that reach devices behind hubs.
#include "BusTest.h"
#include "InReader.h"

#include <unistd.h>

#include <fstream>
#include <optional>
#include <string>

using korvosim::Bytes;
using korvosim::kHubProduct;
using korvosim::kHubVendor;
using korvosim::kPrinterProduct;
using korvosim::kVendor;
using korvosim::SimPort;

namespace {

// One listed device as libusb reports it. parent and self are used only to compare identities
// after the list is freed.
struct Placed {
    std::string place; // bus-ports, from libusb's answers
    uint16_t vendor;
    uint8_t deviceClass;
    libusb_device* parent;
    libusb_device* self;
};

std::string placeOf(libusb_device* dev) {
    // Seven entries hold the deepest chain that SimPort::parse accepts. libusb_get_port_numbers
    // returns the count or a negative error, and on an error the loop adds nothing.
    uint8_t ports[7];
    const int n = libusb_get_port_numbers(dev, ports, sizeof ports);
    // Bus 2 with ports {1, 1} gives "2-1.1", and root port 4 on bus 1 gives "1-4". The bus is
    // always written, unlike the bare form that SimPort::parse also reads.
    std::string text = std::to_string(libusb_get_bus_number(dev)) + "-";
    for (int i = 0; i < n; ++i)
        text += (i ? "." : "") + std::to_string(ports[i]);
    return text;
}

// The listed devices with what libusb tells of their place, read within one list.
std::vector<Placed> listPlaces(libusb_context* ctx) {
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    EXPECT_GE(n, 0);
    std::vector<Placed> out;
    for (ssize_t i = 0; i < n; ++i) {
        libusb_device_descriptor desc{};
        EXPECT_EQ(libusb_get_device_descriptor(list[i], &desc), LIBUSB_SUCCESS);
        // libusb_get_parent is called while the list is still held, so the parent it returns is
        // one of the same list's devices.
        out.push_back({placeOf(list[i]), desc.idVendor, desc.bDeviceClass, libusb_get_parent(list[i]), list[i]});
    }
    libusb_free_device_list(list, 1);
    return out;
}

// Opens the device at the place (as placeOf writes it) and claims interface 0, or null.
libusb_device_handle* openAt(libusb_context* ctx, const std::string& place) {
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    libusb_device_handle* handle = nullptr;
    // The loop stops at the first device at the place that opens. A place that matches but fails
    // to open is passed over.
    for (ssize_t i = 0; i < n && !handle; ++i)
        if (placeOf(list[i]) == place && libusb_open(list[i], &handle) == LIBUSB_SUCCESS) {
            EXPECT_EQ(libusb_claim_interface(handle, 0), LIBUSB_SUCCESS);
        }
    libusb_free_device_list(list, 1);
    EXPECT_NE(handle, nullptr) << "nothing to open at " << place;
    return handle;
}

} // namespace

// A bare number is root port N on bus 1, for example "3" gives bus 1 and ports {3}. Bus and port
// numbers must be from 1 to 255, with no sign, spaces or empty segments, and at most seven ports.
TEST(SimPortTest, ReadsAndWritesTheSysfsForm) {
    struct Case {
        const char* text;
        std::optional<SimPort> expected;
    } cases[] = {
        {"3", SimPort{1, {3}}},
        {"255", SimPort{1, {255}}},
        {"1-1.1", SimPort{1, {1, 1}}},
        {"2-1.1", SimPort{2, {1, 1}}},
        {"12-4", SimPort{12, {4}}},
        {"1-1.2.3.4.5.6.7", SimPort{1, {1, 2, 3, 4, 5, 6, 7}}},
        {"", std::nullopt},
        {"0", std::nullopt},
        {"256", std::nullopt},
        {"+3", std::nullopt},
        {" 3", std::nullopt},
        {"0-1", std::nullopt},
        {"1-", std::nullopt},
        {"1-0", std::nullopt},
        {"1-1.", std::nullopt},
        {"1-.1", std::nullopt},
        {"1-1..2", std::nullopt},
        {"1-1.2.3.4.5.6.7.8", std::nullopt}, // deeper than USB goes
        {"-1", std::nullopt},
        {"1-1-1", std::nullopt},
        {"a-1", std::nullopt},
    };
    for (const Case& c : cases) {
        const std::optional<SimPort> parsed = SimPort::parse(c.text);
        ASSERT_EQ(parsed.has_value(), c.expected.has_value()) << '"' << c.text << '"';
        if (parsed) {
            EXPECT_EQ(*parsed, *c.expected) << c.text;
            // A parsed value is written back and parsed again. "3" is written as "1-3", which must
            // still parse to the same place.
            const std::string written = parsed->text();
            EXPECT_EQ(SimPort::parse(written), parsed) << written;
        }
    }
    EXPECT_EQ((SimPort{2, {1, 1}}).text(), "2-1.1");
    EXPECT_EQ((SimPort{1, {3}}).text(), "1-3");
}

TEST_F(BusTest, DevicesBehindHubsSitWhereLibusbSays) {
    // Plugging at a place behind a hub returns a one-byte port number, which is non-zero on
    // success. The same number is later used for data, faults and unplugging.
    const uint8_t a = bus.plug(SimPort{1, {1, 1}});
    const uint8_t b = bus.plug(SimPort{2, {1, 1}});
    bus.plug(4); // root port 4 of bus 1, as ever
    ASSERT_NE(a, 0);
    ASSERT_NE(b, 0);
    EXPECT_NE(a, b);
    EXPECT_NE(a, 4);
    EXPECT_EQ(bus.position(a), (SimPort{1, {1, 1}}));
    EXPECT_EQ(bus.position(b), (SimPort{2, {1, 1}}));
    EXPECT_EQ(bus.position(4), (SimPort{1, {4}}));
    EXPECT_EQ(bus.port(SimPort{1, {1, 1}}), a) << "a place keeps its one-byte port";

    const std::vector<Placed> listed = listPlaces(ctx);
    // Five devices result: the hubs at 1-1 and 2-1 (brought in by the two places behind them), the
    // two printers, and the printer on root port 4.
    ASSERT_EQ(listed.size(), 5u);
    const char* places[] = {"1-1", "1-1.1", "1-4", "2-1", "2-1.1"};
    for (size_t i = 0; i < listed.size(); ++i)
        EXPECT_EQ(listed[i].place, places[i]) << "bus order, a hub before what is behind it";
    // Indices 0 and 3 are the hubs at 1-1 and 2-1; index hub + 1 is the printer behind each.
    for (size_t hub : {0u, 3u}) {
        EXPECT_EQ(listed[hub].vendor, kHubVendor);
        EXPECT_EQ(listed[hub].deviceClass, LIBUSB_CLASS_HUB);
        EXPECT_EQ(listed[hub].parent, nullptr) << "on a root port: root hubs are not shown";
        EXPECT_EQ(listed[hub + 1].vendor, kVendor);
        EXPECT_EQ(listed[hub + 1].deviceClass, 0);
        EXPECT_EQ(listed[hub + 1].parent, listed[hub].self) << "a printer's parent is its hub";
    }
    EXPECT_EQ(listed[2].parent, nullptr);

    // libusb's edges: the last port alone, a buffer too short, no buffer length.
    libusb_device** list = nullptr;
    ASSERT_GE(libusb_get_device_list(ctx, &list), 5);
    libusb_device* dev = list[4];
    uint8_t ports[7] = {};
    EXPECT_EQ(libusb_get_port_number(dev), 1);
    EXPECT_EQ(libusb_get_bus_number(dev), 2);
    // Device 2-1.1 has a chain of two ports. A buffer of one entry overflows, a length of zero is
    // rejected, and a length of two returns 2.
    EXPECT_EQ(libusb_get_port_numbers(dev, ports, 1), LIBUSB_ERROR_OVERFLOW);
    EXPECT_EQ(libusb_get_port_numbers(dev, ports, 0), LIBUSB_ERROR_INVALID_PARAM);
    EXPECT_EQ(libusb_get_port_numbers(dev, ports, 2), 2);
    EXPECT_EQ(libusb_get_port_number(list[2]), 4);
    // The root-port device 1-4 has a chain of one, so a one-entry buffer is enough.
    EXPECT_EQ(libusb_get_port_numbers(list[2], ports, 1), 1);
    EXPECT_EQ(ports[0], 4);

    // A hub answers for itself as one: its descriptors and no serial.
    libusb_device_handle* handle = nullptr;
    // list[0] is the hub at 1-1, opened through the same list whose devices are checked below.
    ASSERT_EQ(libusb_open(list[0], &handle), LIBUSB_SUCCESS);
    libusb_config_descriptor* config = nullptr;
    ASSERT_EQ(libusb_get_active_config_descriptor(list[0], &config), LIBUSB_SUCCESS);
    EXPECT_EQ(config->interface->altsetting->bInterfaceClass, LIBUSB_CLASS_HUB);
    EXPECT_EQ(config->interface->altsetting->bNumEndpoints, 1);
    libusb_free_config_descriptor(config);
    libusb_device_descriptor desc{};
    ASSERT_EQ(libusb_get_device_descriptor(list[0], &desc), LIBUSB_SUCCESS);
    EXPECT_EQ(desc.idProduct, kHubProduct);
    EXPECT_EQ(desc.iSerialNumber, 0);
    libusb_close(handle);
    libusb_free_device_list(list, 1);
}

TEST_F(BusTest, OneBytePortsReachDevicesBehindHubs) {
    const uint8_t a = bus.plug(SimPort{1, {1, 1}});
    const uint8_t b = bus.plug(SimPort{2, {1, 1}});
    // openAt also claims interface 0 on the device at 1-1.1, which is one-byte port a.
    libusb_device_handle* ha = openAt(ctx, "1-1.1");
    ASSERT_NE(ha, nullptr);

    unsigned char byte = 0x42;
    int n = 0;
    ASSERT_EQ(libusb_bulk_transfer(ha, 0x02, &byte, 1, &n, 100), LIBUSB_SUCCESS);
    // Writes are recorded per one-byte port, so the write through place 1-1.1 shows only under a
    // and not under b.
    EXPECT_EQ(bus.writes(a, 0x02), std::vector<Bytes>{{0x42}});
    EXPECT_TRUE(bus.writes(b, 0x02).empty());

    bus.pushIn(a, 0x81, {1, 2, 3});
    // Pending data is also kept per port, so pushing to a leaves b's queue empty.
    EXPECT_EQ(bus.pendingIn(a, 0x81), 3u);
    EXPECT_EQ(bus.pendingIn(b, 0x81), 0u);
    unsigned char in[64];
    ASSERT_EQ(libusb_bulk_transfer(ha, 0x81, in, sizeof in, &n, 100), LIBUSB_SUCCESS);
    EXPECT_EQ(n, 3);

    // The queued result is used up by the next write on that endpoint, which returns it instead of
    // writing.
    bus.queueWriteResults(a, 0x02, {LIBUSB_ERROR_BUSY});
    EXPECT_EQ(libusb_bulk_transfer(ha, 0x02, &byte, 1, &n, 100), LIBUSB_ERROR_BUSY);

    EXPECT_TRUE(bus.plugged(a));
    bus.unplug(a);
    EXPECT_FALSE(bus.plugged(a));
    EXPECT_TRUE(bus.plugged(b));
    // The handle stays open after the unplug, but transfers on it fail with
    // LIBUSB_ERROR_NO_DEVICE.
    EXPECT_EQ(libusb_bulk_transfer(ha, 0x02, &byte, 1, &n, 100), LIBUSB_ERROR_NO_DEVICE);
    libusb_close(ha);

    // The one-byte port plugs at the same place again, where its hub still is.
    bus.plug(a);
    const std::vector<Placed> listed = listPlaces(ctx);
    ASSERT_EQ(listed.size(), 4u);
    EXPECT_EQ(listed[1].place, "1-1.1");
}

TEST_F(BusTest, HubsComeAndGoWithWhatIsBehindThem) {
    struct Heard {
        std::string place;
        libusb_hotplug_event event;
    };
    // Hot-plug events are switched on before the callbacks are registered and anything is plugged.
    bus.setHotplugEvents(true);
    std::vector<Heard> heard;
    // The callback records the place and the event in the vector passed as user data. Returning 0
    // keeps the callback registered in libusb.
    auto callback = [](libusb_context*, libusb_device* dev, libusb_hotplug_event event, void* data) {
        static_cast<std::vector<Heard>*>(data)->push_back({placeOf(dev), event});
        return 0;
    };
    libusb_hotplug_callback_handle everything = 0, hubs = 0;
    std::vector<Heard> heardHubs;
    constexpr int both = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
    ASSERT_EQ(libusb_hotplug_register_callback(ctx, both, 0, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                               LIBUSB_HOTPLUG_MATCH_ANY, callback, &heard, &everything),
              LIBUSB_SUCCESS);
    // The last match field of libusb_hotplug_register_callback is the device class, so this
    // callback hears only hubs.
    ASSERT_EQ(libusb_hotplug_register_callback(ctx, both, 0, LIBUSB_HOTPLUG_MATCH_ANY, LIBUSB_HOTPLUG_MATCH_ANY,
                                               LIBUSB_CLASS_HUB, callback, &heardHubs, &hubs),
              LIBUSB_SUCCESS);

    // The first place behind 3-2 also brings in the hub at 3-2. The events show the hub arriving
    // before the printer.
    bus.plug(SimPort{3, {2, 1}});
    bus.plug(SimPort{3, {2, 4}});
    EXPECT_EQ(bus.plug(SimPort{3, {2, 4, 1}}), 0) << "nothing plugs in behind a printer";
    // Unplugging the hub's place removes both printers as well. The events below show them leaving
    // in the reverse of their arrival, and the hub last.
    bus.unplug(SimPort{3, {2}}); // the hub, with both printers
    timeval tv{0, 0};
    // Events are handled in zero-timeout passes. Twenty passes is a bound that is enough to
    // deliver all six events.
    for (int pass = 0; pass < 20; ++pass)
        libusb_handle_events_timeout(ctx, &tv);

    const std::vector<std::pair<std::string, libusb_hotplug_event>> expected = {
        {"3-2", LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED},   {"3-2.1", LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED},
        {"3-2.4", LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED}, {"3-2.4", LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT},
        {"3-2.1", LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT},    {"3-2", LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT},
    };
    ASSERT_EQ(heard.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        EXPECT_EQ(heard[i].place, expected[i].first) << i;
        EXPECT_EQ(heard[i].event, expected[i].second) << i;
    }
    // The hub-only callback hears just the hub at 3-2, arriving and then leaving.
    ASSERT_EQ(heardHubs.size(), 2u) << "a class filter tells hubs from printers";
    EXPECT_EQ(heardHubs[0].place, "3-2");
    // Nothing is left on the bus, and no root hubs are listed either.
    EXPECT_TRUE(listPlaces(ctx).empty());
    libusb_hotplug_deregister_callback(ctx, everything);
    libusb_hotplug_deregister_callback(ctx, hubs);
}

TEST_F(BusTest, PlacesTakeOneBytePortsAroundTheRootPortsInUse) {
    bus.plug(255);
    // Places behind hubs take one-byte numbers from 255 downward, passing over root ports in use.
    // Root port 255 is plugged, so 1-2.3 gets 254.
    const uint8_t behind = bus.port(SimPort{1, {2, 3}});
    EXPECT_EQ(behind, 254) << "root port 255 is in use";
    // A root place on bus 1 keeps its own port number while that number is free.
    EXPECT_EQ(bus.port(SimPort{1, {7}}), 7);
    // A root port whose number went to another place gets a number of its own.
    EXPECT_EQ(bus.port(SimPort{1, {254}}), 253);
    EXPECT_EQ(bus.position(254), (SimPort{1, {2, 3}}));
    // Bus 0 is not a valid place, so no number is given and the result is 0.
    EXPECT_EQ(bus.port(SimPort{0, {1}}), 0);
    resetBus();
    // After the reset, 254 reads back as its plain root place on bus 1.
    EXPECT_EQ(bus.position(254), (SimPort{1, {254}})) << "reset forgets the places";
}

TEST_F(BusTest, TraceNamesAPlaceBehindHubsInItsSysfsForm) {
    // The process id in the file name keeps separate runs from sharing a trace file, and any stale
    // file is removed first.
    const std::string path = ::testing::TempDir() + "korvosim-trace-hubs-" + std::to_string(getpid()) + ".txt";
    std::remove(path.c_str());
    bus.setTraceFile(path);
    // The printer behind a hub is traced as 2-1.1, and the one on root port 3 of bus 1 is traced
    // as a bare "3", as the expected lines below show.
    const uint8_t port = bus.plug(SimPort{2, {1, 1}});
    bus.plug(3);
    libusb_device_handle* behind = openAt(ctx, "2-1.1");
    libusb_device_handle* root = openAt(ctx, "1-3");
    unsigned char byte = 0x7e;
    int n = 0;
    ASSERT_EQ(libusb_bulk_transfer(behind, 0x02, &byte, 1, &n, 100), LIBUSB_SUCCESS);
    ASSERT_EQ(libusb_bulk_transfer(root, 0x02, &byte, 1, &n, 100), LIBUSB_SUCCESS);
    bus.pushIn(port, 0x81, {0x01});
    unsigned char in[64];
    ASSERT_EQ(libusb_bulk_transfer(behind, 0x81, in, sizeof in, &n, 100), LIBUSB_SUCCESS);
    // Tracing is given an empty path before the handles are closed, so the file holds only the
    // three transfers.
    bus.setTraceFile("");
    libusb_close(behind);
    libusb_close(root);

    std::ifstream file(path);
    std::vector<std::string> fields;
    for (std::string line; std::getline(file, line);)
        fields.push_back(line.substr(line.find(' ') + 1));
    std::remove(path.c_str());
    const std::vector<std::string> expected = {"2-1.1 OUT 0x02 7e", "3 OUT 0x02 7e", "2-1.1 IN 0x81 01"};
    EXPECT_EQ(fields, expected);
}

// Control side of the simulated USB bus: what tests and demos use to plug devices, inject faults and
// watch traffic. The libusb-1.0 functions defined by this library run on the same bus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvosim {

using Bytes = std::vector<uint8_t>;

constexpr uint16_t kVendor = 0x7B4E;
constexpr uint16_t kPrinterProduct = 0x0002;
constexpr uint16_t kDfuProduct = 0x0003;
// The hubs the bus puts between a bus and the devices plugged behind them (device class 9).
constexpr uint16_t kHubVendor = 0x1209;
constexpr uint16_t kHubProduct = 0x4855;

// Where a device sits: its bus and the port numbers from the root hub down, as libusb_get_bus_number
// and libusb_get_port_numbers give them (at most 7 ports, each 1..255). {1, {3}} is root port 3 of bus 1.
struct SimPort {
    uint8_t bus = 1;
    std::vector<uint8_t> ports;

    // The Linux sysfs form "<bus>-<port>[.<port>...]" ("2-1.1"), or a bare "N" for root port N of bus 1.
    static std::optional<SimPort> parse(const std::string& text);
    // The sysfs form.
    std::string text() const;
    bool valid() const;
    bool operator<(const SimPort& other) const { return bus != other.bus ? bus < other.bus : ports < other.ports; }
    bool operator==(const SimPort& other) const { return bus == other.bus && ports == other.ports; }
};

// Device-side behaviour of a plugged device (the stand-in printer is one).
class SimDevice {
public:
    virtual ~SimDevice() = default;
    // Every OUT write that reached the device, in order, with the bytes the host wrote. Called on the
    // writing thread with no bus lock held; the device answers by SimBus::pushIn (from any thread).
    virtual void onOut(uint8_t port, uint8_t endpoint, const Bytes& data) = 0;
    // The device was plugged on / removed from the bus (port given).
    virtual void onPlugged(uint8_t /*port*/) {}
    virtual void onUnplugged(uint8_t /*port*/) {}
    // A class or vendor request on the control endpoint (the bus answers the standard ones from the
    // descriptors). Called on the host's thread with no bus lock held; data holds wLength bytes, to
    // fill for an IN request. Returns the bytes transferred or a libusb error (the default, -9,
    // LIBUSB_ERROR_PIPE: the request stalls).
    virtual int onControl(uint8_t /*requestType*/, uint8_t /*request*/, uint16_t /*value*/, uint16_t /*index*/,
                          uint8_t* /*data*/, uint16_t /*length*/) {
        return -9;
    }
};

// Outcome the test wants for the next bulk OUT write attempt(s). 0 = proceed normally; any libusb
// error code (LIBUSB_ERROR_TIMEOUT, LIBUSB_ERROR_BUSY, LIBUSB_ERROR_IO, ...) = that attempt returns it
// with nothing transferred.
using WriteResult = int;

// Summary of libusb objects still alive; all zero after a clean libusb_exit.
struct LeakReport {
    int deviceLists = 0; // lists from libusb_get_device_list not freed
    int handles = 0;     // handles from libusb_open not closed
    int transfers = 0;   // transfers from libusb_alloc_transfer not freed
    int deviceRefs = 0;  // device references held by the caller (libusb_ref_device / lists not unreffed)
    int contexts = 0;    // contexts from libusb_init not exited
    bool clean() const { return deviceLists == 0 && handles == 0 && transfers == 0 && deviceRefs == 0; }
    std::string describe() const;
};

class SimBus {
public:
    static SimBus& instance();

    // --- devices -------------------------------------------------------------------------------
    // Every call below names a device's place by a one-byte port. Port N is root port N of bus 1 unless
    // port(at) gave N to another place: places behind hubs or on other buses get a number of their own
    // (from 255 down, kept until reset), which SimDevice call-backs, the write observer and pushIn then
    // use too. The trace names such a place in its sysfs form.
    uint8_t port(const SimPort& at);
    SimPort position(uint8_t port) const;
    // Plug a device at a place behind hubs (created as needed, and listed as hub-class devices like the
    // ones libusb shows; a place behind a device that is not a hub is refused). Returns its one-byte
    // port, or 0 (with a message on stderr) for an invalid place. Root hubs are not shown, so a device on
    // a root port has no parent (libusb_get_parent gives NULL), and lists of root-port devices stay as
    // they were; a device behind a hub has that hub as its parent.
    uint8_t plug(const SimPort& at, uint16_t vendor = kVendor, uint16_t product = kPrinterProduct,
                 std::shared_ptr<SimDevice> behaviour = nullptr);
    // Remove the device at the place, a hub with everything behind it.
    void unplug(const SimPort& at);
    // Plug a device on a hub port. A device already on that port is unplugged first (a different
    // device appears on the same port; libusb device objects still referenced by the host stay valid
    // as removed devices). behaviour may be null (a device that never answers).
    void plug(uint8_t port, uint16_t vendor = kVendor, uint16_t product = kPrinterProduct,
              std::shared_ptr<SimDevice> behaviour = nullptr);
    // Remove the device on the port: in-flight IN transfers complete with LIBUSB_TRANSFER_NO_DEVICE,
    // later calls on its handles return LIBUSB_ERROR_NO_DEVICE, it no longer appears in device lists.
    void unplug(uint8_t port);
    bool plugged(uint8_t port) const;
    std::shared_ptr<SimDevice> device(uint8_t port) const;
    // Remove every device, clear all faults, queues and recorded traffic (between tests).
    void reset();

    // --- faults ----------------------------------------------------------------------------------
    // Results for successive libusb_open / libusb_claim_interface calls on the device of the port
    // (consumed one per call; when the queue is empty calls succeed). Use a libusb error code.
    void queueOpenResults(uint8_t port, std::vector<int> results);
    void queueClaimResults(uint8_t port, std::vector<int> results);
    // Every open / claim fails with the given code until cleared with 0.
    void setOpenFailure(uint8_t port, int error);
    void setClaimFailure(uint8_t port, int error);
    // Results for successive bulk OUT write attempts on the endpoint (0x02 or 0x04) of the port.
    void queueWriteResults(uint8_t port, uint8_t endpoint, std::vector<WriteResult> results);
    // The IN endpoint (0x81 or 0x83) stalls: its in-flight transfer (now or at next submit) completes
    // with LIBUSB_TRANSFER_STALL.
    void stallIn(uint8_t port, uint8_t endpoint);
    // The IN endpoint reports the device gone: transfer completes with LIBUSB_TRANSFER_NO_DEVICE while
    // the device still shows in device lists.
    void noDeviceIn(uint8_t port, uint8_t endpoint);
    // Submitting a transfer on the endpoint fails with the code (0 clears).
    void setSubmitFailure(uint8_t port, uint8_t endpoint, int error);
    // Results for successive submissions on the endpoint (consumed one per call, 0 = proceed), ahead
    // of the lasting failure above.
    void queueSubmitResults(uint8_t port, uint8_t endpoint, std::vector<int> results);
    // Every libusb_get_device_list fails with the (negative) code until cleared with 0.
    void setDeviceListFailure(int error);

    // --- IN data ---------------------------------------------------------------------------------
    // Queue bytes for the host on an IN endpoint. They are delivered through the host's submitted
    // transfers during its event handling, one piece per transfer completion. Pieces are at most 64
    // bytes; split points (offsets into data, ascending) cut additional pieces where the test wants.
    // Wakes a host thread blocked in libusb_handle_events_* at once.
    void pushIn(uint8_t port, uint8_t endpoint, const Bytes& data, const std::vector<size_t>& splits = {});
    // pushIn for a device answering on its own port: false, and nothing queued, when that device is no
    // longer on the bus. A late answer then cannot reach another device plugged on the same port since.
    bool pushInFrom(const SimDevice& device, uint8_t endpoint, const Bytes& data,
                    const std::vector<size_t>& splits = {});
    // Largest piece used when no split is given (1..64, default 64).
    void setMaxPiece(uint8_t port, uint8_t endpoint, size_t bytes);
    // Bytes queued on an IN endpoint and not yet delivered.
    size_t pendingIn(uint8_t port, uint8_t endpoint) const;

    // --- OUT observation -------------------------------------------------------------------------
    // Every successful OUT write of the port's endpoint since plug/reset, one entry per write call.
    std::vector<Bytes> writes(uint8_t port, uint8_t endpoint) const;
    void clearWrites(uint8_t port, uint8_t endpoint);
    // Observer of every OUT write on the bus (port, endpoint, bytes), called on the writing thread.
    using WriteObserver = std::function<void(uint8_t, uint8_t, const Bytes&)>;
    void setWriteObserver(WriteObserver observer);

    // --- accounting ------------------------------------------------------------------------------
    LeakReport leaks() const;
    // Called at libusb_exit when objects leaked. The default prints the report to stderr, and aborts
    // when the environment variable KORVO_SIM_STRICT_LEAKS is 1 (the test suite sets it, so a leaking
    // test fails loudly; a real program preloaded with the bus finishes as with libusb).
    using LeakHandler = std::function<void(const LeakReport&)>;
    void setLeakHandler(LeakHandler handler);
    // Number of libusb_init calls not yet matched by libusb_exit.
    int liveContexts() const;
    // Number of libusb_handle_events_* calls so far (lets tests see that the host is polling).
    uint64_t eventPasses() const;
    // Number of libusb_get_device_list calls so far (lets tests wait for a host's scans).
    uint64_t deviceListCalls() const;

    // Full-speed USB timing for bulk OUT writes: at most 19 packets of 64 bytes per 1 ms frame
    // (1.216 MB/s), and at least one frame of turnaround before a writer's next write starts; a
    // transfer submitted while another is in flight on its endpoint follows it without a gap. A timed
    // synchronous write returns, and a submitted one completes during event handling, once its last
    // packet's frame has ended. Off by default (writes complete at once). Submitted OUT transfers of an
    // endpoint complete first in, first out, one per event-handling pass, timed or not.
    void setTimingModel(bool on);

    // Hot-plug, as libusb offers it on Linux: libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) says 1,
    // arrivals and departures reach the call-backs of libusb_hotplug_register_callback from the host's
    // event handling. On unless KORVO_SIM_HOTPLUG=0 at load time; reset() returns to that. Turned off,
    // the capability reads 0, registration fails with LIBUSB_ERROR_NOT_SUPPORTED and call-backs
    // registered before hear of no later plug or unplug.
    void setHotplugEvents(bool on);

    // Speed factor for device clocks: KORVO_SIM_SPEED read at load time (a positive number, default 1).
    double clockSpeed() const;

    // --- trace -----------------------------------------------------------------------------------
    // Append every transfer to the file, one line each:
    // "<seconds since start, 6 decimals> <port> <OUT|IN> <endpoint as 0xNN> <bytes as lowercase hex>".
    // Empty path stops tracing. KORVO_SIM_TRACE sets it at load time.
    void setTraceFile(const std::string& path);

private:
    SimBus();
    ~SimBus();
    SimBus(const SimBus&) = delete;
    SimBus& operator=(const SimBus&) = delete;
    struct Impl;
    std::unique_ptr<Impl> d;
    friend struct SimBusAccess;
};

} // namespace korvosim

// State of the simulated bus and the libusb operations on it.
// The libusb C functions and the SimBus control API both land here; one mutex guards everything, one
// condition variable wakes event handlers.
#pragma once

#include "korvosim/SimBus.h"
#include "usb/LibusbTypes.h"
#include "usb/PluggedDevice.h"
#include "usb/TraceWriter.h"

#include <libusb.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <sys/time.h>
#include <unordered_map>
#include <vector>

namespace korvosim {

// Rules that keep the bus deadlock-free: device behaviours, transfer callbacks, the write observer and
// the leak handler are only ever called with the bus mutex released, and nothing that might destroy a
// device behaviour (whose destructor may join threads that call back into the bus) runs under it.
struct SimBus::Impl {
    using Clock = std::chrono::steady_clock;

    Impl();

    // Prints the report to stderr; aborts too when KORVO_SIM_STRICT_LEAKS is 1.
    static void defaultLeakHandler(const LeakReport& report);

    // --- control side (SimBus) -------------------------------------------------------------------
    uint8_t plug(const SimPort& at, uint16_t vendor, uint16_t product, std::shared_ptr<SimDevice> behaviour);
    void unplug(const SimPort& at);
    void reset();
    uint8_t port(const SimPort& at);
    SimPort position(uint8_t port) const;
    SimPort positionLocked(uint8_t port) const;
    // Queues IN data on the port, or, when `from` is given, on whichever port that device is plugged
    // (false when it is on none).
    bool pushIn(uint8_t port, const SimDevice* from, uint8_t endpoint, const Bytes& data,
                const std::vector<size_t>& splits);
    LeakReport leaksLocked() const;

    // --- libusb side -------------------------------------------------------------------------------
    int init(libusb_context** ctx);
    void exit(libusb_context* ctx);
    ssize_t getDeviceList(libusb_context* ctx, libusb_device*** list);
    void freeDeviceList(libusb_device** list, bool unref);
    libusb_device* refDevice(libusb_device* dev);
    void unrefDevice(libusb_device* dev);
    // Snapshot of a device's identity (works on removed devices too, like the host's cached descriptor).
    bool identity(libusb_device* dev, uint8_t* port, uint8_t* address, uint16_t* vendor, uint16_t* product);
    bool place(libusb_device* dev, SimPort* at);
    // The context's object for the hub the device is plugged behind; null on a root port (root hubs are
    // not shown) or when that hub is gone.
    libusb_device* parent(libusb_device* dev);
    bool handleIdentity(libusb_device_handle* handle, uint8_t* port, uint16_t* vendor, uint16_t* product,
                        bool* removed);
    int open(libusb_device* dev, libusb_device_handle** handle);
    void close(libusb_device_handle* handle);
    libusb_device* deviceOf(libusb_device_handle* handle);
    // The behaviour of the device a handle is open on (null when it is gone or answers nothing).
    std::shared_ptr<SimDevice> behaviourOf(libusb_device_handle* handle);
    int claim(libusb_device_handle* handle, int interface);
    int release(libusb_device_handle* handle, int interface);
    // 0, LIBUSB_ERROR_NO_DEVICE for a removed device, LIBUSB_ERROR_INVALID_PARAM for an unknown handle.
    int checkHandle(libusb_device_handle* handle);
    // The live context a libusb call means (NULL = default), or null with a warning on stderr.
    libusb_context* context(libusb_context* ctx, const char* caller);

    libusb_transfer* allocTransfer(int isoPackets);
    void freeTransfer(libusb_transfer* transfer);
    int submit(libusb_transfer* transfer);
    int cancel(libusb_transfer* transfer);
    int handleEvents(libusb_context* ctx, const timeval* tv, int* completed);
    void interruptEventHandler(libusb_context* ctx);
    // One wait for bus activity (libusb_wait_for_event): 1 if the time passed with nothing happening.
    int waitForEvent(libusb_context* ctx, const timeval* tv);

    // Hot-plug as libusb offers it on Linux: arrivals and departures are queued per context when they
    // happen and delivered to the call-backs by that context's event handling; LIBUSB_HOTPLUG_ENUMERATE
    // calls the new call-back for the devices already plugged from within the registration.
    bool hotplugOffered() const { return hotplug.load(); }
    int registerHotplug(libusb_context* ctx, int events, int flags, int vendor, int product, int deviceClass,
                        libusb_hotplug_callback_fn fn, void* userData, libusb_hotplug_callback_handle* handle);
    void deregisterHotplug(libusb_context* ctx, libusb_hotplug_callback_handle handle);
    void* hotplugUserData(libusb_context* ctx, libusb_hotplug_callback_handle handle);

    int bulkTransfer(libusb_device_handle* handle, uint8_t endpoint, uint8_t* data, int length, int* transferred,
                     unsigned timeoutMs);

    // --- state -------------------------------------------------------------------------------------
    // Fault settings and recorded writes belong to the port, so a test can arm them before plugging and
    // they apply to whichever device is on the port; IN data belongs to the device itself.
    struct PortState {
        std::deque<int> openResults;
        std::deque<int> claimResults;
        int openFailure = 0;
        int claimFailure = 0;
        std::map<uint8_t, std::deque<WriteResult>> writeResults;
        std::map<uint8_t, int> submitFailures;
        std::map<uint8_t, std::deque<int>> submitResults;
        std::map<uint8_t, size_t> maxPiece;
        std::map<uint8_t, std::vector<Bytes>> writes; // since plug / reset
    };

    // What the bus knows of a transfer while in flight; taken from the transfer at submission, so a
    // host that scribbles on a transfer in flight cannot send the bus to a closed handle.
    struct TransferState {
        bool inFlight = false;
        bool cancelling = false;
        uint64_t seq = 0;
        libusb_context* ctx = nullptr;
        libusb_device_handle* handle = nullptr;
        uint8_t endpoint = 0;
        Clock::time_point deadline = Clock::time_point::max();
        // An OUT transfer completes no earlier than this (the timing model's end of its last packet).
        Clock::time_point due = Clock::time_point::min();
    };

    // A transfer taken out of flight by an event pass, to be finished with the mutex released. For an
    // OUT transfer the write itself happens then (device set), like a synchronous write.
    struct Completion {
        libusb_transfer* transfer;
        std::shared_ptr<PluggedDevice> writeTo;
    };

    mutable std::mutex m;
    std::condition_variable cv;
    const Clock::time_point start;

    // In bus order of device lists: by bus, then port numbers (a hub before what is behind it).
    std::map<SimPort, std::shared_ptr<PluggedDevice>> ports;
    std::map<uint8_t, PortState> portStates;
    // One-byte ports given to places other than root ports of bus 1, both ways; until reset.
    std::map<uint8_t, SimPort> aliases;
    std::map<SimPort, uint8_t> aliasOf;
    int deviceListFailure = 0;
    uint8_t nextAddress = 1;

    std::vector<std::unique_ptr<libusb_context>> contexts; // alive and dead, see libusb_context::alive
    std::set<libusb_context*> aliveContexts;
    libusb_context* defaultCtx = nullptr;
    int liveContexts = 0;
    std::map<libusb_device**, size_t> lists;
    std::set<libusb_device*> devices;
    std::set<libusb_device_handle*> handles;
    std::unordered_map<libusb_transfer*, TransferState> transfers;
    std::map<uint64_t, libusb_transfer*> inFlight; // by submission order
    uint64_t nextSeq = 1;
    int callerDeviceRefs = 0;
    uint64_t eventPasses = 0;
    uint64_t deviceListCalls = 0;

    WriteObserver observer;
    LeakHandler leakHandler;
    TraceWriter trace;
    double clockSpeed = 1.0;
    // Full-speed timing of OUT writes (off unless a benchmark turns it on): packet slots of 1/19 ms
    // counted from timingEpoch, the next free one in nextSlot. Guarded by timingLock, taken after the bus
    // mutex or alone, so a synchronous writer sleeping out its transfer holds no bus lock.
    std::atomic<bool> timingModel{false};
    std::mutex timingLock;
    Clock::time_point timingEpoch;
    int64_t nextSlot = 0;
    // When a write of this many bytes, submitted now, completes on the modelled bus; `follows` when it
    // queues behind a write still in flight on its endpoint.
    Clock::time_point scheduleWrite(size_t bytes, bool follows = false);
    std::once_flag presetPrinters;
    // Whether hot-plug is offered: KORVO_SIM_HOTPLUG read at load time (0 = not), restored by reset().
    const bool hotplugDefault;
    std::atomic<bool> hotplug;

private:
    libusb_context* resolveLocked(libusb_context* ctx, const char* caller) const;
    bool validDeviceLocked(libusb_device* dev, const char* caller) const;
    bool validHandleLocked(libusb_device_handle* handle, const char* caller) const;
    void unrefInternalLocked(libusb_device* dev);
    void unrefCallerLocked(libusb_device* dev, const char* caller);
    // The context's object for a plugged device, created on first sight (holding the context's reference).
    libusb_device* attachedLocked(libusb_context* ctx, const std::shared_ptr<PluggedDevice>& device);
    // Queues the event for every live context with a hot-plug call-back registered.
    void queueHotplugLocked(const std::shared_ptr<PluggedDevice>& device, libusb_hotplug_event event);
    // Calls the call-backs for the context's queued events, with the mutex released; false if none.
    bool deliverHotplugLocked(std::unique_lock<std::mutex>& lock, libusb_context* ctx);
    // Forgets a context's call-backs and queued events (libusb_exit).
    void dropHotplugLocked(libusb_context* ctx);
    // Takes the device off the bus, with everything behind it when it is a hub; returns the behaviours
    // (with their ports) for the caller to notify and release unlocked.
    using Removed = std::vector<std::pair<uint8_t, std::shared_ptr<SimDevice>>>;
    Removed removeLocked(const SimPort& at);
    uint8_t portLocked(const SimPort& at);
    uint8_t takeAddressLocked();
    std::vector<Completion> gatherLocked(libusb_context* ctx);
    Clock::time_point nextTransferDeadlineLocked(libusb_context* ctx) const;
    bool asyncInFlightLocked(const PluggedDevice* device, uint8_t endpoint) const;
    void traceLocked(const PluggedDevice& device, bool out, uint8_t endpoint, const uint8_t* data, size_t size);
    int write(const std::shared_ptr<PluggedDevice>& device, uint8_t endpoint, const uint8_t* data, int length);
    int readSync(libusb_device_handle* handle, uint8_t endpoint, uint8_t* data, int length, int* transferred,
                 unsigned timeoutMs);
    // The event loop proper, run by the context's one event handler; returns with the mutex held.
    int runEventsLocked(std::unique_lock<std::mutex>& lock, libusb_context* ctx, Clock::time_point deadline,
                        int* completed);
    void finish(const std::vector<Completion>& completions);
    void plugPresetPrinters();
};

// The libusb functions reach the bus state through this friend of SimBus.
struct SimBusAccess {
    using Bus = SimBus::Impl;
    static Bus& bus() { return *SimBus::instance().d; }
};

} // namespace korvosim

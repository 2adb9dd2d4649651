// The simulated bus: devices, host objects, transfers in flight and event handling.
#include "usb/SimBusImpl.h"

#include "korvosim/StandInPrinter.h"
#include "printer/DfuAnnouncements.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sstream>
#include <thread>
#include <utility>

namespace korvosim {

namespace {

// The piece size used when setMaxPiece was never called for the endpoint; it is also the top of
// setMaxPiece's clamp.
constexpr size_t kMaxPiece = 64;
// libusb_handle_events / _completed wait this long when given no timeout of their own.
constexpr std::chrono::seconds kDefaultEventTimeout{60};
// Re-check of the caller's completed flag, which another thread may set without waking us.
constexpr std::chrono::milliseconds kCompletedRecheck{100};
// Longer timeouts are clamped so the deadline arithmetic cannot overflow.
constexpr std::chrono::hours kLongestWait{24};

// A negative or zero time gives zero, which means poll. For example, {2, 500000} gives 2.5 s. The
// clamp looks at tv_sec alone.
std::chrono::steady_clock::duration toDuration(const timeval& tv) {
    if (tv.tv_sec < 0 || (tv.tv_sec == 0 && tv.tv_usec <= 0))
        return std::chrono::steady_clock::duration::zero();
    if (tv.tv_sec >= std::chrono::duration_cast<std::chrono::seconds>(kLongestWait).count())
        return kLongestWait;
    return std::chrono::seconds(tv.tv_sec) + std::chrono::microseconds(tv.tv_usec);
}

// Turns an error returned by write() into the status of an asynchronous OUT transfer completed in
// finish(); any other code becomes LIBUSB_TRANSFER_ERROR.
int statusForWriteError(int error) {
    switch (error) {
    case LIBUSB_ERROR_TIMEOUT:
        return LIBUSB_TRANSFER_TIMED_OUT;
    case LIBUSB_ERROR_NO_DEVICE:
        return LIBUSB_TRANSFER_NO_DEVICE;
    case LIBUSB_ERROR_PIPE:
        return LIBUSB_TRANSFER_STALL;
    case LIBUSB_ERROR_OVERFLOW:
        return LIBUSB_TRANSFER_OVERFLOW;
    default:
        return LIBUSB_TRANSFER_ERROR;
    }
}

// "1", "3,7" or "1-1.1,2-1.1": places for stand-in printers, root ports of bus 1 or places behind hubs
// in the sysfs form. Bad entries are reported and skipped.
std::vector<SimPort> parsePlaces(const char* text) {
    // For example, "3,x,2-1.1" gives places 3 and 2-1.1, with a warning for "x".
    std::vector<SimPort> places;
    std::stringstream in(text);
    std::string item;
    while (std::getline(in, item, ',')) {
        std::optional<SimPort> at = SimPort::parse(item);
        if (!at) {
            std::fprintf(stderr,
                         "korvosim: KORVO_SIM_PRINTERS: ignoring \"%s\" (a port 1..255, or <bus>-<port>[.<port>...] "
                         "such as 2-1.1)\n",
                         item.c_str());
            continue;
        }
        places.push_back(*at);
    }
    return places;
}

// KORVO_SIM_HOTPLUG=0 takes hot-plug away, as on a platform whose libusb has none.
bool hotplugFromEnvironment() {
    const char* text = std::getenv("KORVO_SIM_HOTPLUG");
    // Unset, empty or "1" turns hot-plug on; only "0" turns it off. Any other value is reported
    // and leaves hot-plug on.
    if (!text || !*text || std::strcmp(text, "1") == 0)
        return true;
    if (std::strcmp(text, "0") != 0)
        std::fprintf(stderr, "korvosim: KORVO_SIM_HOTPLUG: ignoring \"%s\" (0 or 1)\n", text);
    return std::strcmp(text, "0") != 0;
}

} // namespace

// The handler in force when none was set. reset() puts it back, and so does setLeakHandler when
// given an empty handler.
void SimBus::Impl::defaultLeakHandler(const LeakReport& report) {
    std::fprintf(stderr, "korvosim: %s\n", report.describe().c_str());
    std::fflush(stderr);
    // Real libusb forgives a host that forgets a reference at exit, so a real program preloaded with the
    // bus must finish its work; a test suite asks for the abort, to fail loudly on its own leaks.
    const char* strict = std::getenv("KORVO_SIM_STRICT_LEAKS");
    if (strict && std::strcmp(strict, "1") == 0)
        std::abort();
}

// start is time zero for the trace. hotplugDefault is kept so that reset() can go back to the
// environment's choice.
SimBus::Impl::Impl()
    : start(Clock::now()), leakHandler(defaultLeakHandler), hotplugDefault(hotplugFromEnvironment()),
      hotplug(hotplugDefault) {
    if (const char* path = std::getenv("KORVO_SIM_TRACE"); path && *path)
        trace.open(path);
    // The whole string must be a positive finite number, so "2x" or "0" keep the default
    // clockSpeed.
    if (const char* speed = std::getenv("KORVO_SIM_SPEED"); speed && *speed) {
        char* end = nullptr;
        const double factor = std::strtod(speed, &end);
        if (*end == '\0' && std::isfinite(factor) && factor > 0)
            clockSpeed = factor;
        else
            std::fprintf(stderr, "korvosim: KORVO_SIM_SPEED: ignoring \"%s\" (a positive factor)\n", speed);
    }
}

// --- control side ------------------------------------------------------------------------------------

uint8_t SimBus::Impl::plug(const SimPort& at, uint16_t vendor, uint16_t product, std::shared_ptr<SimDevice> behaviour) {
    // Steps: check the place, check that each place on the way is a hub or empty, get a one-byte
    // port, create missing hubs from the top down, replace what was at the place, and only then,
    // without the mutex, tell the old and new behaviours.
    if (!at.valid()) {
        std::fprintf(stderr, "korvosim: plug: \"%s\" is no place for a device (bus 1..255, 1 to 7 ports of 1..255)\n",
                     at.text().c_str());
        return 0;
    }
    Removed previous;
    uint8_t port = 0;
    {
        std::lock_guard<std::mutex> lock(m);
        SimPort hubAt{at.bus, {}};
        // For at = 2-1.4.2 this checks 2-1 and then 2-1.4, never the place itself.
        for (size_t depth = 1; depth < at.ports.size(); ++depth) {
            hubAt.ports.push_back(at.ports[depth - 1]);
            auto it = ports.find(hubAt);
            if (it != ports.end() && !it->second->hub()) {
                std::fprintf(stderr, "korvosim: plug: %s is not a hub, so nothing plugs in behind it at %s\n",
                             hubAt.text().c_str(), at.text().c_str());
                return 0;
            }
        }
        // The number is found before anything changes, so a failure here leaves the bus as it was.
        port = portLocked(at);
        if (port == 0) {
            std::fprintf(stderr, "korvosim: plug: no one-byte port left for %s\n", at.text().c_str());
            return 0;
        }
        hubAt.ports.clear();
        for (size_t depth = 1; depth < at.ports.size(); ++depth) {
            hubAt.ports.push_back(at.ports[depth - 1]);
            if (ports.count(hubAt) != 0)
                continue;
            // Hubs the bus creates itself get port 0 and no behaviour, but each takes an address.
            auto hub = std::make_shared<PluggedDevice>(hubAt, 0, kHubVendor, kHubProduct, takeAddressLocked(), nullptr);
            ports[hubAt] = hub;
            queueHotplugLocked(hub, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
        }
        // Replacing removes the old device and everything behind it, so its LEFT message is queued
        // before the new device's ARRIVED.
        previous = removeLocked(at);
        auto device = std::make_shared<PluggedDevice>(at, port, vendor, product, takeAddressLocked(), behaviour);
        ports[at] = device;
        // Only the recorded writes are cleared; queued results and standing failures for the port
        // carry over to the new device.
        portStates[port].writes.clear();
        queueHotplugLocked(device, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED);
    }
    // The mutex is no longer held, so a behaviour may call the bus from onUnplugged or onPlugged.
    for (auto& [gone, old] : previous)
        if (old)
            old->onUnplugged(gone);
    // Drops the old behaviours' references before the new behaviour hears of its plug.
    previous.clear();
    if (behaviour)
        behaviour->onPlugged(port);
    return port;
}

void SimBus::Impl::unplug(const SimPort& at) {
    Removed removed;
    {
        std::lock_guard<std::mutex> lock(m);
        removed = removeLocked(at);
    }
    for (auto& [port, behaviour] : removed)
        if (behaviour)
            behaviour->onUnplugged(port);
}

// Unplugs everything and forgets port state, aliases, the timing model, device-list failures, the
// observer and the leak handler. Contexts, handles and transfers are left alone.
void SimBus::Impl::reset() {
    Removed removed;
    WriteObserver oldObserver;
    LeakHandler oldHandler;
    {
        std::lock_guard<std::mutex> lock(m);
        // Each call removes a whole subtree, so the loop keeps taking whatever place now comes
        // first.
        while (!ports.empty()) {
            Removed some = removeLocked(ports.begin()->first);
            removed.insert(removed.end(), some.begin(), some.end());
        }
        portStates.clear();
        aliases.clear();
        aliasOf.clear();
        timingModel = false;
        hotplug = hotplugDefault;
        deviceListFailure = 0;
        // The old observer and handler are moved out here and destroyed after the lock is
        // released.
        oldObserver = std::move(observer);
        observer = nullptr;
        // A handler left by a finished test would capture into objects that no longer exist.
        oldHandler = std::move(leakHandler);
        leakHandler = defaultLeakHandler;
    }
    for (auto& [port, behaviour] : removed)
        if (behaviour)
            behaviour->onUnplugged(port);
}

uint8_t SimBus::Impl::port(const SimPort& at) {
    if (!at.valid())
        return 0;
    std::lock_guard<std::mutex> lock(m);
    return portLocked(at);
}

SimPort SimBus::Impl::position(uint8_t port) const {
    std::lock_guard<std::mutex> lock(m);
    return positionLocked(port);
}

SimPort SimBus::Impl::positionLocked(uint8_t port) const {
    auto it = aliases.find(port);
    // A number without an alias means that root port of bus 1, so 5 stands for 1-5.
    return it != aliases.end() ? it->second : SimPort{1, {port}};
}

// An existing alias wins. A root port of bus 1 whose number is not an alias keeps its own number.
// Any other place gets the highest number that is not an alias, has no port state and is not a
// plugged root port of bus 1, so the first such place usually gets 255. Unplugging keeps an alias;
// only reset() clears them.
uint8_t SimBus::Impl::portLocked(const SimPort& at) {
    if (auto it = aliasOf.find(at); it != aliasOf.end())
        return it->second;
    if (at.bus == 1 && at.ports.size() == 1 && aliases.count(at.ports[0]) == 0)
        return at.ports[0];
    // From the top down, past root ports of bus 1 that are in use, so the usual small port numbers stay
    // what they are.
    for (int n = 255; n >= 1; --n) {
        const auto number = static_cast<uint8_t>(n);
        // Port state counts as in use, so a number that already has queued results or writes is
        // never handed to another place.
        if (aliases.count(number) != 0 || portStates.count(number) != 0 || ports.count(SimPort{1, {number}}) != 0)
            continue;
        aliases[number] = at;
        aliasOf[at] = number;
        return number;
    }
    return 0;
}

uint8_t SimBus::Impl::takeAddressLocked() {
    const uint8_t address = nextAddress;
    // Addresses cycle through 1..127: after 127, 127 % 127 + 1 gives 1.
    nextAddress = static_cast<uint8_t>(nextAddress % 127 + 1);
    return address;
}

SimBus::Impl::Removed SimBus::Impl::removeLocked(const SimPort& at) {
    // The place and everything behind it follow each other in the map; the deepest go first, as a hub
    // reports its devices gone before it goes itself.
    std::vector<std::shared_ptr<PluggedDevice>> going;
    // The loop stops at the first place that does not begin with at's bus and ports.
    for (auto it = ports.lower_bound(at); it != ports.end(); ++it) {
        const SimPort& place = it->first;
        if (place.bus != at.bus || place.ports.size() < at.ports.size() ||
            !std::equal(at.ports.begin(), at.ports.end(), place.ports.begin()))
            break;
        going.push_back(it->second);
    }
    Removed removed;
    // Walking backwards turns map order 2-1, 2-1.1, 2-1.1.3, 2-1.2 into 2-1.2, 2-1.1.3, 2-1.1,
    // 2-1, so children go before their hubs.
    for (auto device = going.rbegin(); device != going.rend(); ++device) {
        ports.erase((*device)->position);
        (*device)->removed = true;
        queueHotplugLocked(*device, LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT);
        // The behaviour is moved out for the caller to notify and release outside the mutex.
        removed.emplace_back((*device)->port, std::move((*device)->behaviour));
        (*device)->behaviour = nullptr;
        // Each context gives up its cached device object and its reference; the object lives on
        // while list, caller, handle or hot-plug references remain.
        for (libusb_context* ctx : aliveContexts) {
            auto found = ctx->attached.find(device->get());
            if (found != ctx->attached.end()) {
                libusb_device* dev = found->second;
                ctx->attached.erase(found);
                unrefInternalLocked(dev);
            }
        }
    }
    // Transfers in flight on the devices now complete with NO_DEVICE.
    if (!going.empty())
        cv.notify_all();
    return removed;
}

bool SimBus::Impl::pushIn(uint8_t port, const SimDevice* from, uint8_t endpoint, const Bytes& data,
                          const std::vector<size_t>& splits) {
    std::lock_guard<std::mutex> lock(m);
    std::shared_ptr<PluggedDevice> device;
    // With a behaviour given, port is ignored and the plugged devices are searched for that
    // behaviour.
    if (from) {
        for (const auto& [p, plugged] : ports)
            if (plugged->behaviour.get() == from) {
                device = plugged;
                break;
            }
    } else {
        auto it = ports.find(positionLocked(port));
        if (it != ports.end())
            device = it->second;
    }
    if (!device)
        return false;
    // The piece limit is looked up by the device's one-byte port at the moment data is queued.
    const auto& limits = portStates[device->port].maxPiece;
    auto limit = limits.find(endpoint);
    device->queueIn(endpoint, data, splits, limit == limits.end() ? kMaxPiece : limit->second);
    cv.notify_all();
    return true;
}

LeakReport SimBus::Impl::leaksLocked() const {
    LeakReport report;
    // Counts device lists not yet freed, open handles, allocated transfers (in flight or not),
    // caller device references and live inits.
    report.deviceLists = static_cast<int>(lists.size());
    report.handles = static_cast<int>(handles.size());
    report.transfers = static_cast<int>(transfers.size());
    report.deviceRefs = callerDeviceRefs;
    report.contexts = liveContexts;
    return report;
}

// --- contexts ------------------------------------------------------------------------------------------

void SimBus::Impl::plugPresetPrinters() {
    // Runs once, from the first libusb_init, and plugs a printer at each place KORVO_SIM_PRINTERS
    // names.
    const char* wanted = std::getenv("KORVO_SIM_PRINTERS");
    if (!wanted || !*wanted)
        return;
    for (const SimPort& at : parsePlaces(wanted))
        StandInPrinter::plugInto(at);
}

int SimBus::Impl::init(libusb_context** ctx) {
    // Outside the mutex: plugging calls into the printers.
    std::call_once(presetPrinters, [this] { plugPresetPrinters(); });
    std::lock_guard<std::mutex> lock(m);
    // A repeated libusb_init(NULL) shares the default context and counts one more init on it.
    // liveContexts counts every init, so each needs its own libusb_exit.
    if (!ctx && defaultCtx) {
        ++defaultCtx->inits;
    } else {
        // contexts keeps every context ever created, even after exit, so resolveLocked can tell an
        // exited pointer from an unknown one.
        contexts.push_back(std::make_unique<libusb_context>());
        libusb_context* created = contexts.back().get();
        aliveContexts.insert(created);
        if (ctx) {
            *ctx = created;
        } else {
            created->isDefault = true;
            defaultCtx = created;
        }
    }
    ++liveContexts;
    return LIBUSB_SUCCESS;
}

void SimBus::Impl::exit(libusb_context* ctx) {
    LeakReport report;
    LeakHandler handler;
    {
        std::lock_guard<std::mutex> lock(m);
        libusb_context* c = resolveLocked(ctx, "libusb_exit");
        if (!c)
            return;
        // Each call takes one live init away, even when the context lives on.
        --liveContexts;
        if (--c->inits > 0)
            return;
        // The context stays in contexts with alive false; only its devices, call-backs and
        // messages go.
        c->alive = false;
        aliveContexts.erase(c);
        dropHotplugLocked(c);
        for (auto& [device, dev] : c->attached)
            unrefInternalLocked(dev);
        c->attached.clear();
        if (c == defaultCtx)
            defaultCtx = nullptr;
        // Leaks are checked only when the last live init is gone, and the handler runs after the
        // mutex is released.
        if (liveContexts > 0)
            return;
        report = leaksLocked();
        if (report.clean())
            return;
        handler = leakHandler;
    }
    if (handler)
        handler(report);
}

libusb_context* SimBus::Impl::context(libusb_context* ctx, const char* caller) {
    std::lock_guard<std::mutex> lock(m);
    return resolveLocked(ctx, caller);
}

libusb_context* SimBus::Impl::resolveLocked(libusb_context* ctx, const char* caller) const {
    // A null context means the default one, as in libusb.
    if (!ctx) {
        if (!defaultCtx)
            std::fprintf(stderr, "korvosim: %s: no default context (libusb_init(NULL) not called)\n", caller);
        return defaultCtx;
    }
    if (aliveContexts.count(ctx))
        return ctx;
    const bool exited = std::any_of(contexts.begin(), contexts.end(), [&](const auto& c) { return c.get() == ctx; });
    std::fprintf(stderr, "korvosim: %s: %s context %p\n", caller, exited ? "exited" : "unknown",
                 static_cast<void*>(ctx));
    return nullptr;
}

// --- devices -------------------------------------------------------------------------------------------

bool SimBus::Impl::validDeviceLocked(libusb_device* dev, const char* caller) const {
    if (dev && devices.count(dev))
        return true;
    std::fprintf(stderr, "korvosim: %s: %p is not a live device\n", caller, static_cast<void*>(dev));
    return false;
}

bool SimBus::Impl::validHandleLocked(libusb_device_handle* handle, const char* caller) const {
    if (handle && handles.count(handle))
        return true;
    std::fprintf(stderr, "korvosim: %s: %p is not an open handle\n", caller, static_cast<void*>(handle));
    return false;
}

void SimBus::Impl::unrefInternalLocked(libusb_device* dev) {
    // refs counts every holder: the context's attachment, caller references, open handles and
    // hot-plug messages. At zero the device leaves devices, so validDeviceLocked rejects the
    // pointer from then on.
    if (--dev->refs > 0)
        return;
    devices.erase(dev);
    delete dev;
}

void SimBus::Impl::unrefCallerLocked(libusb_device* dev, const char* caller) {
    if (!validDeviceLocked(dev, caller))
        return;
    if (dev->callerRefs == 0) {
        // Dropping a reference the caller never had would free the device under an open handle.
        std::fprintf(stderr, "korvosim: %s: device %p unreferenced more often than referenced\n", caller,
                     static_cast<void*>(dev));
        return;
    }
    // callerRefs tracks the caller's share separately, so too many unrefs are refused instead of
    // eating references the bus holds.
    --dev->callerRefs;
    --callerDeviceRefs;
    unrefInternalLocked(dev);
}

ssize_t SimBus::Impl::getDeviceList(libusb_context* ctx, libusb_device*** list) {
    if (!list)
        return LIBUSB_ERROR_INVALID_PARAM;
    // Outside the mutex: printers other processes sent into update mode are plugged or unplugged here.
    syncDfuAnnouncements();
    std::lock_guard<std::mutex> lock(m);
    libusb_context* c = resolveLocked(ctx, "libusb_get_device_list");
    if (!c)
        return LIBUSB_ERROR_INVALID_PARAM;
    ++deviceListCalls;
    if (deviceListFailure < 0)
        return deviceListFailure;
    // One extra slot holds the null terminator.
    auto* out = new libusb_device*[ports.size() + 1];
    size_t n = 0;
    for (const auto& [port, device] : ports) {
        // Each listed device gets an internal and a caller reference; libusb_free_device_list with
        // unref, or libusb_unref_device, gives them back.
        libusb_device* dev = attachedLocked(c, device);
        ++dev->refs;
        ++dev->callerRefs;
        ++callerDeviceRefs;
        out[n++] = dev;
    }
    out[n] = nullptr;
    // The count is kept so that freeing knows how many entries to unreference.
    lists[out] = n;
    *list = out;
    return static_cast<ssize_t>(n);
}

void SimBus::Impl::freeDeviceList(libusb_device** list, bool unref) {
    if (!list)
        return;
    std::lock_guard<std::mutex> lock(m);
    auto it = lists.find(list);
    if (it == lists.end()) {
        std::fprintf(stderr, "korvosim: libusb_free_device_list: %p is not a live device list\n",
                     static_cast<void*>(list));
        return;
    }
    // Without unref the caller references stay and are counted as leaks until unreferenced one by
    // one.
    if (unref)
        for (size_t i = 0; i < it->second; ++i)
            unrefCallerLocked(list[i], "libusb_free_device_list");
    lists.erase(it);
    delete[] list;
}

libusb_device* SimBus::Impl::refDevice(libusb_device* dev) {
    std::lock_guard<std::mutex> lock(m);
    // An invalid device is returned as it was, with nothing counted.
    if (!validDeviceLocked(dev, "libusb_ref_device"))
        return dev;
    ++dev->refs;
    ++dev->callerRefs;
    ++callerDeviceRefs;
    return dev;
}

void SimBus::Impl::unrefDevice(libusb_device* dev) {
    if (!dev)
        return;
    std::lock_guard<std::mutex> lock(m);
    unrefCallerLocked(dev, "libusb_unref_device");
}

bool SimBus::Impl::identity(libusb_device* dev, uint8_t* port, uint8_t* address, uint16_t* vendor, uint16_t* product) {
    std::lock_guard<std::mutex> lock(m);
    if (!validDeviceLocked(dev, "libusb device query"))
        return false;
    const PluggedDevice& device = *dev->plugged;
    if (port)
        *port = device.port;
    if (address)
        *address = device.address;
    if (vendor)
        *vendor = device.vendor;
    if (product)
        *product = device.product;
    return true;
}

bool SimBus::Impl::place(libusb_device* dev, SimPort* at) {
    std::lock_guard<std::mutex> lock(m);
    if (!validDeviceLocked(dev, "libusb device query"))
        return false;
    *at = dev->plugged->position;
    return true;
}

libusb_device* SimBus::Impl::parent(libusb_device* dev) {
    std::lock_guard<std::mutex> lock(m);
    if (!validDeviceLocked(dev, "libusb_get_parent"))
        return nullptr;
    SimPort hubAt = dev->plugged->position;
    // A root port has no parent here.
    if (hubAt.ports.size() < 2)
        return nullptr;
    hubAt.ports.pop_back();
    auto it = ports.find(hubAt);
    // Only a context still alive holds device objects; a removed device may have outlived its hub.
    if (it == ports.end() || !dev->ctx->alive)
        return nullptr;
    // The parent gets no caller reference, matching attachedLocked, which adds none.
    return attachedLocked(dev->ctx, it->second);
}

bool SimBus::Impl::handleIdentity(libusb_device_handle* handle, uint8_t* port, uint16_t* vendor, uint16_t* product,
                                  bool* removed) {
    std::lock_guard<std::mutex> lock(m);
    if (!validHandleLocked(handle, "libusb handle query"))
        return false;
    const PluggedDevice& device = *handle->dev->plugged;
    *port = device.port;
    *vendor = device.vendor;
    *product = device.product;
    *removed = device.removed;
    return true;
}

int SimBus::Impl::open(libusb_device* dev, libusb_device_handle** handle) {
    if (!handle)
        return LIBUSB_ERROR_INVALID_PARAM;
    std::lock_guard<std::mutex> lock(m);
    if (!validDeviceLocked(dev, "libusb_open"))
        return LIBUSB_ERROR_INVALID_PARAM;
    const PluggedDevice& device = *dev->plugged;
    // A removed device refuses to open before any queued open result is taken.
    if (device.removed)
        return LIBUSB_ERROR_NO_DEVICE;
    PortState& state = portStates[device.port];
    // A queued result is taken first, and 0 lets the open go through; the standing failure applies
    // only while the queue is empty.
    if (!state.openResults.empty()) {
        const int result = state.openResults.front();
        state.openResults.pop_front();
        if (result != 0)
            return result;
    } else if (state.openFailure != 0) {
        return state.openFailure;
    }
    auto* h = new libusb_device_handle;
    h->dev = dev;
    // The handle holds a reference of its own, given back in close().
    ++dev->refs;
    handles.insert(h);
    *handle = h;
    return LIBUSB_SUCCESS;
}

void SimBus::Impl::close(libusb_device_handle* handle) {
    if (!handle)
        return;
    std::lock_guard<std::mutex> lock(m);
    if (!validHandleLocked(handle, "libusb_close"))
        return;
    // Transfers still in flight on this handle leave inFlight but keep their TransferState, so
    // libusb_free_transfer still knows them.
    for (auto it = inFlight.begin(); it != inFlight.end();) {
        TransferState& state = transfers.at(it->second);
        if (state.handle != handle) {
            ++it;
            continue;
        }
        // Such a transfer never completes (its callback would see a dead handle); the host has a bug.
        std::fprintf(stderr, "korvosim: libusb_close: transfer %p still in flight on endpoint 0x%02x\n",
                     static_cast<void*>(it->second), state.endpoint);
        state.inFlight = false;
        state.cancelling = false;
        it = inFlight.erase(it);
    }
    libusb_device* dev = handle->dev;
    // Closing releases the interface this handle had claimed.
    if (dev->plugged->claimedBy == handle)
        dev->plugged->claimedBy = nullptr;
    handles.erase(handle);
    delete handle;
    unrefInternalLocked(dev);
}

libusb_device* SimBus::Impl::deviceOf(libusb_device_handle* handle) {
    std::lock_guard<std::mutex> lock(m);
    return validHandleLocked(handle, "libusb_get_device") ? handle->dev : nullptr;
}

std::shared_ptr<SimDevice> SimBus::Impl::behaviourOf(libusb_device_handle* handle) {
    std::lock_guard<std::mutex> lock(m);
    if (!validHandleLocked(handle, "libusb_control_transfer") || handle->dev->plugged->removed)
        return nullptr;
    return handle->dev->plugged->behaviour;
}

int SimBus::Impl::claim(libusb_device_handle* handle, int interface) {
    std::lock_guard<std::mutex> lock(m);
    if (!validHandleLocked(handle, "libusb_claim_interface") || interface < 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    // Only interface 0 exists.
    if (interface != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    PluggedDevice& device = *handle->dev->plugged;
    if (device.removed)
        return LIBUSB_ERROR_NO_DEVICE;
    PortState& state = portStates[device.port];
    // Queued claim results are taken before the busy check. A handle that already holds the claim
    // may claim again.
    if (!state.claimResults.empty()) {
        const int result = state.claimResults.front();
        state.claimResults.pop_front();
        if (result != 0)
            return result;
    } else if (state.claimFailure != 0) {
        return state.claimFailure;
    }
    if (device.claimedBy && device.claimedBy != handle)
        return LIBUSB_ERROR_BUSY;
    device.claimedBy = handle;
    return LIBUSB_SUCCESS;
}

int SimBus::Impl::release(libusb_device_handle* handle, int interface) {
    std::lock_guard<std::mutex> lock(m);
    if (!validHandleLocked(handle, "libusb_release_interface") || interface < 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    PluggedDevice& device = *handle->dev->plugged;
    if (interface != 0 || device.claimedBy != handle)
        return LIBUSB_ERROR_NOT_FOUND;
    device.claimedBy = nullptr;
    // A release on a removed device still clears the claim, but returns NO_DEVICE.
    return device.removed ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_SUCCESS;
}

int SimBus::Impl::checkHandle(libusb_device_handle* handle) {
    std::lock_guard<std::mutex> lock(m);
    if (!validHandleLocked(handle, "libusb handle call"))
        return LIBUSB_ERROR_INVALID_PARAM;
    return handle->dev->plugged->removed ? LIBUSB_ERROR_NO_DEVICE : LIBUSB_SUCCESS;
}

// --- transfers -----------------------------------------------------------------------------------------

libusb_transfer* SimBus::Impl::allocTransfer(int isoPackets) {
    if (isoPackets < 0)
        return nullptr;
    // The isochronous packet descriptors follow the transfer in the same zeroed block.
    const size_t size =
        sizeof(libusb_transfer) + static_cast<size_t>(isoPackets) * sizeof(libusb_iso_packet_descriptor);
    auto* transfer = static_cast<libusb_transfer*>(std::calloc(1, size));
    if (!transfer)
        return nullptr;
    transfer->num_iso_packets = isoPackets;
    std::lock_guard<std::mutex> lock(m);
    transfers.emplace(transfer, TransferState{});
    return transfer;
}

void SimBus::Impl::freeTransfer(libusb_transfer* transfer) {
    if (!transfer)
        return;
    {
        std::lock_guard<std::mutex> lock(m);
        auto it = transfers.find(transfer);
        if (it == transfers.end()) {
            std::fprintf(stderr, "korvosim: libusb_free_transfer: %p is not a live transfer\n",
                         static_cast<void*>(transfer));
            return;
        }
        // A transfer freed while in flight leaves inFlight, so gatherLocked never meets the freed
        // memory.
        if (it->second.inFlight) {
            std::fprintf(stderr, "korvosim: libusb_free_transfer: transfer %p freed while in flight\n",
                         static_cast<void*>(transfer));
            inFlight.erase(it->second.seq);
        }
        transfers.erase(it);
    }
    // The buffer and block are freed outside the mutex; the buffer only with
    // LIBUSB_TRANSFER_FREE_BUFFER.
    if (transfer->flags & LIBUSB_TRANSFER_FREE_BUFFER)
        std::free(transfer->buffer);
    std::free(transfer);
}

int SimBus::Impl::submit(libusb_transfer* transfer) {
    if (!transfer)
        return LIBUSB_ERROR_INVALID_PARAM;
    std::lock_guard<std::mutex> lock(m);
    auto it = transfers.find(transfer);
    if (it == transfers.end()) {
        std::fprintf(stderr, "korvosim: libusb_submit_transfer: %p is not a live transfer\n",
                     static_cast<void*>(transfer));
        return LIBUSB_ERROR_INVALID_PARAM;
    }
    TransferState& state = it->second;
    // Checks run in this order: a live transfer, not already in flight, a valid handle and buffer,
    // bulk or interrupt type, device present, queued submit result, standing failure.
    if (state.inFlight)
        return LIBUSB_ERROR_BUSY;
    libusb_device_handle* handle = transfer->dev_handle;
    if (!validHandleLocked(handle, "libusb_submit_transfer") || transfer->length < 0 ||
        (transfer->length > 0 && !transfer->buffer))
        return LIBUSB_ERROR_INVALID_PARAM;
    if (transfer->type != LIBUSB_TRANSFER_TYPE_BULK && transfer->type != LIBUSB_TRANSFER_TYPE_INTERRUPT)
        return LIBUSB_ERROR_NOT_SUPPORTED;
    const PluggedDevice& device = *handle->dev->plugged;
    if (device.removed)
        return LIBUSB_ERROR_NO_DEVICE;
    auto& queued = portStates[device.port].submitResults[transfer->endpoint];
    if (!queued.empty()) {
        const int result = queued.front();
        queued.pop_front();
        if (result != 0)
            return result;
    }
    const auto& failures = portStates[device.port].submitFailures;
    auto failure = failures.find(transfer->endpoint);
    if (failure != failures.end() && failure->second != 0)
        return failure->second;

    state.inFlight = true;
    state.cancelling = false;
    // seq grows with each submit; gatherLocked takes the first transfer it meets on an endpoint as
    // the oldest one there.
    state.seq = nextSeq++;
    state.ctx = handle->dev->ctx;
    state.handle = handle;
    state.endpoint = transfer->endpoint;
    // A timeout of 0 means no deadline.
    state.deadline =
        transfer->timeout == 0 ? Clock::time_point::max() : Clock::now() + std::chrono::milliseconds(transfer->timeout);
    // A due time of min means the write may go at once. With the timing model on, an OUT transfer
    // gets its slot from scheduleWrite, following slot for slot when another transfer is in flight
    // on the endpoint. This transfer is not in inFlight yet, so only the others count.
    state.due = Clock::time_point::min();
    if (!(transfer->endpoint & LIBUSB_ENDPOINT_IN) && timingModel)
        state.due =
            scheduleWrite(static_cast<size_t>(transfer->length), asyncInFlightLocked(&device, transfer->endpoint));
    // actual_length stays 0 until the transfer completes.
    transfer->actual_length = 0;
    inFlight.emplace(state.seq, transfer);
    // Data may already be waiting for this transfer.
    cv.notify_all();
    return LIBUSB_SUCCESS;
}

int SimBus::Impl::cancel(libusb_transfer* transfer) {
    std::lock_guard<std::mutex> lock(m);
    auto it = transfers.find(transfer);
    if (it == transfers.end() || !it->second.inFlight || it->second.cancelling)
        return LIBUSB_ERROR_NOT_FOUND;
    // Cancelling only marks the transfer; the next pass of gatherLocked completes it as CANCELLED.
    // A second cancel gets NOT_FOUND.
    it->second.cancelling = true;
    cv.notify_all();
    return LIBUSB_SUCCESS;
}

bool SimBus::Impl::asyncInFlightLocked(const PluggedDevice* device, uint8_t endpoint) const {
    // Scans the in-flight transfers of every context.
    for (const auto& [seq, transfer] : inFlight) {
        const TransferState& state = transfers.at(transfer);
        if (state.endpoint == endpoint && state.handle->dev->plugged.get() == device)
            return true;
    }
    return false;
}

std::vector<SimBus::Impl::Completion> SimBus::Impl::gatherLocked(libusb_context* ctx) {
    std::vector<Completion> ready;
    const Clock::time_point now = Clock::now();
    // Endpoints whose oldest transfer is still waiting (or, OUT, has completed in this pass): younger
    // transfers queue behind it.
    std::set<std::pair<const PluggedDevice*, uint8_t>> waiting;
    for (auto it = inFlight.begin(); it != inFlight.end();) {
        libusb_transfer* transfer = it->second;
        TransferState& state = transfers.at(transfer);
        if (state.ctx != ctx) {
            ++it;
            continue;
        }
        const std::shared_ptr<PluggedDevice>& device = state.handle->dev->plugged;
        const uint8_t endpoint = state.endpoint;
        Completion completion{transfer, nullptr};
        int status = -1;
        Bytes piece;
        // Precedence: a cancel beats removal, and removal beats anything the endpoint holds.
        if (state.cancelling) {
            status = LIBUSB_TRANSFER_CANCELLED;
        } else if (device->removed) {
            status = LIBUSB_TRANSFER_NO_DEVICE;
        } else if (!(endpoint & LIBUSB_ENDPOINT_IN)) {
            // First in, first out, and one write per endpoint and pass: the host hears of each outcome
            // (and may cancel what follows a failed write) before the next write reaches the device.
            const auto key = std::make_pair(static_cast<const PluggedDevice*>(device.get()), endpoint);
            const bool queued = waiting.count(key) != 0;
            waiting.insert(key);
            // A younger write waits its turn even when its own due time has passed;
            // nextTransferDeadlineLocked accounts for that.
            if (queued || now < state.due) {
                ++it;
                continue;
            }
            completion.writeTo = device;
            status = LIBUSB_TRANSFER_COMPLETED; // settled by the write in finish()
        } else {
            const auto key = std::make_pair(static_cast<const PluggedDevice*>(device.get()), endpoint);
            // Only the oldest waiting IN transfer on an endpoint may take something. A no-device
            // fault comes before a stall, and a stall before data.
            if (!waiting.count(key)) {
                if (device->takeNoDevice(endpoint)) {
                    status = LIBUSB_TRANSFER_NO_DEVICE;
                } else if (device->takeStall(endpoint)) {
                    status = LIBUSB_TRANSFER_STALL;
                } else if (device->hasPiece(endpoint)) {
                    // A piece longer than the buffer is split, and the rest waits for the next
                    // read.
                    piece = device->takePiece(endpoint, static_cast<size_t>(transfer->length));
                    status = LIBUSB_TRANSFER_COMPLETED;
                    if (!piece.empty())
                        std::memcpy(transfer->buffer, piece.data(), piece.size());
                    traceLocked(*device, false, endpoint, piece.data(), piece.size());
                }
            }
            // A transfer that times out is not marked as waiting, so a younger transfer on the
            // same endpoint may take data in this same pass.
            if (status < 0 && now >= state.deadline)
                status = LIBUSB_TRANSFER_TIMED_OUT;
            if (status < 0) {
                waiting.insert(key);
                ++it;
                continue;
            }
        }
        transfer->status = static_cast<libusb_transfer_status>(status);
        // OUT completions carry an empty piece here; finish() sets their length after the write.
        transfer->actual_length = static_cast<int>(piece.size());
        state.inFlight = false;
        state.cancelling = false;
        it = inFlight.erase(it);
        ready.push_back(std::move(completion));
    }
    return ready;
}

SimBus::Impl::Clock::time_point SimBus::Impl::nextTransferDeadlineLocked(libusb_context* ctx) const {
    const Clock::time_point now = Clock::now();
    Clock::time_point next = Clock::time_point::max();
    for (const auto& [seq, transfer] : inFlight) {
        const TransferState& state = transfers.at(transfer);
        if (state.ctx != ctx)
            continue;
        // The earliest wake-up is any deadline or any due time still in the future.
        next = std::min(next, state.deadline);
        // A due time already passed belongs to a write queued behind another: that one's time wakes us.
        if (state.due > now)
            next = std::min(next, state.due);
    }
    return next;
}

// Runs without the mutex: OUT writes and callbacks may call the bus, resubmit or free transfers.
void SimBus::Impl::finish(const std::vector<Completion>& completions) {
    for (size_t i = 0; i < completions.size(); ++i) {
        const Completion& completion = completions[i];
        libusb_transfer* transfer = completion.transfer;
        // The first completion cannot have been freed, since no callback of this pass has run yet.
        if (i > 0) {
            // An earlier callback of this pass may have freed it.
            std::lock_guard<std::mutex> lock(m);
            if (!transfers.count(transfer))
                continue;
        }
        if (completion.writeTo) {
            // The OUT write happens here, so the behaviour sees it only once the transfer's turn
            // has come.
            const int result = write(completion.writeTo, transfer->endpoint, transfer->buffer, transfer->length);
            transfer->status = result == 0 ? LIBUSB_TRANSFER_COMPLETED
                                           : static_cast<libusb_transfer_status>(statusForWriteError(result));
            transfer->actual_length = result == 0 ? transfer->length : 0;
        }
        // The callback may free the transfer or resubmit it; read what we need first.
        const uint8_t flags = transfer->flags;
        if (transfer->callback)
            transfer->callback(transfer);
        if (flags & LIBUSB_TRANSFER_FREE_TRANSFER)
            freeTransfer(transfer);
    }
}

namespace {
// Read atomically: a host may set the flag from another thread (with an atomic store).
bool isSet(const int* completed) {
    // A null pointer means there is no flag to watch.
    return completed && __atomic_load_n(completed, __ATOMIC_ACQUIRE);
}
} // namespace

int SimBus::Impl::handleEvents(libusb_context* ctx, const timeval* tv, int* completed) {
    if (!tv)
        return LIBUSB_ERROR_INVALID_PARAM;
    std::unique_lock<std::mutex> lock(m);
    libusb_context* c = resolveLocked(ctx, "libusb_handle_events");
    if (!c)
        return LIBUSB_ERROR_INVALID_PARAM;
    ++eventPasses;
    const std::thread::id self = std::this_thread::get_id();
    // The thread handling events is recorded, so a call from a transfer callback on that thread
    // gets BUSY instead of deadlocking.
    if (c->eventHandler == self) {
        std::fprintf(stderr, "korvosim: libusb_handle_events called from a transfer callback\n");
        return LIBUSB_ERROR_BUSY;
    }
    const Clock::time_point deadline = Clock::now() + toDuration(*tv);
    // One thread handles a context's events at a time. Others wait for it to leave, and return
    // early once their completed flag is set or their deadline passes.
    while (c->eventHandler != std::thread::id()) {
        if (isSet(completed))
            return LIBUSB_SUCCESS;
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return LIBUSB_SUCCESS;
        // With a completed flag to watch, the wait wakes every 100 ms to look at it again.
        cv.wait_until(lock, completed ? std::min(deadline, now + kCompletedRecheck) : deadline);
    }
    c->eventHandler = self;
    const int result = runEventsLocked(lock, c, deadline, completed);
    c->eventHandler = std::thread::id();
    cv.notify_all();
    return result;
}

int SimBus::Impl::runEventsLocked(std::unique_lock<std::mutex>& lock, libusb_context* c, Clock::time_point deadline,
                                  int* completed) {
    // Each call returns after one batch: hot-plug messages first, then completions, then an
    // interrupt. Otherwise it sleeps until the deadline or the next transfer deadline.
    for (;;) {
        if (isSet(completed))
            return LIBUSB_SUCCESS;
        if (deliverHotplugLocked(lock, c))
            return LIBUSB_SUCCESS;
        std::vector<Completion> ready = gatherLocked(c);
        if (!ready.empty()) {
            lock.unlock();
            finish(ready);
            lock.lock();
            return LIBUSB_SUCCESS;
        }
        if (c->interruptPending) {
            c->interruptPending = false;
            return LIBUSB_SUCCESS;
        }
        const Clock::time_point now = Clock::now();
        if (now >= deadline)
            return LIBUSB_SUCCESS;
        Clock::time_point wake = std::min(deadline, nextTransferDeadlineLocked(c));
        if (completed)
            wake = std::min(wake, now + kCompletedRecheck);
        cv.wait_until(lock, wake);
    }
}

void SimBus::Impl::interruptEventHandler(libusb_context* ctx) {
    std::lock_guard<std::mutex> lock(m);
    if (libusb_context* c = resolveLocked(ctx, "libusb_interrupt_event_handler")) {
        // The flag makes the next pass of runEventsLocked return, even with nothing else to do.
        c->interruptPending = true;
        cv.notify_all();
    }
}

int SimBus::Impl::waitForEvent(libusb_context* ctx, const timeval* tv) {
    std::unique_lock<std::mutex> lock(m);
    if (!resolveLocked(ctx, "libusb_wait_for_event"))
        return 1;
    // Any notify on the bus wakes the wait, whatever its cause, and counts as an event (0). Only a
    // time-out or an unknown context gives 1.
    if (!tv) {
        cv.wait(lock);
        return 0;
    }
    return cv.wait_for(lock, toDuration(*tv)) == std::cv_status::timeout ? 1 : 0;
}

// --- synchronous transfers -----------------------------------------------------------------------------

int SimBus::Impl::bulkTransfer(libusb_device_handle* handle, uint8_t endpoint, uint8_t* data, int length,
                               int* transferred, unsigned timeoutMs) {
    if (transferred)
        *transferred = 0;
    if (length < 0 || (length > 0 && !data))
        return LIBUSB_ERROR_INVALID_PARAM;
    // IN goes to readSync. OUT is written at once, without queueing behind asynchronous transfers
    // on the endpoint.
    if (endpoint & LIBUSB_ENDPOINT_IN)
        return readSync(handle, endpoint, data, length, transferred, timeoutMs);
    std::shared_ptr<PluggedDevice> device;
    {
        std::lock_guard<std::mutex> lock(m);
        if (!validHandleLocked(handle, "libusb_bulk_transfer"))
            return LIBUSB_ERROR_INVALID_PARAM;
        device = handle->dev->plugged;
    }
    const bool timed = timingModel;
    const int result = write(device, endpoint, data, length);
    if (result == 0 && transferred)
        *transferred = length;
    // With the timing model, the caller sleeps until the end of the frame its packets were given.
    if (result == 0 && timed)
        std::this_thread::sleep_until(scheduleWrite(static_cast<size_t>(length)));
    return result;
}

// 19 bulk packets of 64 bytes fit in a 1 ms frame. A write takes packet slots from the first free one,
// but never earlier than the frame after the one it was submitted in: a caller learns of a completion
// only at the end of a frame, so a synchronous writer leaves at least one frame unused between two
// writes, while a write queued behind another one in flight follows it slot for slot.
SimBus::Impl::Clock::time_point SimBus::Impl::scheduleWrite(size_t bytes, bool follows) {
    // For example, with 2.5 ms elapsed, nextSlot 0 and 130 bytes: frameNow 2, slotNow 47, 3
    // packets. Not following, the write starts at slot 57 and ends at slot 60, done at 4 ms.
    // Following, it starts at slot 47 and ends at slot 50, done at 3 ms. Zero bytes still take one
    // packet.
    constexpr int64_t kPacketsPerFrame = 19;
    constexpr int64_t kPacketBytes = 64;
    std::lock_guard<std::mutex> lock(timingLock);
    const auto now = Clock::now();
    const int64_t frameNow = std::chrono::duration_cast<std::chrono::milliseconds>(now - timingEpoch).count();
    const int64_t slotNow =
        std::chrono::duration_cast<std::chrono::microseconds>(now - timingEpoch).count() * kPacketsPerFrame / 1000;
    const int64_t earliest = follows ? slotNow : (frameNow + 1) * kPacketsPerFrame;
    const int64_t packets = std::max<int64_t>(1, (static_cast<int64_t>(bytes) + kPacketBytes - 1) / kPacketBytes);
    const int64_t start = std::max(nextSlot, earliest);
    nextSlot = start + packets;
    const int64_t doneFrame = (nextSlot + kPacketsPerFrame - 1) / kPacketsPerFrame;
    return timingEpoch + std::chrono::milliseconds(doneFrame);
}

int SimBus::Impl::write(const std::shared_ptr<PluggedDevice>& device, uint8_t endpoint, const uint8_t* data,
                        int length) {
    // outDelivery is held from recording to delivery, and is taken before the bus mutex.
    std::lock_guard<std::mutex> delivery(device->outDelivery);
    const Bytes bytes = length > 0 ? Bytes(data, data + length) : Bytes();
    std::shared_ptr<SimDevice> behaviour;
    WriteObserver watcher;
    {
        std::lock_guard<std::mutex> lock(m);
        if (device->removed)
            return LIBUSB_ERROR_NO_DEVICE;
        PortState& state = portStates[device->port];
        auto& results = state.writeResults[endpoint];
        if (!results.empty()) {
            const WriteResult result = results.front();
            results.pop_front();
            // A zero result lets the write through; unlike submit, writes have no standing
            // failure.
            if (result != 0)
                return result;
        }
        state.writes[endpoint].push_back(bytes);
        traceLocked(*device, true, endpoint, bytes.data(), bytes.size());
        // The behaviour and observer are copied so they can be called after the mutex is released.
        behaviour = device->behaviour;
        watcher = observer;
    }
    if (behaviour)
        behaviour->onOut(device->port, endpoint, bytes);
    if (watcher)
        watcher(device->port, endpoint, bytes);
    return LIBUSB_SUCCESS;
}

int SimBus::Impl::readSync(libusb_device_handle* handle, uint8_t endpoint, uint8_t* data, int length, int* transferred,
                           unsigned timeoutMs) {
    std::unique_lock<std::mutex> lock(m);
    if (!validHandleLocked(handle, "libusb_bulk_transfer"))
        return LIBUSB_ERROR_INVALID_PARAM;
    const std::shared_ptr<PluggedDevice> device = handle->dev->plugged;
    const Clock::time_point deadline = Clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        // Removal is checked on every wake-up, so unplugging ends a blocked read with NO_DEVICE.
        if (device->removed)
            return LIBUSB_ERROR_NO_DEVICE;
        // Asynchronous transfers submitted earlier get the data first.
        if (!asyncInFlightLocked(device.get(), endpoint)) {
            if (device->takeNoDevice(endpoint))
                return LIBUSB_ERROR_NO_DEVICE;
            if (device->takeStall(endpoint))
                return LIBUSB_ERROR_PIPE;
            if (device->hasPiece(endpoint)) {
                const Bytes piece = device->takePiece(endpoint, static_cast<size_t>(length));
                if (!piece.empty())
                    std::memcpy(data, piece.data(), piece.size());
                // An empty piece is still a success with 0 bytes transferred.
                traceLocked(*device, false, endpoint, piece.data(), piece.size());
                if (transferred)
                    *transferred = static_cast<int>(piece.size());
                return LIBUSB_SUCCESS;
            }
        }
        // A timeout of 0 waits without limit.
        if (timeoutMs == 0) {
            cv.wait(lock);
            continue;
        }
        if (Clock::now() >= deadline)
            return LIBUSB_ERROR_TIMEOUT;
        cv.wait_until(lock, deadline);
    }
}

void SimBus::Impl::traceLocked(const PluggedDevice& device, bool out, uint8_t endpoint, const uint8_t* data,
                               size_t size) {
    if (!trace.active())
        return;
    // Trace times are seconds since the bus was created.
    const double seconds = std::chrono::duration<double>(Clock::now() - start).count();
    trace.write(seconds, device.placeName(), out, endpoint, data, size);
}

} // namespace korvosim

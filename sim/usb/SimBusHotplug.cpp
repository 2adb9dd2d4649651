// Hot-plug on the simulated bus, as libusb delivers it on Linux: an arrival or departure is queued for
// each context when it happens, and the context's event handling calls the matching call-backs.
#include "usb/SimBusImpl.h"

#include <cstdio>
#include <vector>

namespace korvosim {

namespace {

// The only event bits a registration may ask for.
constexpr int kValidEvents = LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT;
// A device matches when the event is one the call-back asked for, and each of vendor, product and
// class is LIBUSB_HOTPLUG_MATCH_ANY or equal to the device's.
bool matches(const libusb_context::HotplugCallback& callback, const PluggedDevice& device, int event) {
    // Hubs are of the hub class; every other device the bus plugs declares its class per interface.
    const int deviceClass = device.hub() ? LIBUSB_CLASS_HUB : LIBUSB_CLASS_PER_INTERFACE;
    return (callback.events & event) != 0 &&
           (callback.vendor == LIBUSB_HOTPLUG_MATCH_ANY || callback.vendor == device.vendor) &&
           (callback.product == LIBUSB_HOTPLUG_MATCH_ANY || callback.product == device.product) &&
           (callback.deviceClass == LIBUSB_HOTPLUG_MATCH_ANY || callback.deviceClass == deviceClass);
}

// True for a real filter value with bits beyond the mask, such as vendor 0x10000 against 0xffff;
// LIBUSB_HOTPLUG_MATCH_ANY always passes.
bool outside(int value, int mask) {
    return value != LIBUSB_HOTPLUG_MATCH_ANY && (value & ~mask) != 0;
}

} // namespace

// Each context keeps one libusb_device per plugged device, created on first need and holding the
// context's reference. Later calls return the same object without a new reference, so every caller
// adds its own.
libusb_device* SimBus::Impl::attachedLocked(libusb_context* ctx, const std::shared_ptr<PluggedDevice>& device) {
    libusb_device*& dev = ctx->attached[device.get()];
    if (!dev) {
        dev = new libusb_device;
        dev->ctx = ctx;
        dev->plugged = device;
        dev->refs = 1; // the context's
        devices.insert(dev);
    }
    return dev;
}

void SimBus::Impl::queueHotplugLocked(const std::shared_ptr<PluggedDevice>& device, libusb_hotplug_event event) {
    // With hot-plug off, no messages are queued at all.
    if (!hotplug.load())
        return;
    bool queued = false;
    for (libusb_context* ctx : aliveContexts) {
        // Only contexts that have call-backs at this moment get the message, so a call-back
        // registered later never hears of earlier events.
        if (ctx->hotplugCallbacks.empty())
            continue;
        libusb_device* dev = attachedLocked(ctx, device);
        ++dev->refs; // the message's, so a departed device outlives its delivery
        ctx->hotplugMessages.emplace_back(dev, event);
        queued = true;
    }
    if (queued)
        cv.notify_all();
}

bool SimBus::Impl::deliverHotplugLocked(std::unique_lock<std::mutex>& lock, libusb_context* ctx) {
    if (ctx->hotplugMessages.empty())
        return false;
    std::deque<std::pair<libusb_device*, libusb_hotplug_event>> messages;
    // Swapping takes the whole batch, so messages that call-backs cause wait for the next pass.
    // The result is true whenever there were messages, even if no call-back matched.
    messages.swap(ctx->hotplugMessages);
    for (const auto& [dev, event] : messages) {
        // A call-back may register or deregister call-backs (itself included): each is looked up anew.
        std::vector<libusb_hotplug_callback_handle> handles;
        for (const auto& entry : ctx->hotplugCallbacks)
            handles.push_back(entry.first);
        for (libusb_hotplug_callback_handle handle : handles) {
            auto it = ctx->hotplugCallbacks.find(handle);
            if (it == ctx->hotplugCallbacks.end() || !matches(it->second, *dev->plugged, event))
                continue;
            // The copy survives a call-back that erases its own entry. The mutex is released so
            // the call-back may call back into the bus.
            const libusb_context::HotplugCallback callback = it->second;
            lock.unlock();
            const int finished = callback.fn(ctx, dev, event, callback.userData);
            lock.lock();
            // A call-back that returns 1 is deregistered after the call.
            if (finished == 1)
                ctx->hotplugCallbacks.erase(handle);
        }
    }
    // The messages' references are dropped only after every call-back has run, so each dev stays
    // valid for the whole batch.
    for (const auto& message : messages)
        unrefInternalLocked(message.first);
    return true;
}

// Called at context teardown: the queued messages give back their references and every call-back
// is forgotten.
void SimBus::Impl::dropHotplugLocked(libusb_context* ctx) {
    for (const auto& message : ctx->hotplugMessages)
        unrefInternalLocked(message.first);
    ctx->hotplugMessages.clear();
    ctx->hotplugCallbacks.clear();
}

int SimBus::Impl::registerHotplug(libusb_context* ctx, int events, int flags, int vendor, int product, int deviceClass,
                                  libusb_hotplug_callback_fn fn, void* userData,
                                  libusb_hotplug_callback_handle* handle) {
    // Parameters are checked before hot-plug support, so bad arguments give INVALID_PARAM even
    // with hot-plug off.
    if (events == 0 || (events & ~kValidEvents) != 0 || (flags & ~LIBUSB_HOTPLUG_ENUMERATE) != 0 ||
        outside(vendor, 0xffff) || outside(product, 0xffff) || outside(deviceClass, 0xff) || !fn)
        return LIBUSB_ERROR_INVALID_PARAM;
    // Hot-plug can be turned off through KORVO_SIM_HOTPLUG or setHotplugEvents.
    if (!hotplug.load())
        return LIBUSB_ERROR_NOT_SUPPORTED;
    libusb_hotplug_callback_handle created;
    std::vector<libusb_device*> present;
    std::unique_lock<std::mutex> lock(m);
    libusb_context* c = resolveLocked(ctx, "libusb_hotplug_register_callback");
    if (!c)
        return LIBUSB_ERROR_INVALID_PARAM;
    // Handles grow per context and are never reused within it.
    created = c->nextHotplugHandle++;
    libusb_context::HotplugCallback& callback = c->hotplugCallbacks[created];
    callback.events = events;
    callback.vendor = vendor;
    callback.product = product;
    callback.deviceClass = deviceClass;
    callback.fn = fn;
    callback.userData = userData;
    if (flags & LIBUSB_HOTPLUG_ENUMERATE) {
        // libusb enumerates through a device list, and gives up the registration when it cannot get one.
        if (deviceListFailure < 0) {
            c->hotplugCallbacks.erase(created);
            return deviceListFailure;
        }
        // Each present device gets a reference for the length of the enumeration, so an unplug
        // during an unlocked call-back cannot free it.
        for (const auto& entry : ports) {
            libusb_device* dev = attachedLocked(c, entry.second);
            ++dev->refs;
            present.push_back(dev);
        }
        // On the registering thread, before the registration returns; what the call-back answers does
        // not end the registration here.
        for (libusb_device* dev : present) {
            // Looked up anew, because the call-back may have deregistered itself while the mutex
            // was released.
            auto it = c->hotplugCallbacks.find(created);
            if (it != c->hotplugCallbacks.end() &&
                matches(it->second, *dev->plugged, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED)) {
                const libusb_context::HotplugCallback copy = it->second;
                lock.unlock();
                copy.fn(c, dev, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED, copy.userData);
                lock.lock();
            }
        }
        for (libusb_device* dev : present)
            unrefInternalLocked(dev);
    }
    // The handle is written only on success.
    if (handle)
        *handle = created;
    return LIBUSB_SUCCESS;
}

void SimBus::Impl::deregisterHotplug(libusb_context* ctx, libusb_hotplug_callback_handle handle) {
    std::lock_guard<std::mutex> lock(m);
    if (libusb_context* c = resolveLocked(ctx, "libusb_hotplug_deregister_callback"))
        c->hotplugCallbacks.erase(handle);
}

void* SimBus::Impl::hotplugUserData(libusb_context* ctx, libusb_hotplug_callback_handle handle) {
    std::lock_guard<std::mutex> lock(m);
    libusb_context* c = resolveLocked(ctx, "libusb_hotplug_get_user_data");
    if (!c)
        return nullptr;
    auto it = c->hotplugCallbacks.find(handle);
    return it == c->hotplugCallbacks.end() ? nullptr : it->second.userData;
}

} // namespace korvosim

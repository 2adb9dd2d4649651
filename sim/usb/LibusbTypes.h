// Definitions of the libusb objects that <libusb.h> leaves opaque.
// Fields are guarded by the bus mutex unless noted.
#pragma once

#include <libusb.h>

#include <atomic>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <thread>

namespace korvosim {
class PluggedDevice;
}

struct libusb_context {
    bool isDefault = false;
    // libusb_init calls on this context not yet matched by libusb_exit (more than one only for the
    // default context).
    int inits = 1;
    // Exited contexts are kept (marked dead) rather than freed, so a late call with a stale pointer is
    // reported instead of touching freed memory, and objects that outlive their context stay usable.
    bool alive = true;
    // Set by libusb_interrupt_event_handler: the current (or next) event handler returns at once.
    bool interruptPending = false;
    // The thread handling this context's events, if any. One at a time, as with libusb, so a host's
    // callbacks never run concurrently with each other.
    std::thread::id eventHandler;
    // The context's object for each plugged device, holding one reference, so that successive device
    // lists hand out the same object for the same device (as the host expects to compare them).
    std::map<const korvosim::PluggedDevice*, libusb_device*> attached;
    // Hot-plug call-backs by handle (ascending = registration order), and the arrivals and departures
    // waiting for the next event handling, each holding a reference on its device.
    struct HotplugCallback {
        int events = 0;
        int vendor = LIBUSB_HOTPLUG_MATCH_ANY;
        int product = LIBUSB_HOTPLUG_MATCH_ANY;
        int deviceClass = LIBUSB_HOTPLUG_MATCH_ANY;
        libusb_hotplug_callback_fn fn = nullptr;
        void* userData = nullptr;
    };
    std::map<libusb_hotplug_callback_handle, HotplugCallback> hotplugCallbacks;
    libusb_hotplug_callback_handle nextHotplugHandle = 1;
    std::deque<std::pair<libusb_device*, libusb_hotplug_event>> hotplugMessages;
    // libusb_lock_events / libusb_lock_event_waiters; the bus itself does not need them.
    std::mutex eventsLock;
    std::mutex waitersLock;
    std::atomic<bool> eventsLocked{false};
};

struct libusb_device {
    libusb_context* ctx = nullptr;
    std::shared_ptr<korvosim::PluggedDevice> plugged;
    int refs = 0;       // every reference: the context's, the caller's and open handles'
    int callerRefs = 0; // the part held by the caller (lists not unreffed, libusb_ref_device)
};

struct libusb_device_handle {
    libusb_device* dev = nullptr;
};

// The process-wide USB link: registration, the hotplug thread (scans and event handling), sending,
// closing and listing.
#include "usb/KorvoUsbLink.h"

#include "korvo/KorvoException.h"
#include "korvo/KorvoUsbClient.h"
#include "usb/KorvoUpload.h"
#include "usb/KorvoUsb.h"

#include <algorithm>
#include <chrono>
#include <cstring>
#include <iostream>
#include <string>

namespace {
constexpr unsigned char kOutEndpoint[2] = {0x02, KorvoUsbLink::kJobOutEndpoint};
constexpr long kPollMicros = 500000;
constexpr long kRecoveryPollMicros = 5000;
constexpr auto kScanPeriod = std::chrono::milliseconds(500);

struct DeviceList {
    libusb_device** devices = nullptr;
    ssize_t count = -1;
    explicit DeviceList(libusb_context* context) {
        count = libusb_get_device_list(context, &devices);
        if (count < 0)
            devices = nullptr;
    }
    ~DeviceList() {
        if (devices)
            libusb_free_device_list(devices, 1);
    }
};

void write_line(const std::string& line) {
    std::cout << line << std::endl;
}
} // namespace

KorvoUsbLink& KorvoUsbLink::instance() {
    // Never destroyed: a link left running by a job-channel-only listener must not be torn down by
    // static destructors while its thread still runs.
    static KorvoUsbLink* link = new KorvoUsbLink;
    return *link;
}

KorvoUsbLink::KorvoUsbLink() = default;

void KorvoUsbLink::register_client(KorvoUsbClient* client, int i) {
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    if (!thread_.joinable())
        start();
    std::lock_guard<std::recursive_mutex> table(table_lock_);
    std::lock_guard<std::recursive_mutex> list(lists_[i].lock);
    lists_[i].clients.push_back(client);
    ++lists_[i].count;
    for (int port = 0; port < 256; ++port) {
        if (table_[port] && table_[port]->is_open())
            client->usb_device_connected(static_cast<uint8_t>(port));
    }
}

void KorvoUsbLink::unregister_client(KorvoUsbClient* client, int i) {
    std::lock_guard<std::mutex> lifecycle(lifecycle_);
    bool empty;
    {
        std::lock_guard<std::recursive_mutex> list(lists_[i].lock);
        auto& clients = lists_[i].clients;
        auto it = std::find(clients.begin(), clients.end(), client);
        if (it != clients.end()) {
            clients.erase(it);
            --lists_[i].count;
        }
        empty = clients.empty();
    }
    if (i == 0 && empty && thread_.joinable())
        stop();
}

void KorvoUsbLink::start() {
    {
        std::lock_guard<std::mutex> context(context_lock_);
        if (libusb_init(&context_) != 0) {
            context_ = nullptr;
            throw KorvoException("Failed to initialize libusb");
        }
    }
    open_failure_written_.clear();
    // Printers are opened as they arrive where libusb can tell; the scan stays, for platforms without
    // hot-plug and for anything an event did not bring. Printers already plugged are queued at once.
    hotplug_registered_ = libusb_has_capability(LIBUSB_CAP_HAS_HOTPLUG) &&
                          libusb_hotplug_register_callback(
                              context_, LIBUSB_HOTPLUG_EVENT_DEVICE_ARRIVED | LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT,
                              LIBUSB_HOTPLUG_ENUMERATE, kVendor, kPrinterProduct, LIBUSB_HOTPLUG_MATCH_ANY,
                              &KorvoUsbLink::hotplug_event, this, &hotplug_handle_) == LIBUSB_SUCCESS;
    running_ = true;
    thread_ = std::thread(&KorvoUsbLink::hotplug_loop, this);
}

void KorvoUsbLink::stop() {
    running_ = false;
    // Wakes the thread out of its event-handling wait so shutdown does not cost a poll period.
    libusb_interrupt_event_handler(context_);
    thread_.join();
    thread_id_ = std::thread::id();
    // Before the printers are closed: closing handles events, which must queue nothing more.
    if (hotplug_registered_)
        libusb_hotplug_deregister_callback(context_, hotplug_handle_);
    hotplug_registered_ = false;
    drop_hotplug_events();
    std::unique_lock<std::recursive_mutex> table(table_lock_);
    try {
        for (auto& slot : table_) {
            if (slot)
                delete slot; // the destructor empties the slot
        }
    } catch (const KorvoException& e) {
        table.unlock();
        write_line(std::string("Fatal error in hotplug thread shutdown - ") + e.what() + ".");
    }
    if (table.owns_lock())
        table.unlock();
    std::fill(std::begin(table_), std::end(table_), nullptr);
    {
        std::lock_guard<std::mutex> places(places_lock_);
        handles_.clear();
    }
    {
        std::lock_guard<std::mutex> context(context_lock_);
        libusb_exit(context_);
        context_ = nullptr;
    }
    std::lock_guard<std::mutex> lock(error_lock_);
    callback_error_ = nullptr;
}

void KorvoUsbLink::hotplug_loop() {
    thread_id_ = std::this_thread::get_id();
    bool scanned = false;
    bool recovering = false;
    auto last_scan = std::chrono::steady_clock::now();
    try {
        while (running_) {
            auto now = std::chrono::steady_clock::now();
            if (!scanned || now - last_scan >= kScanPeriod) {
                scanned = true;
                last_scan = now;
                scan();
            }
            // An event queued while this thread was closing a printer (its call-back ran here, outside
            // this wait) is not left waiting a poll period.
            timeval tv{0, hotplug_pending() ? 0 : recovering ? kRecoveryPollMicros : kPollMicros};
            libusb_handle_events_timeout(context_, &tv);
            rethrow_callback_error();
            // Transfers keep completing while a sender holds the table lock.
            while (!table_lock_.try_lock()) {
                if (!running_)
                    return;
                timeval again{0, kPollMicros};
                libusb_handle_events_timeout(context_, &again);
                rethrow_callback_error();
            }
            std::lock_guard<std::recursive_mutex> table(table_lock_, std::adopt_lock);
            take_hotplug_events();
            recovering = tend_printers();
        }
    } catch (const KorvoException& e) {
        write_line(std::string("Fatal error in hotplug thread - ") + e.what() + ".");
    } catch (...) {
        write_line("Fatal error in hotplug thread - UNKNOWN.");
    }
}

void KorvoUsbLink::scan() {
    DeviceList list(context_);
    if (list.count < 0)
        return;
    bool seen[256] = {};
    std::set<KorvoUsbPlace> present;
    std::lock_guard<std::recursive_mutex> table(table_lock_);
    for (ssize_t n = 0; n < list.count; ++n) {
        libusb_device* device = list.devices[n];
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(device, &descriptor) != 0 || descriptor.idVendor != kVendor ||
            descriptor.idProduct != kPrinterProduct)
            continue;
        const KorvoUsbPlace place = KorvoUsbPlace::of(device);
        present.insert(place);
        const uint8_t port = handle_for(place);
        if (port == 0) {
            write_failure_once(place, "No handle left for the printer at " + place.text());
            continue;
        }
        KorvoUsb*& slot = table_[port];
        if (slot && slot->device() == device) {
            seen[port] = true;
            continue;
        }
        if (slot)
            delete slot; // another device took the place: the old one is gone
        if (trial(device) && open_printer(port, place, nullptr))
            seen[port] = true;
    }
    for (auto it = open_failure_written_.begin(); it != open_failure_written_.end();)
        it = present.count(*it) ? std::next(it) : open_failure_written_.erase(it);
    for (int port = 0; port < 256; ++port) {
        if (!seen[port] && table_[port])
            delete table_[port]; // pulled out
    }
}

bool KorvoUsbLink::trial(libusb_device* device) {
    libusb_device_handle* handle = nullptr;
    if (libusb_open(device, &handle) != 0)
        return false;
    const bool claimed = libusb_claim_interface(handle, 0) == 0;
    if (claimed)
        libusb_release_interface(handle, 0);
    libusb_close(handle);
    return claimed;
}

uint8_t KorvoUsbLink::handle_for(const KorvoUsbPlace& place) const {
    for (int port = 1; port < 256; ++port)
        if (table_[port] && table_[port]->place() == place)
            return static_cast<uint8_t>(port);
    std::lock_guard<std::mutex> places(places_lock_);
    auto last = handles_.find(place);
    if (last != handles_.end() && !table_[last->second])
        return last->second;
    if (place.port() != 0 && !table_[place.port()])
        return place.port();
    // High handles first, clear of the port numbers printers usually have, but below 255, which programs
    // take for "no printer"; those another place had last are kept for it as long as others are free.
    auto claimed = [&](int port) {
        return std::any_of(handles_.begin(), handles_.end(), [&](const auto& entry) { return entry.second == port; });
    };
    for (bool spare : {true, false})
        for (int port = 254; port >= 1; --port)
            if (!table_[port] && (!spare || !claimed(port)))
                return static_cast<uint8_t>(port);
    return 0;
}

bool KorvoUsbLink::open_printer(uint8_t port, const KorvoUsbPlace& place, libusb_device* device) {
    {
        // Before the printer is announced, so a listener that lists the devices finds it under its handle.
        std::lock_guard<std::mutex> places(places_lock_);
        for (auto it = handles_.begin(); it != handles_.end();)
            it = it->second == port && !(it->first == place) ? handles_.erase(it) : std::next(it);
        handles_[place] = port;
    }
    try {
        new KorvoUsb(*this, port, place, device); // stores itself in its slot
        open_failure_written_.erase(place);
        return true;
    } catch (const KorvoException& e) {
        // Leave the place unseen: the next scan tries again. One bad printer must not end reception
        // for every printer of the process, nor fill the log at every scan.
        write_failure_once(place, "Failed to open printer on port " + std::to_string(port) + " - " + e.what());
        return false;
    }
}

void KorvoUsbLink::write_failure_once(const KorvoUsbPlace& place, const std::string& line) {
    if (open_failure_written_.insert(place).second)
        write_line(line);
}

int LIBUSB_CALL KorvoUsbLink::hotplug_event(libusb_context* context, libusb_device* device, libusb_hotplug_event event,
                                            void* data) {
    auto* link = static_cast<KorvoUsbLink*>(data);
    libusb_ref_device(device);
    {
        std::lock_guard<std::mutex> lock(link->hotplug_lock_);
        link->hotplug_events_.emplace_back(device, event);
    }
    // Handled on the link's thread, the event ends its wait anyway; handled elsewhere (a printer closed
    // from another thread waits for its transfers), it must not sit in the queue for a poll period.
    if (!link->on_link_thread())
        libusb_interrupt_event_handler(context);
    return 0;
}

void KorvoUsbLink::take_hotplug_events() {
    std::vector<std::pair<libusb_device*, libusb_hotplug_event>> events;
    {
        std::lock_guard<std::mutex> lock(hotplug_lock_);
        events.swap(hotplug_events_);
    }
    struct Unref {
        std::vector<std::pair<libusb_device*, libusb_hotplug_event>>& events;
        ~Unref() {
            for (const auto& entry : events)
                libusb_unref_device(entry.first);
        }
    } unref{events};
    for (const auto& [device, event] : events) {
        const KorvoUsbPlace place = KorvoUsbPlace::of(device);
        const uint8_t port = handle_for(place);
        if (port == 0)
            continue; // no handle free: the scan writes it
        KorvoUsb*& slot = table_[port];
        if (event == LIBUSB_HOTPLUG_EVENT_DEVICE_LEFT) {
            if (slot && slot->device() == device)
                delete slot;
            continue;
        }
        if (slot && slot->device() == device)
            continue; // a scan was quicker
        // An arrival may be stale (the device already gone again, its departure next in the queue): only
        // a device that is there replaces what the place holds.
        if (!trial(device))
            continue;
        if (slot)
            delete slot;
        open_printer(port, place, device);
    }
}

bool KorvoUsbLink::hotplug_pending() {
    std::lock_guard<std::mutex> lock(hotplug_lock_);
    return !hotplug_events_.empty();
}

void KorvoUsbLink::drop_hotplug_events() {
    std::lock_guard<std::mutex> lock(hotplug_lock_);
    for (const auto& entry : hotplug_events_)
        libusb_unref_device(entry.first);
    hotplug_events_.clear();
}

bool KorvoUsbLink::tend_printers() {
    bool recovering = false;
    for (auto& slot : table_) {
        if (!slot)
            continue;
        if (slot->failed()) {
            delete slot; // the next scan reopens it if it is still on the bus
            continue;
        }
        slot->recover();
        if (slot->failed())
            delete slot;
        else
            recovering = recovering || slot->recovering();
    }
    return recovering;
}

void KorvoUsbLink::announce_connected(uint8_t port) {
    for (auto& list : lists_) {
        std::lock_guard<std::recursive_mutex> lock(list.lock);
        for (KorvoUsbClient* client : list.clients)
            client->usb_device_connected(port);
    }
}

void KorvoUsbLink::announce_disconnected(uint8_t port) {
    for (auto& list : lists_) {
        std::lock_guard<std::recursive_mutex> lock(list.lock);
        for (KorvoUsbClient* client : list.clients)
            client->usb_device_disconnected(port);
    }
}

void KorvoUsbLink::deliver(int i, uint8_t* data, unsigned length, uint8_t port) {
    std::lock_guard<std::recursive_mutex> lock(lists_[i].lock);
    for (KorvoUsbClient* client : lists_[i].clients)
        client->data_received(data, length, port);
    std::memset(data, 0, length);
}

void KorvoUsbLink::record_callback_error(std::exception_ptr error) {
    std::lock_guard<std::mutex> lock(error_lock_);
    if (!callback_error_)
        callback_error_ = error;
}

void KorvoUsbLink::rethrow_callback_error() {
    std::exception_ptr error;
    {
        std::lock_guard<std::mutex> lock(error_lock_);
        std::swap(error, callback_error_);
    }
    if (error)
        std::rethrow_exception(error);
}

void KorvoUsbLink::usb_send(const uint8_t* data, unsigned length, uint8_t port, int i) {
    std::lock_guard<std::recursive_mutex> table(table_lock_);
    KorvoUsb* usb = table_[port];
    if (!usb || !usb->is_open())
        throw KorvoException("Send failed - Device no longer connected.");
    if (i != 0 && i != 1)
        throw KorvoException("Send failed - interface invalid.");
    unsigned offset = 0;
    int retries = 0;
    // A zero-length send writes nothing.
    while (offset < length) {
        int written = 0;
        const int result = libusb_bulk_transfer(usb->handle(), kOutEndpoint[i], const_cast<uint8_t*>(data + offset),
                                                static_cast<int>(length - offset), &written, kWriteTimeoutMs);
        if (result == 0) {
            offset += static_cast<unsigned>(written);
            retries = 0;
            continue;
        }
        if (retryable(result) && retries < kRetriesInARow) {
            // Bytes that went out before a time-out are not sent again.
            if (written > 0)
                offset += static_cast<unsigned>(written);
            ++retries;
            continue;
        }
        throw KorvoException("Send failed - libusb error: " + std::to_string(result));
    }
}

std::shared_ptr<KorvoUpload> KorvoUsbLink::usb_upload(uint8_t port) {
    std::lock_guard<std::recursive_mutex> table(table_lock_);
    KorvoUsb* usb = table_[port];
    if (!usb || !usb->is_open())
        throw KorvoException("Send failed - Device no longer connected.");
    return usb->upload();
}

void KorvoUsbLink::usb_close(uint8_t port) {
    std::lock_guard<std::recursive_mutex> table(table_lock_);
    KorvoUsb* usb = table_[port];
    if (!usb || !usb->is_open())
        throw KorvoException("Close failed - Device no longer connected.");
    usb->close();
}

std::vector<KorvoUsbDevice> KorvoUsbLink::usb_list_attached() {
    // Without a running link there is no context; libusb would fall back to an uninitialised default.
    std::lock_guard<std::mutex> context(context_lock_);
    if (!context_)
        return {};
    DeviceList list(context_);
    if (list.count < 0)
        throw KorvoException("Failed to get libusb device list.");
    std::vector<KorvoUsbDevice> result;
    for (ssize_t n = 0; n < list.count; ++n) {
        libusb_device_descriptor descriptor;
        if (libusb_get_device_descriptor(list.devices[n], &descriptor) != 0 || descriptor.idVendor != kVendor)
            continue;
        // Under the handle its place has (a printer in update mode where a printer was has that printer's),
        // else its port number.
        const KorvoUsbPlace place = KorvoUsbPlace::of(list.devices[n]);
        KorvoUsbDevice device;
        device.port = place.port();
        {
            std::lock_guard<std::mutex> places(places_lock_);
            auto handle = handles_.find(place);
            if (handle != handles_.end())
                device.port = handle->second;
        }
        device.kind = descriptor.idProduct == kPrinterProduct ? KorvoUsbDevice::Printer
                      : descriptor.idProduct == kDfuProduct   ? KorvoUsbDevice::Dfu
                                                              : KorvoUsbDevice::Other;
        result.push_back(device);
    }
    return result;
}

// The process-wide USB link: libusb context, hotplug thread, device table and the two listener lists.
#pragma once

#include "korvo/KorvoUsbDevice.h"
#include "usb/KorvoUsbPlace.h"

#include <libusb.h>

#include <atomic>
#include <cstdint>
#include <exception>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <utility>
#include <vector>

class KorvoUpload;
class KorvoUsb;
class KorvoUsbClient;

class KorvoUsbLink {
public:
    static constexpr uint16_t kVendor = 0x7B4E;
    static constexpr uint16_t kPrinterProduct = 0x0002;
    static constexpr uint16_t kDfuProduct = 0x0003;
    static constexpr int kInterfaces = 2;
    static constexpr uint8_t kJobOutEndpoint = 0x04;
    static constexpr unsigned kWriteTimeoutMs = 1500;
    // A write failing with a retryable error is tried again, up to this many times in a row.
    static constexpr int kRetriesInARow = 3;
    static bool retryable(int error) { return error == LIBUSB_ERROR_TIMEOUT || error == LIBUSB_ERROR_BUSY; }

    static KorvoUsbLink& instance();

    // Adds the listener to list i, starting the link when it is not running. A listener that joins a
    // running link hears usb_device_connected for every printer already open, so no printer opened
    // before its registration stays unknown to it.
    void register_client(KorvoUsbClient* client, int i);
    // Removes the listener; removing the last listener of list 0 stops the link.
    void unregister_client(KorvoUsbClient* client, int i);

    void usb_send(const uint8_t* data, unsigned length, uint8_t port, int i);
    // The job endpoint of the port's printer, for an upload that keeps writes in flight between calls
    // (begin, write, finish or abandon on it). Throws "Send failed - Device no longer connected." when
    // no printer is open on the port.
    std::shared_ptr<KorvoUpload> usb_upload(uint8_t port);
    // Whether the caller is the link's own thread (a listener's call-back), which must not wait for
    // completions that only it could deliver.
    bool on_link_thread() const { return thread_id_.load() == std::this_thread::get_id(); }
    void usb_close(uint8_t port);
    std::vector<KorvoUsbDevice> usb_list_attached();

    // --- used by KorvoUsb ---
    libusb_context* context() const { return context_; }
    KorvoUsb*& slot(uint8_t port) { return table_[port]; }
    void announce_connected(uint8_t port);
    void announce_disconnected(uint8_t port);
    void deliver(int i, uint8_t* data, unsigned length, uint8_t port);
    // An exception escaped a listener inside libusb's event handling; the hotplug thread rethrows it
    // once libusb has returned, instead of unwinding through libusb's frames.
    void record_callback_error(std::exception_ptr error);

    bool running() const { return running_.load(); }

private:
    KorvoUsbLink();
    struct ListenerList {
        std::recursive_mutex lock;
        std::vector<KorvoUsbClient*> clients;
        int count = 0;
    };

    void start();
    void stop();
    void hotplug_loop();
    void scan();
    // Whether the device can be opened and its interface claimed right now (both are undone at once).
    static bool trial(libusb_device* device);
    // The handle for the printer at the place (table lock held): the one its printer object has; else
    // the one it had last, if free; else its port number, if free; else a free one from 254 down.
    // 0 when none is free.
    uint8_t handle_for(const KorvoUsbPlace& place) const;
    // Constructs the printer object for the handle (the device, or whichever printer the bus lists at
    // the place); a failure is written once per place and leaves the place to the next scan.
    bool open_printer(uint8_t port, const KorvoUsbPlace& place, libusb_device* device);
    // Writes the line once while the place stays failing.
    void write_failure_once(const KorvoUsbPlace& place, const std::string& line);
    // Hot-plug call-backs only queue what happened: libusb may be inside event handling on any thread,
    // where opening a device must not happen. The link's thread takes the queue under the table lock.
    static int LIBUSB_CALL hotplug_event(libusb_context* context, libusb_device* device, libusb_hotplug_event event,
                                         void* link);
    void take_hotplug_events();
    bool hotplug_pending();
    void drop_hotplug_events();
    // Closes printers whose reception failed and recovers stalled or unsubmitted receive transfers;
    // true while a recovery is still pending.
    bool tend_printers();
    void rethrow_callback_error();

    std::mutex lifecycle_; // start and stop of the link never race between the two lists
    // Guards context_ for callers outside the link's thread (listing), which may run at any time.
    std::mutex context_lock_;
    libusb_context* context_ = nullptr;
    std::atomic<bool> running_{false};
    std::thread thread_;
    std::atomic<std::thread::id> thread_id_{};
    std::recursive_mutex table_lock_;
    // By handle, the one-byte "port" of the library's API. Printers are told apart by bus and port path,
    // so printers on the same port number of different hubs each have a handle of their own.
    KorvoUsb* table_[256] = {};
    // An open failure is written once per place until the open succeeds or the printer goes.
    std::set<KorvoUsbPlace> open_failure_written_;
    // The handle each place had last while the link runs, so a printer plugged back where it was gets its
    // handle again and a device listed there (a printer in update mode) is listed under it. Its own lock,
    // taken alone: listing reads it from any thread.
    mutable std::mutex places_lock_;
    std::map<KorvoUsbPlace, uint8_t> handles_;
    // Set while a hot-plug call-back is registered on the context.
    bool hotplug_registered_ = false;
    libusb_hotplug_callback_handle hotplug_handle_{};
    std::mutex hotplug_lock_;
    // Arrivals and departures not yet taken by the link's thread, each holding a device reference.
    std::vector<std::pair<libusb_device*, libusb_hotplug_event>> hotplug_events_;
    ListenerList lists_[kInterfaces];
    std::mutex error_lock_;
    std::exception_ptr callback_error_;
};

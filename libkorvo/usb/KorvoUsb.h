// One open printer on the bus: its libusb handle and the two permanently resubmitted IN transfers.
#pragma once

#include "usb/KorvoUsbPlace.h"

#include <libusb.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>

class KorvoUpload;
class KorvoUsbLink;

class KorvoUsb {
public:
    static constexpr unsigned kRxSize = 64;
    // A receive transfer that cannot be resubmitted (or whose endpoint stays halted) is tried this many
    // times, the waits doubling from the first, before the printer counts as failed.
    static constexpr int kRecoveryAttempts = 5;
    static constexpr std::chrono::milliseconds kFirstRecoveryWait{10};

    // Opens the printer at the place, submits both IN transfers, stores itself in the device table under
    // the handle (the one-byte "port" of the library's API) and announces the printer. Throws
    // KorvoException when the device cannot be found, opened, claimed or made to receive; nothing is
    // announced then and the scan tries again. Without a device it opens the printer that the bus lists
    // at the place; with one (a hot-plug arrival) that very device.
    KorvoUsb(KorvoUsbLink& link, uint8_t port, const KorvoUsbPlace& place, libusb_device* device = nullptr);
    virtual ~KorvoUsb();
    KorvoUsb(const KorvoUsb&) = delete;
    KorvoUsb& operator=(const KorvoUsb&) = delete;

    // Announces the disconnect, retires both IN transfers and closes the handle. No-op once closed.
    void close();

    bool is_open() const { return handle_ != nullptr; }
    // A receive side is gone for good (device gone, or recovery given up): the link closes the printer
    // and the next scan opens it afresh if it is still on the bus.
    bool failed() const { return rx_failed_[0].load() || rx_failed_[1].load(); }
    // Whether a receive transfer waits for recovery(); the link then polls more often.
    bool recovering() const { return rx_recover_[0].load() || rx_recover_[1].load(); }
    // Clears halts and resubmits receive transfers that completed without being resubmitted, once
    // their wait is over. Called by the link's thread outside libusb's event handling, because clearing
    // a halt is a synchronous control transfer.
    void recover();

    libusb_device* device() const { return device_; }
    libusb_device_handle* handle() const { return handle_; }
    uint8_t port() const { return port_; }
    const KorvoUsbPlace& place() const { return place_; }
    // The job endpoint for uploads that keep writes in flight between calls; shut with the printer.
    std::shared_ptr<KorvoUpload> upload() const { return upload_; }

private:
    static void LIBUSB_CALL rx_complete(libusb_transfer* transfer);
    // Opens and claims the device and takes a reference on it.
    void open(libusb_device* device, const libusb_device_descriptor& descriptor);
    // Cancels the receive transfers and the upload's writes still in flight and handles events until
    // libusb is done with them.
    void retire_transfers();
    void release();

    KorvoUsbLink& link_;
    libusb_device_handle* handle_ = nullptr;
    libusb_device* device_ = nullptr;
    libusb_device_descriptor descriptor_{};
    std::shared_ptr<KorvoUpload> upload_;
    libusb_transfer* rx_transfer_[2] = {nullptr, nullptr};
    unsigned char* rx_buffer_[2] = {nullptr, nullptr};
    uint16_t vendor_id_;
    uint16_t product_id_;
    uint8_t port_;
    KorvoUsbPlace place_;
    std::atomic<bool> rx_failed_[2];
    std::atomic<bool> rx_idle_[2];
    // Set by the completion call-back before it raises the idle flag; only recover() clears them.
    std::atomic<bool> rx_recover_[2];
    std::atomic<bool> rx_halted_[2];
    // Raised before the transfers are retired: completions stop resubmitting and delivering.
    std::atomic<bool> closing_{false};
    // Used by recover() alone.
    int rx_attempts_[2] = {0, 0};
    std::chrono::steady_clock::time_point rx_next_try_[2];
};

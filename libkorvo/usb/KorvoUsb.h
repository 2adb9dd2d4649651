// One open printer on the bus: its libusb handle and the two permanently resubmitted IN transfers.
#pragma once

#include <libusb.h>

#include <atomic>
#include <cstdint>

class KorvoUsbLink;

class KorvoUsb {
public:
    static constexpr unsigned kRxSize = 64;

    // Opens the printer on the port, submits both IN transfers, stores itself in the device table and
    // announces the printer. Throws KorvoException when the device cannot be found, opened or claimed.
    KorvoUsb(KorvoUsbLink& link, uint8_t port);
    virtual ~KorvoUsb();
    KorvoUsb(const KorvoUsb&) = delete;
    KorvoUsb& operator=(const KorvoUsb&) = delete;

    // Announces the disconnect, retires both IN transfers and closes the handle. No-op once closed.
    void close();

    bool is_open() const { return handle_ != nullptr; }
    bool both_failed() const { return rx_failed_[0].load() && rx_failed_[1].load(); }
    libusb_device* device() const { return device_; }
    libusb_device_handle* handle() const { return handle_; }
    uint8_t port() const { return port_; }

private:
    static void LIBUSB_CALL rx_complete(libusb_transfer* transfer);
    void submit(int i);

    KorvoUsbLink& link_;
    libusb_device_handle* handle_ = nullptr;
    libusb_device* device_ = nullptr;
    libusb_device_descriptor descriptor_{};
    libusb_transfer* rx_transfer_[2] = {nullptr, nullptr};
    unsigned char* rx_buffer_[2] = {nullptr, nullptr};
    uint16_t vendor_id_;
    uint16_t product_id_;
    uint8_t port_;
    std::atomic<bool> rx_failed_[2];
    std::atomic<bool> rx_idle_[2];
};

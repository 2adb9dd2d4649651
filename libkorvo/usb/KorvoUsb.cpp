// Opening, receiving on, recovering and closing one printer.
#include "usb/KorvoUsb.h"

#include "korvo/KorvoException.h"
#include "usb/KorvoUpload.h"
#include "usb/KorvoUsbLink.h"

#include <cstring>

namespace {
// Index i of every rx array belongs to the endpoint at index i here; rx_complete maps any endpoint
// other than the first back to index 1.
constexpr unsigned char kInEndpoint[2] = {0x81, 0x83};

// Frees a device list on every path out of the scope that obtained it.
struct DeviceList {
    libusb_device** devices = nullptr;
    ssize_t count = 0;
    // Freeing with unref set drops the list's reference on each device, so open() takes its own
    // reference to keep device_ alive.
    ~DeviceList() {
        if (devices)
            libusb_free_device_list(devices, 1);
    }
};
} // namespace

KorvoUsb::KorvoUsb(KorvoUsbLink& link, uint8_t port, const KorvoUsbPlace& place, libusb_device* device)
    : link_(link), vendor_id_(KorvoUsbLink::kVendor), product_id_(KorvoUsbLink::kPrinterProduct), port_(port),
      place_(place) {
    // Set before anything can throw: an rx_idle_ of true lets retire_transfers skip a transfer
    // that was never submitted.
    for (int i = 0; i < 2; ++i) {
        rx_failed_[i] = false;
        rx_idle_[i] = true;
        rx_recover_[i] = false;
        rx_halted_[i] = false;
    }
    try {
        for (int i = 0; i < 2; ++i) {
            rx_transfer_[i] = libusb_alloc_transfer(0);
            // Pointers that were never allocated stay null, which the catch path tolerates for a
            // partial allocation.
            rx_buffer_[i] = new (std::nothrow) unsigned char[kRxSize];
            if (!rx_transfer_[i] || !rx_buffer_[i])
                throw KorvoException("Failed to allocate rx transfer.");
        }

        // Fills the caller's descriptor as a side effect, which open() then stores; a descriptor
        // that cannot be read throws instead of skipping the candidate.
        auto wanted = [this](libusb_device* candidate, libusb_device_descriptor& descriptor) {
            if (libusb_get_device_descriptor(candidate, &descriptor) != 0)
                throw KorvoException("Failed to get libusb device descriptor.");
            return descriptor.idVendor == vendor_id_ && descriptor.idProduct == product_id_ &&
                   KorvoUsbPlace::of(candidate) == place_;
        };
        libusb_device_descriptor descriptor;
        if (device) {
            // A given device that does not match leaves device_ null and ends in the "find"
            // exception below.
            if (wanted(device, descriptor))
                open(device, descriptor);
        } else {
            DeviceList list;
            list.count = libusb_get_device_list(link_.context(), &list.devices);
            if (list.count < 0) {
                // Nulled so the guard does not free a list that was never obtained.
                list.devices = nullptr;
                throw KorvoException("Failed to get libusb device list.");
            }
            // open() sets device_, so the scan stops at the first matching device.
            for (ssize_t n = 0; n < list.count && !device_; ++n) {
                if (wanted(list.devices[n], descriptor))
                    open(list.devices[n], descriptor);
            }
        }
        if (!device_)
            throw KorvoException("Failed to find desired device.");

        for (int i = 0; i < 2; ++i) {
            std::memset(rx_buffer_[i], 0, kRxSize);
            libusb_fill_bulk_transfer(rx_transfer_[i], handle_, kInEndpoint[i], rx_buffer_[i], kRxSize, rx_complete,
                                      this, 0);
            // Lowered before submitting, because the completion may run on the event thread before
            // libusb_submit_transfer returns.
            rx_idle_[i] = false;
            if (libusb_submit_transfer(rx_transfer_[i]) != 0) {
                rx_idle_[i] = true;
                // A printer that only half receives would take commands and never answer them; the
                // next scan tries again.
                throw KorvoException("Failed to submit libusb transfer.");
            }
        }
    } catch (...) {
        // handle_ is set only after open() has claimed the interface, so a failure before that has
        // no handle to release.
        if (handle_) {
            // The other transfer may be in flight: libusb must be done with it before it is freed.
            retire_transfers();
            release();
        }
        if (device_)
            libusb_unref_device(device_);
        for (int i = 0; i < 2; ++i) {
            if (rx_transfer_[i])
                libusb_free_transfer(rx_transfer_[i]);
            delete[] rx_buffer_[i];
        }
        throw;
    }

    // Stored only after every step succeeded, so a throwing constructor never leaves its slot
    // pointing at it.
    link_.slot(port_) = this;
    link_.announce_connected(port_);
}

void KorvoUsb::open(libusb_device* device, const libusb_device_descriptor& descriptor) {
    libusb_device_handle* handle = nullptr;
    if (libusb_open(device, &handle) != 0)
        throw KorvoException("Failed to open libusb device.");
    // handle_ stays null until both the open and the claim succeed; a failed claim closes the
    // handle here.
    if (libusb_claim_interface(handle, 0) != 0) {
        libusb_close(handle);
        throw KorvoException("Failed to claim libusb device.");
    }
    handle_ = handle;
    descriptor_ = descriptor;
    upload_ = std::make_shared<KorvoUpload>(link_.context(), handle_, KorvoUsbLink::kJobOutEndpoint,
                                            KorvoUsbLink::kWriteTimeoutMs, KorvoUsbLink::kRetriesInARow);
    // Held until destruction, so a scan can tell this very device from a newcomer on the port.
    device_ = libusb_ref_device(device);
}

KorvoUsb::~KorvoUsb() {
    close();
    for (int i = 0; i < 2; ++i) {
        libusb_free_transfer(rx_transfer_[i]);
        delete[] rx_buffer_[i];
    }
    // Cleared only while the slot still holds this object.
    if (link_.slot(port_) == this)
        link_.slot(port_) = nullptr;
    libusb_unref_device(device_);
}

void KorvoUsb::close() {
    if (!handle_)
        return;
    link_.announce_disconnected(port_);
    retire_transfers();
    release();
}

// closing_ comes first so no completion resubmits; each transfer is then cancelled again and
// events are handled in 100 ms slices until its call-back raises the idle flag. Clearing
// rx_recover_ afterwards keeps recovering() false for a closed printer.
void KorvoUsb::retire_transfers() {
    closing_ = true;
    for (int i = 0; i < 2; ++i) {
        while (!rx_idle_[i].load()) {
            libusb_cancel_transfer(rx_transfer_[i]);
            timeval tv{0, 100000};
            libusb_handle_events_timeout_completed(link_.context(), &tv, nullptr);
        }
        rx_recover_[i] = false;
    }
    if (upload_)
        upload_->shut();
}

void KorvoUsb::release() {
    libusb_release_interface(handle_, 0);
    libusb_close(handle_);
    handle_ = nullptr;
    descriptor_ = {};
}

void KorvoUsb::recover() {
    if (!handle_)
        return;
    const auto now = std::chrono::steady_clock::now();
    for (int i = 0; i < 2; ++i) {
        // Skips transfers that wait for nothing or are still in flight.
        if (!rx_recover_[i].load() || !rx_idle_[i].load())
            continue;
        // The first attempt (no attempts yet) runs at once; later ones wait for rx_next_try_.
        if (rx_attempts_[i] > 0 && now < rx_next_try_[i])
            continue;
        bool resumed = false;
        // A halted endpoint is resubmitted only once its halt is cleared; a failed clear counts as
        // an attempt like a failed submission.
        if (!rx_halted_[i].load() || libusb_clear_halt(handle_, kInEndpoint[i]) == 0) {
            rx_halted_[i] = false;
            // Cleared before the submission: the transfer may complete (and ask for recovery again) on
            // another thread before libusb_submit_transfer returns here.
            rx_recover_[i] = false;
            rx_idle_[i] = false;
            resumed = libusb_submit_transfer(rx_transfer_[i]) == 0;
            if (!resumed) {
                rx_recover_[i] = true;
                rx_idle_[i] = true;
            }
        }
        if (resumed) {
            rx_attempts_[i] = 0;
            continue;
        }
        if (++rx_attempts_[i] >= kRecoveryAttempts) {
            rx_recover_[i] = false;
            rx_failed_[i] = true;
            continue;
        }
        // Waits double from kFirstRecoveryWait: after failures 1 to 4 they are 10, 20, 40 and 80
        // ms, and the fifth failure gives up above.
        rx_next_try_[i] = now + kFirstRecoveryWait * (1 << (rx_attempts_[i] - 1));
    }
}

void LIBUSB_CALL KorvoUsb::rx_complete(libusb_transfer* transfer) {
    auto* self = static_cast<KorvoUsb*>(transfer->user_data);
    const int i = transfer->endpoint == kInEndpoint[0] ? 0 : 1;

    // During closing a completion only reports idle: nothing is delivered or resubmitted.
    if (self->closing_.load()) {
        self->rx_idle_[i] = true;
        return;
    }
    switch (transfer->status) {
    // A vanished device is not recovered; failed() makes the link delete the printer.
    case LIBUSB_TRANSFER_NO_DEVICE:
        self->rx_failed_[i] = true;
        self->rx_idle_[i] = true;
        return;
    case LIBUSB_TRANSFER_STALL:
        self->rx_halted_[i] = true;
        self->rx_recover_[i] = true;
        self->rx_idle_[i] = true;
        return;
    case LIBUSB_TRANSFER_CANCELLED:
        self->rx_idle_[i] = true;
        return;
    // Completed transfers and other errors fall through to delivery and resubmission.
    default:
        break;
    }

    if (transfer->actual_length > 0) {
        try {
            // The call-back runs inside libusb's event handling, so listener exceptions are
            // recorded for the link's thread instead of propagating.
            self->link_.deliver(i, transfer->buffer, static_cast<unsigned>(transfer->actual_length), self->port_);
        } catch (...) {
            self->link_.record_callback_error(std::current_exception());
        }
    }
    // The idle flag is raised only when the transfer will not be resubmitted, and as the last touch of
    // this object: a closing thread that sees it may free the transfer at once.
    if (libusb_submit_transfer(transfer) != 0) {
        // rx_recover_ is raised before rx_idle_, so recover() never sees an idle transfer without
        // its request.
        self->rx_recover_[i] = true;
        self->rx_idle_[i] = true;
    }
}

// Job uploads with two writes in flight: submission, completion, retries and reaping.
#include "usb/KorvoUpload.h"

#include "korvo/KorvoException.h"
#include "usb/KorvoUsbLink.h"

#include <algorithm>
#include <cstring>
#include <string>

namespace {
// What a synchronous write would have returned for the transfer's outcome.
int error_of(libusb_transfer_status status) {
    switch (status) {
    case LIBUSB_TRANSFER_COMPLETED:
        return 0;
    case LIBUSB_TRANSFER_TIMED_OUT:
        return LIBUSB_ERROR_TIMEOUT;
    case LIBUSB_TRANSFER_STALL:
        return LIBUSB_ERROR_PIPE;
    case LIBUSB_TRANSFER_NO_DEVICE:
        return LIBUSB_ERROR_NO_DEVICE;
    case LIBUSB_TRANSFER_OVERFLOW:
        return LIBUSB_ERROR_OVERFLOW;
    default:
        return LIBUSB_ERROR_IO;
    }
}
} // namespace

KorvoUpload::KorvoUpload(libusb_context* context, libusb_device_handle* handle, uint8_t endpoint, unsigned timeout_ms,
                         int retries_in_a_row)
    : context_(context), handle_(handle), endpoint_(endpoint), timeout_ms_(timeout_ms),
      retries_in_a_row_(retries_in_a_row) {}

KorvoUpload::~KorvoUpload() {
    // shut() has reaped and freed them when the printer was open; this covers a printer that never was.
    for (Write& w : writes_)
        if (w.transfer && !w.in_flight)
            libusb_free_transfer(w.transfer);
}

void KorvoUpload::gone() {
    throw KorvoException("Send failed - Device no longer connected.");
}

void KorvoUpload::begin() {
    std::unique_lock<std::mutex> lock(lock_);
    changed_.wait(lock, [this] { return !active_ || closed_; });
    if (closed_)
        gone();
    for (Write& w : writes_) {
        if (!w.transfer)
            w.transfer = libusb_alloc_transfer(0);
        if (!w.transfer)
            throw KorvoException("Failed to allocate tx transfer.");
    }
    active_ = true;
    failed_ = 0;
    retries_ = 0;
    queue_.clear();
}

void KorvoUpload::write(const uint8_t* data, unsigned length) {
    std::unique_lock<std::mutex> lock(lock_);
    if (closed_)
        gone();
    if (failed_)
        fail(lock, failed_);
    // A zero-length write sends nothing, as a synchronous one does.
    if (length == 0)
        return;
    settle(lock, kDepth - 1);
    Write* slot = nullptr;
    for (Write& w : writes_)
        if (std::find(queue_.begin(), queue_.end(), &w) == queue_.end())
            slot = &w;
    slot->bytes.assign(data, data + length);
    slot->sent = 0;
    slot->done = false;
    slot->error = 0;
    slot->actual = 0;
    queue_.push_back(slot);
    pump();
}

void KorvoUpload::finish() {
    std::unique_lock<std::mutex> lock(lock_);
    if (closed_)
        gone();
    if (failed_)
        fail(lock, failed_);
    settle(lock, 0);
    active_ = false;
    changed_.notify_all();
}

void KorvoUpload::abandon() noexcept {
    std::unique_lock<std::mutex> lock(lock_);
    if (!active_)
        return;
    if (!closed_) {
        for (Write& w : writes_)
            if (w.in_flight)
                libusb_cancel_transfer(w.transfer);
        // The link's event thread delivers the cancellations; a shut() meanwhile reaps them itself.
        changed_.wait(lock, [this] { return closed_ || !any_in_flight(); });
    }
    queue_.clear();
    active_ = false;
    changed_.notify_all();
}

void KorvoUpload::shut() {
    std::unique_lock<std::mutex> lock(lock_);
    closed_ = true;
    changed_.notify_all();
    while (any_in_flight()) {
        for (Write& w : writes_)
            if (w.in_flight)
                libusb_cancel_transfer(w.transfer);
        lock.unlock();
        timeval tv{0, 100000};
        libusb_handle_events_timeout_completed(context_, &tv, nullptr);
        lock.lock();
    }
    for (Write& w : writes_) {
        if (w.transfer)
            libusb_free_transfer(w.transfer);
        w.transfer = nullptr;
    }
    queue_.clear();
    changed_.notify_all();
}

bool KorvoUpload::any_in_flight() const {
    return std::any_of(std::begin(writes_), std::end(writes_), [](const Write& w) { return w.in_flight; });
}

void LIBUSB_CALL KorvoUpload::completed(libusb_transfer* transfer) {
    auto* self = static_cast<KorvoUpload*>(transfer->user_data);
    std::lock_guard<std::mutex> lock(self->lock_);
    for (Write& w : self->writes_) {
        if (w.transfer != transfer)
            continue;
        w.in_flight = false;
        w.done = true;
        w.error = error_of(transfer->status);
        w.actual = transfer->actual_length;
        // Stopped here rather than by the uploading thread: the sooner the younger write is cancelled, the
        // likelier it moved nothing and the upload can go on.
        if (w.failed())
            self->cancel_younger(w);
    }
    self->changed_.notify_all();
}

void KorvoUpload::cancel_younger(const Write& oldest) {
    auto it = std::find(queue_.begin(), queue_.end(), &oldest);
    if (it == queue_.end())
        return;
    for (++it; it != queue_.end(); ++it)
        if ((*it)->in_flight)
            libusb_cancel_transfer((*it)->transfer);
}

void KorvoUpload::pump() {
    for (Write* w : queue_) {
        if (w->in_flight || (w->done && !w->failed()))
            continue;
        if (w->done)
            return; // nothing goes out behind a failed write until it is settled
        const unsigned remaining = static_cast<unsigned>(w->bytes.size()) - w->sent;
        libusb_fill_bulk_transfer(w->transfer, handle_, endpoint_, w->bytes.data() + w->sent,
                                  static_cast<int>(remaining), &KorvoUpload::completed, this, timeout_ms_);
        w->in_flight = true;
        const int result = libusb_submit_transfer(w->transfer);
        if (result != 0) {
            w->in_flight = false;
            w->done = true;
            w->error = result;
            w->actual = 0;
            return;
        }
    }
}

void KorvoUpload::settle(std::unique_lock<std::mutex>& lock, size_t keep) {
    while (!queue_.empty()) {
        Write& oldest = *queue_.front();
        if (!oldest.done) {
            if (queue_.size() <= keep)
                return;
            changed_.wait(lock, [&] { return closed_ || oldest.done; });
            if (closed_)
                gone();
            continue;
        }
        if (oldest.failed()) {
            recover(lock);
            continue;
        }
        queue_.pop_front();
        retries_ = 0;
    }
}

void KorvoUpload::recover(std::unique_lock<std::mutex>& lock) {
    Write& oldest = *queue_.front();
    cancel_younger(oldest);
    changed_.wait(lock, [&] {
        return closed_ || std::none_of(queue_.begin() + 1, queue_.end(), [](const Write* w) { return w->in_flight; });
    });
    if (closed_)
        gone();
    const int error = oldest.error;
    oldest.sent += static_cast<unsigned>(oldest.actual);
    oldest.actual = 0;
    bool moved = false;
    for (auto it = queue_.begin() + 1; it != queue_.end(); ++it)
        moved = moved || (*it)->actual > 0 || (*it)->sent > 0;
    // A younger write that moved bytes put them behind a gap: the printer's stream is broken.
    if (moved || (error != 0 && (!KorvoUsbLink::retryable(error) || retries_ >= retries_in_a_row_)))
        fail(lock, error != 0 ? error : LIBUSB_ERROR_IO);
    // Bytes that went out before a time-out are not sent again; a write whose bytes all went out is done,
    // and the next one starts its own count.
    retries_ = error != 0 ? retries_ + 1 : 0;
    if (oldest.sent == oldest.bytes.size()) {
        queue_.pop_front();
        retries_ = 0;
    }
    for (Write* w : queue_) {
        w->done = false;
        w->error = 0;
        w->actual = 0;
    }
    pump();
}

void KorvoUpload::fail(std::unique_lock<std::mutex>& lock, int error) {
    failed_ = error;
    for (Write& w : writes_)
        if (w.in_flight)
            libusb_cancel_transfer(w.transfer);
    changed_.wait(lock, [this] { return closed_ || !any_in_flight(); });
    queue_.clear();
    throw KorvoException("Send failed - libusb error: " + std::to_string(error));
}

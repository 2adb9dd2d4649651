// Host-side IN transfer loop used by the bus tests.
#include "InReader.h"

InReader::InReader(libusb_context* ctx, libusb_device_handle* handle, uint8_t endpoint, int bufferSize)
    : transfer(libusb_alloc_transfer(0)), buffer_(static_cast<size_t>(bufferSize)), ctx_(ctx) {
    libusb_fill_bulk_transfer(transfer, handle, endpoint, buffer_.data(), bufferSize, onComplete, this, 0);
}

InReader::~InReader() {
    if (inFlight) {
        // Cleared before the cancel, so the completion that the cancel produces starts no new
        // read.
        resubmit = false;
        libusb_cancel_transfer(transfer);
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (inFlight && std::chrono::steady_clock::now() < deadline) {
            timeval tv{0, 100000};
            libusb_handle_events_timeout(ctx_, &tv);
        }
    }
    // Freed only after its callback has run. A transfer still in flight at the 5 s deadline is
    // left allocated rather than freed while libusb holds it.
    if (!inFlight)
        libusb_free_transfer(transfer);
}

int InReader::submit() {
    const int result = libusb_submit_transfer(transfer);
    if (result == LIBUSB_SUCCESS)
        inFlight = true;
    return result;
}

bool InReader::waitFor(size_t n, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // n counts every completion since construction or the last clear, not only new ones, so
    // callers pass completions.size() + 1 to wait for one more.
    while (completions.size() < n && std::chrono::steady_clock::now() < deadline) {
        timeval tv{0, 100000};
        libusb_handle_events_timeout(ctx_, &tv);
    }
    return completions.size() >= n;
}

korvosim::Bytes InReader::received() const {
    korvosim::Bytes all;
    for (const Completion& c : completions)
        all.insert(all.end(), c.bytes.begin(), c.bytes.end());
    return all;
}

void LIBUSB_CALL InReader::onComplete(libusb_transfer* transfer) {
    auto* self = static_cast<InReader*>(transfer->user_data);
    self->inFlight = false;
    self->completions.push_back(
        {transfer->status, korvosim::Bytes(transfer->buffer, transfer->buffer + transfer->actual_length)});
    // Only a fully completed read is resubmitted; a cancelled or failed one ends the loop with
    // inFlight false.
    if (transfer->status == LIBUSB_TRANSFER_COMPLETED && self->resubmit) {
        self->lastResubmit = self->submit();
    }
}

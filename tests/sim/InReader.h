// Reads an IN endpoint the way a printer host does, for the bus tests.
// One transfer kept in flight and resubmitted from its callback after every piece; callbacks run on the
// thread handling events.
#pragma once

#include "korvosim/SimBus.h"

#include <libusb.h>

#include <chrono>
#include <cstdint>
#include <vector>

class InReader {
public:
    struct Completion {
        int status;
        korvosim::Bytes bytes;
    };

    // Transfers on a handle complete in the event handling of the handle's context, given here.
    InReader(libusb_context* ctx, libusb_device_handle* handle, uint8_t endpoint, int bufferSize = 64);
    // Cancels a transfer still in flight and handles events until it is back, then frees it.
    ~InReader();
    InReader(const InReader&) = delete;
    InReader& operator=(const InReader&) = delete;

    int submit();
    // Handles events until n completions in all were seen or the time is up.
    bool waitFor(size_t n, std::chrono::milliseconds timeout = std::chrono::seconds(5));
    // All bytes received by completed transfers, in order.
    korvosim::Bytes received() const;

    std::vector<Completion> completions;
    bool inFlight = false;
    bool resubmit = true; // after a completion with data
    int lastResubmit = 0; // what the last resubmission returned
    libusb_transfer* transfer = nullptr;

private:
    static void LIBUSB_CALL onComplete(libusb_transfer* transfer);

    std::vector<unsigned char> buffer_;
    libusb_context* ctx_;
};

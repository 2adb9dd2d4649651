// A printer's job endpoint during an upload: up to two writes in flight, completed on the link's event
// thread, with the retry rule of one synchronous write at a time.
#pragma once

#include <libusb.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <vector>

class KorvoUpload {
public:
    // Writes in flight at once. Two are enough to keep the bus busy: the younger one goes out while the
    // uploading thread learns of the older one's completion and queues the next.
    static constexpr int kDepth = 2;

    KorvoUpload(libusb_context* context, libusb_device_handle* handle, uint8_t endpoint, unsigned timeout_ms,
                int retries_in_a_row);
    ~KorvoUpload();
    KorvoUpload(const KorvoUpload&) = delete;
    KorvoUpload& operator=(const KorvoUpload&) = delete;

    // Takes the endpoint for one upload, waiting while another upload to the printer runs. Throws
    // KorvoException once the printer is closed.
    void begin();
    // Queues a copy of the bytes behind the writes in flight, once fewer than kDepth are. Throws
    // KorvoException at the first failed write; nothing is written after it.
    void write(const uint8_t* data, unsigned length);
    // Waits until every queued byte went out; throws as write() does. Ends the upload.
    void finish();
    // Ends the upload without its remaining bytes: cancels the writes in flight and waits until libusb is
    // done with them. Never throws.
    void abandon() noexcept;
    // The printer closes: no write is submitted any more, those in flight are cancelled and reaped, and
    // the transfers are freed, all before the handle may be closed. Called with the events possibly
    // handled by nobody but the caller, so it handles them itself.
    void shut();

private:
    struct Write {
        libusb_transfer* transfer = nullptr;
        std::vector<uint8_t> bytes;
        unsigned sent = 0; // bytes that went out in earlier attempts
        bool in_flight = false;
        bool done = false; // an attempt ended and waits to be settled
        int error = 0;     // that attempt's libusb error, 0 when it completed
        int actual = 0;    // bytes that went out in that attempt
        bool failed() const { return done && (error != 0 || sent + static_cast<unsigned>(actual) < bytes.size()); }
    };

    static void LIBUSB_CALL completed(libusb_transfer* transfer);
    // Submits, in order, the queued writes that are not in flight; stops at a failed one.
    void pump();
    // Settles completed writes from the oldest on, waiting until at most `keep` remain queued.
    void settle(std::unique_lock<std::mutex>& lock, size_t keep);
    // Handles a failed oldest write: retried, or the upload fails.
    void recover(std::unique_lock<std::mutex>& lock);
    void cancel_younger(const Write& oldest);
    bool any_in_flight() const;
    [[noreturn]] void fail(std::unique_lock<std::mutex>& lock, int error);
    [[noreturn]] static void gone();

    libusb_context* const context_;
    libusb_device_handle* const handle_;
    const uint8_t endpoint_;
    const unsigned timeout_ms_;
    const int retries_in_a_row_;

    std::mutex lock_;
    std::condition_variable changed_;
    Write writes_[kDepth];
    std::deque<Write*> queue_; // oldest first
    bool active_ = false;      // an upload holds the endpoint
    bool closed_ = false;
    int failed_ = 0; // the error that ended the current upload
    int retries_ = 0;
};

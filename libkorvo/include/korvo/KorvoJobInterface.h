// The job channel (link interface 1): job uploads with their Adler-32, pause, abort, status requests,
// and the printer's status reports.
#pragma once

#include "korvo/KorvoExport.h"
#include "korvo/KorvoJson.h"
#include "korvo/KorvoUsbClient.h"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <mutex>
#include <string>

class KORVO_EXPORT KorvoJobInterface : private KorvoUsbClient {
public:
    // The printer's status report; empty strings and zeros for whatever the report leaves out.
    struct StatusMsg {
        std::string model_name;
        std::string cpu_id;
        std::string firmware_name;
        std::string firmware_version;
        int32_t accept_version = 0;
        std::string state;
        std::string build_plate;
        std::string filament;
        double extruder_temperature = 0.0;
        std::string job_id;
        int32_t progress = 0;
        std::string file;
        int32_t time_elapsed = 0;
        int32_t time_boot = 0;
        int32_t time_idle = 0;
        int32_t error = 0;
    };

    // Upload progress in percent (0.0 first, 100.0 once the last byte is written).
    typedef void (*ProgressCallback)(double percent, std::string job_id, void* user);

    // Largest incomplete object the channel keeps per printer before it gives up on it.
    static constexpr size_t kMaxPendingBytes = 1024 * 1024;

    KorvoJobInterface();
    ~KorvoJobInterface() override;
    KorvoJobInterface(const KorvoJobInterface&) = delete;
    KorvoJobInterface& operator=(const KorvoJobInterface&) = delete;

    void RequestStatus(uint8_t port);
    void SendPause(uint8_t port);
    void SendAbort(uint8_t port);
    void SendJobData(uint8_t port, const uint8_t* data, unsigned length);
    // Uploads the whole file: header with size and Adler-32 (started from 0), then the bytes in
    // 5120-byte writes, two in flight at a time, reporting progress as each is queued and 100 once the
    // last has gone out. Throws KorvoException "Failed to open job file.", "Failed to read job file.",
    // "Compression not supported yet." or the USB link's send errors; nothing is written after a
    // failed write. Only a regular file of less than 4 GiB is sent (the header's size is 32 bits);
    // anything else is refused before a byte goes out ("Job file is not a regular file.", "Job file
    // too large - the printer takes files under 4 GiB."). Never more than the announced size follows
    // the header: a file that changes size during the upload ends it with "Job file changed during the
    // upload.".
    void SendJobFile(uint8_t port, std::string path, ProgressCallback progress, void* user, bool compress);

    // Called on the hotplug thread for every status report.
    virtual void StatusReceived(uint8_t port, StatusMsg status);

protected:
    // Constructs without joining the USB link; start_jobs() joins it once the object is complete.
    explicit KorvoJobInterface(bool join_link);
    void start_jobs();

    // Every object the printer sends on the job channel, status reports included; hotplug thread.
    virtual void JobDataReceived(uint8_t port, const uint8_t* data, unsigned length);

    // Leaves link interface 1. Idempotent; the destructor calls it.
    void shutdown_jobs();

    void usb_device_connected(uint8_t port) override;
    void usb_device_disconnected(uint8_t port) override;
    void data_received(uint8_t* data, unsigned length, uint8_t port) override;

private:
    struct Receive;

    void send_job(uint8_t port, FILE* file, ProgressCallback progress, void* user, std::string job_id, bool compress,
                  unsigned decompressed_length);
    void send_object(uint8_t port, const std::string& text);
    static void parse_status(yajl_val report, StatusMsg& status);
    void deliver(uint8_t port, const std::string& object);

    std::unique_ptr<Receive[]> buffers_;
    std::mutex buffers_lock_;
    std::mutex registration_lock_;
    bool registered_ = false;
    bool shut_down_ = false;
};

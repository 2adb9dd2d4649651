// The job channel: uploads, control messages, and splitting the printer's byte stream into objects.
#include "korvo/KorvoJobInterface.h"

#include "korvo/KorvoException.h"
#include "transport/KorvoJsonValue.h"
#include "usb/KorvoUpload.h"
#include "usb/KorvoUsbLink.h"

#include <zlib.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <vector>

namespace {
constexpr int kJobInterface = 1;
constexpr size_t kBlock = 5120;
// The upload header announces the size as a 32-bit number. A larger file would be announced with its
// size wrapped, and the printer would read every byte past that size as job-channel messages.
constexpr uint64_t kMaxJobBytes = UINT32_MAX;

struct FileCloser {
    void operator()(FILE* file) const { std::fclose(file); }
};

// An upload that ends on an exception takes its writes still in flight back before the stack unwinds.
struct UploadAbandoner {
    KorvoUpload* upload;
    ~UploadAbandoner() {
        if (upload)
            upload->abandon();
    }
};

std::string control(const char* type) {
    return std::string(R"({"metadata":{"version":1,"type":")") + type + "\"}}";
}
} // namespace

// Per-printer receive state. The scan resumes where it stopped, so a large object arriving in 64-byte
// pieces is not rescanned from its start for every piece.
struct KorvoJobInterface::Receive {
    std::string buffer;
    size_t scanned = 0;
    size_t opens = 0;
    size_t closes = 0;
    void clear() {
        buffer.clear();
        scanned = opens = closes = 0;
    }
};

KorvoJobInterface::KorvoJobInterface() : KorvoJobInterface(true) {}

KorvoJobInterface::KorvoJobInterface(bool join_link) : buffers_(new Receive[256]) {
    if (join_link)
        start_jobs();
}

KorvoJobInterface::~KorvoJobInterface() { shutdown_jobs(); }

void KorvoJobInterface::start_jobs() {
    std::lock_guard<std::mutex> lock(registration_lock_);
    if (!registered_ && !shut_down_) {
        KorvoUsbLink::instance().register_client(this, kJobInterface);
        registered_ = true;
    }
}

void KorvoJobInterface::shutdown_jobs() {
    std::lock_guard<std::mutex> lock(registration_lock_);
    shut_down_ = true;
    if (registered_) {
        registered_ = false;
        KorvoUsbLink::instance().unregister_client(this, kJobInterface);
    }
}

void KorvoJobInterface::send_object(uint8_t port, const std::string& text) {
    KorvoUsbLink::instance().usb_send(reinterpret_cast<const uint8_t*>(text.data()),
                                      static_cast<unsigned>(text.size()), port, kJobInterface);
}

void KorvoJobInterface::RequestStatus(uint8_t port) { send_object(port, control("status")); }

void KorvoJobInterface::SendPause(uint8_t port) { send_object(port, control("pause")); }

void KorvoJobInterface::SendAbort(uint8_t port) { send_object(port, control("abort")); }

void KorvoJobInterface::SendJobData(uint8_t port, const uint8_t* data, unsigned length) {
    KorvoUsbLink::instance().usb_send(data, length, port, kJobInterface);
}

void KorvoJobInterface::SendJobFile(uint8_t port, std::string path, ProgressCallback progress, void* user,
                                    bool compress) {
    // Opened without waiting: a FIFO would otherwise block here until some writer appears. What was
    // opened is checked, not the path, which may name something else by now.
    const int fd = ::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY);
    if (fd < 0)
        throw KorvoException("Failed to open job file.");
    std::unique_ptr<FILE, FileCloser> file(::fdopen(fd, "rb"));
    if (!file) {
        ::close(fd);
        throw KorvoException("Failed to open job file.");
    }
    if (compress)
        throw KorvoException("Compression not supported yet.");
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        throw KorvoException("Failed to open job file.");
    // The upload reads the file twice and announces its size first: a pipe, a terminal or /dev/zero
    // cannot give either.
    if (!S_ISREG(info.st_mode))
        throw KorvoException("Job file is not a regular file.");
    if (static_cast<uint64_t>(info.st_size) > kMaxJobBytes)
        throw KorvoException("Job file too large - the printer takes files under 4 GiB.");
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    send_job(port, file.get(), progress, user, std::string(), false, 0);
}

void KorvoJobInterface::send_job(uint8_t port, FILE* file, ProgressCallback progress, void* user, std::string job_id,
                                 bool compress, unsigned decompressed_length) {
    std::vector<uint8_t> block(kBlock);
    // A writer still at work (a slicer) changes the file's time even where it rewrites bytes in place.
    struct stat before {};
    const bool stated = ::fstat(::fileno(file), &before) == 0;

    std::rewind(file);
    uLong adler = 0; // the printer's checksum starts from 0, not from Adler-32's usual 1
    uint64_t size = 0;
    while (!std::feof(file) && !std::ferror(file)) {
        const size_t n = std::fread(block.data(), 1, kBlock, file);
        size += n;
        // A file that grew past the limit since it was opened.
        if (size > kMaxJobBytes)
            throw KorvoException("Job file too large - the printer takes files under 4 GiB.");
        adler = adler32(adler, block.data(), static_cast<uInt>(n));
    }
    // An upload that cannot read its file must not look complete.
    if (std::ferror(file))
        throw KorvoException("Failed to read job file.");
    std::rewind(file);

    korvo_json::Generator generator;
    yajl_gen gen = generator.get();
    yajl_gen_map_open(gen);
    generator.key("metadata");
    yajl_gen_map_open(gen);
    generator.key("version");
    yajl_gen_integer(gen, 1);
    generator.key("type");
    generator.string("file_push");
    yajl_gen_map_close(gen);
    generator.key("file_push");
    yajl_gen_map_open(gen);
    generator.key("size");
    yajl_gen_integer(gen, static_cast<long long>(size));
    generator.key("adler32");
    yajl_gen_integer(gen, static_cast<uint32_t>(adler));
    generator.key("job_id");
    generator.string(job_id);
    if (compress) {
        generator.key("compression");
        yajl_gen_map_open(gen);
        generator.key("algorithm");
        generator.string("deflate");
        generator.key("decompressed_length");
        yajl_gen_integer(gen, decompressed_length);
        yajl_gen_map_close(gen);
    }
    yajl_gen_map_close(gen);
    yajl_gen_map_close(gen);
    send_object(port, generator.text());

    // Two writes stay in flight so the bus never waits for this thread between blocks. A listener's
    // call-back runs on the link's thread, which delivers the completions: it writes one block at a time.
    KorvoUsbLink& link = KorvoUsbLink::instance();
    std::shared_ptr<KorvoUpload> upload = link.on_link_thread() ? nullptr : link.usb_upload(port);
    if (upload)
        upload->begin();
    UploadAbandoner abandoner{upload.get()};

    if (progress)
        progress(0.0, job_id, user);
    uint64_t sent = 0;
    bool changed = false;
    do {
        size_t n = std::fread(block.data(), 1, kBlock, file);
        if (std::ferror(file))
            throw KorvoException("Failed to read job file.");
        // The printer takes exactly the announced size as the job and reads whatever follows as messages:
        // bytes a writer appended since the checksum pass must not reach it.
        if (n > size - sent) {
            n = static_cast<size_t>(size - sent);
            changed = true;
        }
        if (upload)
            upload->write(block.data(), static_cast<unsigned>(n));
        else
            SendJobData(port, block.data(), static_cast<unsigned>(n));
        sent += n;
        if (changed)
            break;
        // An empty job is complete with its first (empty) write.
        const double percent = size ? static_cast<double>(sent) * 100.0 / static_cast<double>(size) : 100.0;
        if (progress)
            progress(std::min(percent, 99.9), job_id, user);
    } while (!std::feof(file));
    if (upload) {
        upload->finish();
        abandoner.upload = nullptr;
    }
    struct stat after {};
    if (stated && ::fstat(::fileno(file), &after) == 0 &&
        (after.st_size != before.st_size || after.st_mtim.tv_sec != before.st_mtim.tv_sec ||
         after.st_mtim.tv_nsec != before.st_mtim.tv_nsec))
        changed = true;
    // The printer holds all it was promised and would print it: the start of a file that grew, or a mix of
    // old and new bytes whose checksum happens to match. It is told to drop the job, which it takes once
    // the announced size is in. A file that shrank leaves the printer waiting for the rest, and it drops
    // the job by itself when no more comes.
    if (changed && sent == size) {
        SendAbort(port);
        throw KorvoException("Job file changed during the upload; the printer was told to drop the job.");
    }
    if (changed || sent != size)
        throw KorvoException("Job file changed during the upload.");
    if (progress)
        progress(100.0, job_id, user);
}

void KorvoJobInterface::StatusReceived(uint8_t, StatusMsg) {}

void KorvoJobInterface::JobDataReceived(uint8_t, const uint8_t*, unsigned) {}

void KorvoJobInterface::usb_device_connected(uint8_t port) {
    std::lock_guard<std::mutex> lock(buffers_lock_);
    buffers_[port].clear();
}

void KorvoJobInterface::usb_device_disconnected(uint8_t port) {
    std::lock_guard<std::mutex> lock(buffers_lock_);
    buffers_[port].clear();
}

void KorvoJobInterface::data_received(uint8_t* data, unsigned length, uint8_t port) {
    // Objects are taken out under the lock and delivered after it, in order.
    std::vector<std::string> objects;
    {
        std::lock_guard<std::mutex> lock(buffers_lock_);
        Receive& receive = buffers_[port];
        receive.buffer.append(reinterpret_cast<const char*>(data), length);
        while (receive.scanned < receive.buffer.size()) {
            const char c = receive.buffer[receive.scanned++];
            if (c == '{')
                ++receive.opens;
            else if (c == '}')
                ++receive.closes;
            else
                continue;
            if (receive.closes > receive.opens) {
                receive.clear();
                break;
            }
            if (receive.opens == receive.closes) {
                objects.push_back(receive.buffer.substr(0, receive.scanned));
                receive.buffer.erase(0, receive.scanned);
                receive.scanned = receive.opens = receive.closes = 0;
            }
        }
        // A "{" that is never closed must not let the buffer grow without bound.
        if (receive.buffer.size() > kMaxPendingBytes)
            receive.clear();
    }
    for (const std::string& object : objects)
        deliver(port, object);
}

void KorvoJobInterface::deliver(uint8_t port, const std::string& object) {
    JobDataReceived(port, reinterpret_cast<const uint8_t*>(object.data()), static_cast<unsigned>(object.size()));
    korvo_json::Tree report = korvo_json::parse(object.c_str());
    if (!report)
        return;
    yajl_val type = korvo_json::path(report.get(), "metadata", "type", yajl_t_string);
    if (!type || std::string(type->u.string) != "status")
        return;
    StatusMsg status;
    parse_status(report.get(), status);
    StatusReceived(port, status);
}

void KorvoJobInterface::parse_status(yajl_val report, StatusMsg& status) {
    using korvo_json::path;
    auto text = [&](std::string& field, yajl_val value) {
        if (value)
            field = value->u.string;
    };
    auto int32 = [&](int32_t& field, yajl_val value) {
        if (value)
            field = static_cast<int32_t>(static_cast<uint32_t>(korvo_json::integer(value)));
    };
    text(status.model_name, path(report, "printer", "model_name", yajl_t_string));
    text(status.cpu_id, path(report, "printer", "cpu_id", yajl_t_string));
    text(status.firmware_name, path(report, "printer", "firmware", "name", yajl_t_string));
    text(status.firmware_version, path(report, "printer", "firmware", "version", yajl_t_string));
    int32(status.accept_version, path(report, "printer", "accept_version", yajl_t_number));
    text(status.state, path(report, "status", "state", yajl_t_string));
    text(status.build_plate, path(report, "status", "build_plate", yajl_t_string));
    text(status.filament, path(report, "status", "filament", yajl_t_string));
    if (yajl_val temperature = path(report, "status", "extruder_temperature", yajl_t_number))
        status.extruder_temperature = korvo_json::floating(temperature);
    text(status.job_id, path(report, "job", "id", yajl_t_string));
    int32(status.progress, path(report, "job", "progress", yajl_t_number));
    text(status.file, path(report, "job", "file", yajl_t_string));
    int32(status.time_elapsed, path(report, "job", "time_elapsed", yajl_t_number));
    int32(status.time_boot, path(report, "time", "boot", yajl_t_number));
    int32(status.time_idle, path(report, "time", "idle", yajl_t_number));
    if (yajl_val error = korvo_json::member(report, "error", yajl_t_number))
        int32(status.error, error);
    else
        int32(status.error, korvo_json::member(report, "errors", yajl_t_number));
}

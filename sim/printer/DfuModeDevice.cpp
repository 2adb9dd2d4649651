// The update-mode printer's side of DfuSe: its state machine, the flash it writes, and leave.
#include "printer/DfuModeDevice.h"

#include "usb/DfuDescriptors.h"

#include <libusb.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstring>

namespace korvosim {

namespace {
// Class requests of DFU 1.1.
constexpr uint8_t kDetach = 0;
constexpr uint8_t kDnload = 1;
constexpr uint8_t kUpload = 2;
constexpr uint8_t kGetStatus = 3;
constexpr uint8_t kClrStatus = 4;
constexpr uint8_t kGetState = 5;
constexpr uint8_t kAbort = 6;

// States.
constexpr uint8_t kDfuIdle = 2;
constexpr uint8_t kDnloadSync = 3;
constexpr uint8_t kDnBusy = 4;
constexpr uint8_t kDnloadIdle = 5;
constexpr uint8_t kManifestSync = 6;
constexpr uint8_t kManifest = 7;
constexpr uint8_t kUploadIdle = 9;
constexpr uint8_t kError = 10;

// Status codes.
constexpr uint8_t kOk = 0x00;
constexpr uint8_t kErrTarget = 0x01;
constexpr uint8_t kErrVerify = 0x07;
constexpr uint8_t kErrAddress = 0x08;
constexpr uint8_t kErrNotDone = 0x09;
constexpr uint8_t kErrStalledPacket = 0x0F;

// DfuSe commands, sent as a download with block number 0.
constexpr uint8_t kCmdGetCommands = 0x00;
constexpr uint8_t kCmdSetAddress = 0x21;
constexpr uint8_t kCmdErase = 0x41;
constexpr uint8_t kCmdReadUnprotect = 0x92;

// Erased flash reads as all ones.
constexpr uint8_t kErased = 0xFF;
constexpr char kVersionTag[] = "vantix-fw-version=";
constexpr size_t kVersionSearch = 1024;

uint32_t littleWord(const uint8_t* p) {
    return uint32_t{p[0]} | uint32_t{p[1]} << 8 | uint32_t{p[2]} << 16 | uint32_t{p[3]} << 24;
}

// dfu-util takes a file's DFU suffix off when its CRC holds; when it does not, dfu-util warns and sends
// the whole file, suffix and all. An image that ends in a suffix is therefore checked here: a good CRC
// leaves the content, a bad one a damaged image.
constexpr size_t kSuffixSize = 16;

bool endsInSuffix(const Bytes& image) {
    if (image.size() < kSuffixSize)
        return false;
    const uint8_t* suffix = image.data() + image.size() - kSuffixSize;
    return suffix[8] == 'U' && suffix[9] == 'F' && suffix[10] == 'D' && suffix[11] == kSuffixSize;
}

uint32_t dfuCrc(const uint8_t* data, size_t size) {
    uint32_t crc = 0xFFFFFFFF; // CRC-32 without the final inversion
    for (size_t i = 0; i < size; ++i) {
        crc ^= data[i];
        for (int bit = 0; bit < 8; ++bit)
            crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return crc;
}

bool writeFile(const std::string& path, const Bytes& bytes) {
    const std::string partial = path + ".part";
    std::FILE* out = std::fopen(partial.c_str(), "wb");
    if (!out)
        return false;
    const bool written = std::fwrite(bytes.data(), 1, bytes.size(), out) == bytes.size();
    if (std::fclose(out) != 0 || !written || std::rename(partial.c_str(), path.c_str()) != 0) {
        std::remove(partial.c_str());
        return false;
    }
    return true;
}
} // namespace

DfuModeDevice::DfuModeDevice(std::string announcement, bool ownsAnnouncement, Left left)
    : file_(std::move(announcement)), ownsAnnouncement_(ownsAnnouncement), left_(std::move(left)), state_(kDfuIdle),
      pointer_(dfu::flashSegment().start) {}

Bytes DfuModeDevice::image() const {
    std::lock_guard<std::mutex> lock(m_);
    return Bytes(flash_.begin(), flash_.begin() + static_cast<std::ptrdiff_t>(written_));
}

void DfuModeDevice::onUnplugged(uint8_t) {
    if (ownsAnnouncement_ && !file_.empty())
        std::remove(file_.c_str());
}

std::optional<std::string> DfuModeDevice::versionIn(const Bytes& image) {
    const size_t span = std::min(image.size(), kVersionSearch);
    const std::string head(image.begin(), image.begin() + static_cast<std::ptrdiff_t>(span));
    const size_t at = head.find(kVersionTag);
    if (at == std::string::npos)
        return std::nullopt;
    const size_t from = at + sizeof kVersionTag - 1;
    size_t end = from;
    while (end < head.size() && (std::isdigit(static_cast<unsigned char>(head[end])) || head[end] == '.'))
        ++end;
    if (end == from)
        return std::nullopt;
    return head.substr(from, end - from);
}

bool DfuModeDevice::inFlash(uint64_t address, uint64_t length) const {
    const dfu::Segment flash = dfu::flashSegment();
    return address >= flash.start && address + length <= uint64_t{flash.start} + flash.size;
}

void DfuModeDevice::fail(uint8_t status) {
    state_ = kError;
    status_ = status;
    pending_ = Pending::None;
}

int DfuModeDevice::onControl(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                             uint16_t length) {
    constexpr uint8_t kClassInterface = LIBUSB_REQUEST_TYPE_CLASS | LIBUSB_RECIPIENT_INTERFACE;
    if ((requestType & 0x7f) != kClassInterface || index != 0)
        return LIBUSB_ERROR_PIPE;
    const bool in = (requestType & LIBUSB_ENDPOINT_IN) != 0;
    bool leaving = false;
    bool keep = false; // a download just ended
    int result = LIBUSB_ERROR_PIPE;
    {
        std::lock_guard<std::mutex> lock(m_);
        switch (request) {
        case kDnload:
            result = in ? LIBUSB_ERROR_PIPE : download(value, data, length);
            break;
        case kUpload:
            result = in ? upload(value, data, length) : LIBUSB_ERROR_PIPE;
            break;
        case kGetStatus:
            result = in && length >= 6 ? status(data, length, &leaving) : LIBUSB_ERROR_PIPE;
            break;
        case kClrStatus:
            if (!in && state_ == kError) {
                state_ = kDfuIdle;
                status_ = kOk;
                result = 0;
            } else if (!in) {
                fail(kErrStalledPacket);
            }
            break;
        case kGetState:
            if (in && length >= 1) {
                data[0] = state_;
                result = 1;
            }
            break;
        case kAbort:
            if (!in && state_ != kError && state_ != kManifest) {
                keep = state_ == kDnloadIdle;
                state_ = kDfuIdle;
                pending_ = Pending::None;
                result = 0;
            }
            break;
        case kDetach: // already in update mode
        default:
            break;
        }
        if (result == LIBUSB_ERROR_PIPE && request != kClrStatus && state_ != kError)
            fail(kErrStalledPacket);
    }
    // Another process's printer: the image goes beside the announcement, and at leave before the
    // announcement goes, which is what lets that process restart its printer.
    const bool mirror = !ownsAnnouncement_ && !file_.empty();
    if ((keep || leaving) && mirror && !writeFile(imagePath(file_), image()))
        std::fprintf(stderr, "korvosim: cannot keep the image at %s\n", imagePath(file_).c_str());
    if (leaving) {
        if (mirror)
            std::remove(file_.c_str());
        if (left_)
            left_(image());
    }
    return result;
}

// Block 0 carries a DfuSe command, blocks from 2 on carry data for the address pointer plus
// (block - 2) transfer sizes; an empty download in dfuDNLOAD-IDLE asks the device to leave.
int DfuModeDevice::download(uint16_t value, const uint8_t* data, uint16_t length) {
    if (state_ != kDfuIdle && state_ != kDnloadIdle)
        return LIBUSB_ERROR_PIPE;
    if (length == 0) {
        if (state_ != kDnloadIdle) {
            fail(kErrNotDone);
            return LIBUSB_ERROR_PIPE;
        }
        pending_ = Pending::Leave;
        state_ = kManifestSync;
        return 0;
    }
    if (value == 0) {
        if (data[0] == kCmdSetAddress && length == 5) {
            pending_ = Pending::SetAddress;
        } else if (data[0] == kCmdErase && length == 5) {
            pending_ = Pending::Erase;
        } else {
            fail(kErrStalledPacket); // mass erase and read unprotect are not offered
            return LIBUSB_ERROR_PIPE;
        }
        pendingAddress_ = littleWord(data + 1);
    } else if (value >= 2) {
        const uint64_t address = pointer_ + uint64_t{value - 2u} * dfu::kTransferSize;
        pendingAddress_ = static_cast<uint32_t>(address);
        pendingBlock_.assign(data, data + length);
        pending_ = Pending::Block;
    } else {
        fail(kErrStalledPacket);
        return LIBUSB_ERROR_PIPE;
    }
    state_ = kDnloadSync;
    return length;
}

int DfuModeDevice::upload(uint16_t value, uint8_t* data, uint16_t length) {
    if (state_ != kDfuIdle && state_ != kUploadIdle)
        return LIBUSB_ERROR_PIPE;
    if (value == 0) {
        const uint8_t commands[] = {kCmdGetCommands, kCmdSetAddress, kCmdErase, kCmdReadUnprotect};
        const uint16_t n = std::min<uint16_t>(length, sizeof commands);
        std::memcpy(data, commands, n);
        state_ = kDfuIdle;
        return n;
    }
    if (value < 2)
        return LIBUSB_ERROR_PIPE;
    const dfu::Segment flash = dfu::flashSegment();
    const uint64_t address = pointer_ + uint64_t{value - 2u} * dfu::kTransferSize;
    const uint64_t end = uint64_t{flash.start} + flash.size;
    const uint16_t n = address >= end ? 0 : static_cast<uint16_t>(std::min<uint64_t>(length, end - address));
    for (uint16_t i = 0; i < n; ++i) {
        const uint64_t offset = address - flash.start + i;
        data[i] = offset < flash_.size() ? flash_[offset] : kErased;
    }
    state_ = n < length ? kDfuIdle : kUploadIdle; // a short block ends the upload
    return n;
}

// The first status after a download carries the work out and reports the device busy; the next one
// reports it ready for more.
int DfuModeDevice::status(uint8_t* data, uint16_t, bool* leaving) {
    uint8_t reported = state_;
    if (state_ == kDnloadSync) {
        const dfu::Segment flash = dfu::flashSegment();
        switch (pending_) {
        case Pending::SetAddress:
            if (inFlash(pendingAddress_, 1))
                pointer_ = pendingAddress_;
            else
                fail(kErrTarget);
            break;
        case Pending::Erase:
            if (inFlash(pendingAddress_, 1) && flash.pageSize > 0) {
                const uint64_t page = (pendingAddress_ - flash.start) / flash.pageSize * flash.pageSize;
                if (page < flash_.size()) {
                    const auto from = flash_.begin() + static_cast<std::ptrdiff_t>(page);
                    std::fill(from,
                              from +
                                  static_cast<std::ptrdiff_t>(std::min<uint64_t>(flash.pageSize, flash_.size() - page)),
                              kErased);
                }
            } else {
                fail(kErrTarget);
            }
            break;
        case Pending::Block:
            if (inFlash(pendingAddress_, pendingBlock_.size())) {
                const size_t offset = pendingAddress_ - flash.start;
                const size_t end = offset + pendingBlock_.size();
                if (flash_.size() < end)
                    flash_.resize(end, kErased);
                std::copy(pendingBlock_.begin(), pendingBlock_.end(),
                          flash_.begin() + static_cast<std::ptrdiff_t>(offset));
                written_ = std::max(written_, end);
            } else {
                fail(kErrAddress);
            }
            break;
        case Pending::None:
        case Pending::Leave:
            break;
        }
        pending_ = Pending::None;
        if (state_ != kError) {
            state_ = kDnBusy;
            reported = kDnBusy;
        } else {
            reported = kError;
        }
    } else if (state_ == kDnBusy) {
        state_ = kDnloadIdle;
        reported = kDnloadIdle;
    } else if (state_ == kManifestSync) {
        if (endsInSuffix(flash_) && written_ == flash_.size()) {
            const uint8_t* crc = flash_.data() + flash_.size() - 4;
            if (dfuCrc(flash_.data(), flash_.size() - 4) != littleWord(crc)) {
                // A damaged image: the printer stays in update mode.
                fail(kErrVerify);
                reported = kError;
            } else {
                written_ -= kSuffixSize;
            }
        }
        if (state_ != kError) {
            // The printer restarts into its new firmware once this answer is out.
            state_ = kManifest;
            reported = kManifest;
            if (!left_called_) {
                left_called_ = true;
                *leaving = true;
            }
        }
    }
    data[0] = status_;
    data[1] = 0; // poll timeout 0 ms: the simulated flash is written at once
    data[2] = 0;
    data[3] = 0;
    data[4] = reported;
    data[5] = 0;
    return 6;
}

} // namespace korvosim

// A printer in firmware-update mode: the DfuSe (DFU 1.1a) requests dfu-util sends, an image written
// into the flash segment of its memory layout, and leave, after which the printer restarts.
#pragma once

#include "korvosim/SimBus.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>

namespace korvosim {

class DfuModeDevice : public SimDevice {
public:
    // Called once, with the image written, when the host asks the device to leave update mode (the
    // zero-length download after the last block). Runs on the host's thread, no lock held.
    using Left = std::function<void(const Bytes& image)>;

    // announcement: the file that tells other processes about the device ("" when there is none);
    // ownsAnnouncement: the file goes away with the device (the process whose printer this is), else
    // the device only removes it at leave, after keeping the image beside it (a device another
    // process announced).
    DfuModeDevice(std::string announcement, bool ownsAnnouncement, Left left);

    const std::string& file() const { return file_; }
    // The image received so far: from the segment's start to the last byte written.
    Bytes image() const;
    // True for the first caller only: whoever restarts the printer claims it first.
    bool claimRestart() { return !restarted_.exchange(true); }

    void onOut(uint8_t, uint8_t, const Bytes&) override {}
    void onUnplugged(uint8_t port) override;
    int onControl(uint8_t requestType, uint8_t request, uint16_t value, uint16_t index, uint8_t* data,
                  uint16_t length) override;

    // The version an image carries ("vantix-fw-version=1.5.0" in its first kilobyte), if any.
    static std::optional<std::string> versionIn(const Bytes& image);
    // Where the image a device received is kept, beside its announcement.
    static std::string imagePath(const std::string& announcement) { return announcement + ".image"; }

private:
    enum class Pending { None, SetAddress, Erase, Block, Leave };

    int download(uint16_t value, const uint8_t* data, uint16_t length);
    int upload(uint16_t value, uint8_t* data, uint16_t length);
    int status(uint8_t* data, uint16_t length, bool* leaving);
    void fail(uint8_t status);
    bool inFlash(uint64_t address, uint64_t length) const;

    const std::string file_;
    const bool ownsAnnouncement_;
    const Left left_;
    std::atomic<bool> restarted_{false};

    mutable std::mutex m_;
    uint8_t state_;
    uint8_t status_ = 0;
    uint32_t pointer_;
    Pending pending_ = Pending::None;
    uint32_t pendingAddress_ = 0;
    Bytes pendingBlock_;
    Bytes flash_; // from the segment's start
    size_t written_ = 0;
    bool left_called_ = false;
};

} // namespace korvosim

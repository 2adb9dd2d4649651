// The stand-in printer's SD card: its geometry and the bytes written to it.
#pragma once

#include "korvo/KorvoFirmwareTypes.h"

#include <cstdint>
#include <unordered_map>
#include <vector>

namespace korvosim {

// A 2 GiB card that stores only what was written (unwritten bytes read as erased, 0xFF). Not
// thread-safe.
class SdCardModel {
public:
    static constexpr uint32_t kBlockSize = 512;
    static constexpr uint32_t kBlockCount = 4194304;
    // One call moves at most this much, like the firmware's transfer buffer.
    static constexpr uint32_t kMaxTransfer = 4096;

    storage_info_t info() const;
    write_byte_return_t writeByte(uint32_t offset, uint8_t value);
    read_byte_return_t readByte(uint32_t offset) const;
    // Bytes written or read, or -1 when the range leaves the card.
    int write(uint32_t offset, const std::vector<uint8_t>& data, uint32_t length);
    int read(uint32_t offset, uint32_t length, std::vector<uint8_t>& out) const;

private:
    static uint64_t size() { return uint64_t{kBlockSize} * kBlockCount; }
    uint8_t at(uint64_t offset) const;

    std::unordered_map<uint64_t, uint8_t> bytes_;
};

} // namespace korvosim

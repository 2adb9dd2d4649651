// SD card of the stand-in printer.
#include "printer/SdCardModel.h"

#include <algorithm>

namespace korvosim {

namespace {
constexpr uint32_t kMicrosPerWrite = 180; // one block program cycle
constexpr uint32_t kMicrosPerRead = 95;
constexpr uint8_t kErased = 0xFF;
} // namespace

// size() is 512 × 4194304 = 2147483648. This still fits in uint32_t, so total_size reports it
// without wrapping.
storage_info_t SdCardModel::info() const {
    return {static_cast<uint32_t>(size()), kBlockCount, kBlockSize};
}

// The map is sparse: an offset that was never written has no entry and reads as erased. Writing
// 0xFF still creates an entry.
uint8_t SdCardModel::at(uint64_t offset) const {
    auto it = bytes_.find(offset);
    return it == bytes_.end() ? kErased : it->second;
}

// Any offset at or past 2147483648 fails with success 0 and time 0, and nothing is stored.
write_byte_return_t SdCardModel::writeByte(uint32_t offset, uint8_t value) {
    if (offset >= size())
        return {0, 0};
    bytes_[offset] = value;
    return {1, kMicrosPerWrite};
}

read_byte_return_t SdCardModel::readByte(uint32_t offset) const {
    if (offset >= size())
        return {-1, 0};
    return {at(offset), kMicrosPerRead};
}

// The range check is done in 64 bits so offset + n cannot wrap. A range that would run off the end
// fails as a whole with -1; it is not shortened. For example, offset 2147483647 with n = 2 gives
// 2147483649, which is past the end.
int SdCardModel::write(uint32_t offset, const std::vector<uint8_t>& data, uint32_t length) {
    // The host's buffer may hold fewer bytes than it announces: only what arrived is written.
    const uint32_t n = std::min<uint32_t>({length, static_cast<uint32_t>(data.size()), kMaxTransfer});
    if (uint64_t{offset} + n > size())
        return -1;
    for (uint32_t i = 0; i < n; ++i)
        bytes_[uint64_t{offset} + i] = data[i];
    return static_cast<int>(n);
}

int SdCardModel::read(uint32_t offset, uint32_t length, std::vector<uint8_t>& out) const {
    const uint32_t n = std::min(length, kMaxTransfer);
    if (uint64_t{offset} + n > size())
        return -1;
    out.resize(n);
    for (uint32_t i = 0; i < n; ++i)
        out[i] = at(uint64_t{offset} + i);
    return static_cast<int>(n);
}

} // namespace korvosim

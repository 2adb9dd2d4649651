// Reading and checking a firmware image's DFU suffix.
#include "DfuSuffix.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <vector>

namespace {

// Bytes at the end of the image that hold the suffix: product id at offset 2, vendor id at 4,
// "UFD" at 8 to 10, length at 11 and CRC at 12 to 15.
constexpr size_t kSuffixLength = 16;

uint16_t word(const std::vector<unsigned char>& bytes, size_t at) {
    // Little-endian: bytes 0x4e then 0x7b give 0x7b4e.
    return static_cast<uint16_t>(bytes[at] | bytes[at + 1] << 8);
}

// The wildcard 0xFFFF prints as "any"; any other id as four lowercase hex digits, so 3 gives
// "0003".
std::string hex(uint16_t id) {
    if (id == DfuSuffix::kAnyId)
        return "any";
    char text[8];
    std::snprintf(text, sizeof text, "%04x", id);
    return text;
}

// A listed id must be non-empty and hex to its last character: "7b4e" and "7B4E" match 0x7b4e,
// while "7b4e " does not because strtoul stops at the space.
bool sameId(uint16_t id, const std::string& listed) {
    if (id == DfuSuffix::kAnyId)
        return true;
    char* end = nullptr;
    const unsigned long value = std::strtoul(listed.c_str(), &end, 16);
    return !listed.empty() && *end == '\0' && value == id;
}

} // namespace

std::optional<DfuSuffix> DfuSuffix::read(const std::string& path, std::string& why) {
    // Opening at the end makes tellg give the file size; a file that cannot be opened gets size
    // -1.
    std::ifstream file(path, std::ios::binary | std::ios::ate);
    const std::streamoff size = file ? static_cast<std::streamoff>(file.tellg()) : -1;
    std::vector<unsigned char> tail(kSuffixLength);
    if (size >= static_cast<std::streamoff>(kSuffixLength)) {
        file.seekg(size - static_cast<std::streamoff>(kSuffixLength));
        file.read(reinterpret_cast<char*>(tail.data()), static_cast<std::streamsize>(tail.size()));
    }
    if (!file) {
        why = size < 0 ? "it cannot be read" : "it is too short for a DFU suffix; it is not a firmware image";
        return std::nullopt;
    }
    if (tail[8] != 'U' || tail[9] != 'F' || tail[10] != 'D') {
        why = "it has no DFU suffix (no \"UFD\" signature at its end); it is not a firmware image";
        return std::nullopt;
    }
    const size_t length = tail[11];
    // The stated suffix length must be at least the 16 bytes read and no longer than the whole
    // file.
    if (length < kSuffixLength || static_cast<std::streamoff>(length) > size) {
        why = "its DFU suffix gives a length of " + std::to_string(length) + " bytes";
        return std::nullopt;
    }
    // dfu-util's CRC is the usual CRC-32 without the final inversion, over all but the CRC itself.
    file.seekg(0);
    uLong crc = crc32(0L, Z_NULL, 0);
    std::vector<char> block(64 * 1024);
    // The CRC covers every byte except the four that store it, read in 64 KiB blocks.
    for (std::streamoff left = size - 4; left > 0;) {
        const auto n =
            static_cast<std::streamsize>(std::min<std::streamoff>(left, static_cast<std::streamoff>(block.size())));
        if (!file.read(block.data(), n)) {
            why = "it cannot be read";
            return std::nullopt;
        }
        crc = crc32(crc, reinterpret_cast<const Bytef*>(block.data()), static_cast<uInt>(n));
        left -= n;
    }
    // The stored CRC is little-endian; zlib's crc32 applies the final inversion, so it is inverted
    // again before the two are compared.
    const uint32_t stored =
        static_cast<uint32_t>(tail[12] | tail[13] << 8 | tail[14] << 16) | static_cast<uint32_t>(tail[15]) << 24;
    if (stored != (~static_cast<uint32_t>(crc) & 0xFFFFFFFFu)) {
        why = "the CRC in its DFU suffix does not match its content; the image is damaged";
        return std::nullopt;
    }
    DfuSuffix suffix;
    // Ids of 0xFFFF in the suffix stay as wildcards that fits() accepts for any device.
    suffix.product = word(tail, 2);
    suffix.vendor = word(tail, 4);
    return suffix;
}

bool DfuSuffix::fits(const std::string& deviceVendor, const std::string& deviceProduct) const {
    return sameId(vendor, deviceVendor) && sameId(product, deviceProduct);
}

std::string DfuSuffix::ids() const {
    return hex(vendor) + ":" + hex(product);
}

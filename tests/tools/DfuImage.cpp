// Firmware images with a DFU suffix.
#include "DfuImage.h"

#include <zlib.h>

namespace {
void little(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}
} // namespace

std::string DfuImage::make(size_t bytes, uint16_t vendor, uint16_t product) {
    std::string image;
    for (size_t i = 0; i < bytes; ++i)
        image.push_back(static_cast<char>(i * 7 % 256));
    little(image, 0xFFFF, 2); // any device release
    little(image, product, 2);
    little(image, vendor, 2);
    little(image, 0x0100, 2);
    image += "UFD";
    image.push_back(16);
    // CRC-32 without its final inversion, as dfu-util computes it.
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(image.data()), static_cast<uInt>(image.size()));
    little(image, ~static_cast<uint32_t>(crc), 4);
    return image;
}

std::string DfuImage::damaged(size_t bytes) {
    std::string image = make(bytes);
    image[bytes / 2] = static_cast<char>(image[bytes / 2] ^ 0x01);
    return image;
}

// Firmware images with a DFU suffix.
#include "DfuImage.h"

#include <zlib.h>

namespace {
// Appends the low bytes of value, least significant first: value 0x0100 with 2 bytes appends 0x00
// and then 0x01.
void little(std::string& out, uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
}
} // namespace

namespace {
std::string withSuffix(std::string image, uint16_t vendor, uint16_t product, uint16_t bcdDfu) {
    little(image, 0xFFFF, 2); // any device release
    little(image, product, 2);
    little(image, vendor, 2);
    little(image, bcdDfu, 2);
    // The suffix takes 2+2+2+2 bytes of ids, 3 signature bytes, 1 length byte and 4 CRC bytes,
    // which is the 16 pushed as its length.
    image += "UFD";
    image.push_back(16);
    // CRC-32 without its final inversion, as dfu-util computes it.
    const uLong crc = crc32(0L, reinterpret_cast<const Bytef*>(image.data()), static_cast<uInt>(image.size()));
    little(image, ~static_cast<uint32_t>(crc), 4);
    return image;
}
} // namespace

std::string DfuImage::content(size_t bytes) {
    std::string image;
    for (size_t i = 0; i < bytes; ++i)
        image.push_back(static_cast<char>(i * 7 % 256));
    return image;
}

std::string DfuImage::make(size_t bytes, uint16_t vendor, uint16_t product) {
    return withSuffix(content(bytes), vendor, product, 0x0100);
}

std::string DfuImage::dfuse(const std::string& content) {
    std::string element;
    little(element, 0, 4); // at 0x0
    little(element, static_cast<uint32_t>(content.size()), 4);
    element += content;
    std::string target = "Target";
    target.push_back('\0'); // alternate setting 0
    little(target, 1, 4);    // named
    std::string name = "Flash";
    name.resize(255, '\0');
    target += name;
    little(target, static_cast<uint32_t>(element.size()), 4);
    little(target, 1, 4); // one element
    target += element;
    std::string file = "DfuSe";
    file.push_back('\x01');
    // The prefix is 5 signature bytes, 1 version byte, 4 size bytes and 1 target count, 11 in all.
    // For 9000 content bytes the element is 9008 bytes and the target is 274 + 9008 = 9282, so the
    // size written is 9293.
    little(file, static_cast<uint32_t>(11 + target.size()), 4);
    file.push_back('\x01'); // one target
    return withSuffix(file + target, 0x7B4E, 0x0003, 0x011A);
}

std::string DfuImage::damaged(size_t bytes) {
    std::string image = make(bytes);
    // For any nonzero size the index bytes/2 falls inside the content, so the suffix and its CRC
    // stay as they were computed and no longer match: with 9000 bytes, byte 4500 goes from 12 to
    // 13.
    image[bytes / 2] = static_cast<char>(image[bytes / 2] ^ 0x01);
    return image;
}

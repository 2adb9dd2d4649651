// Firmware images for the dfu tests: content with the DFU suffix dfu-util checks, for the ids given,
// optionally damaged after the CRC was taken.
#pragma once

#include <cstdint>
#include <string>

namespace DfuImage {
// bytes of content, then the 16-byte suffix for vendor:product.
std::string make(size_t bytes, uint16_t vendor = 0x7B4E, uint16_t product = 0x0003);
// The same with one content byte changed after the CRC was computed.
std::string damaged(size_t bytes);
// bytes of content in a DfuSe-format file (one element at 0x0, for alternate setting 0) with its suffix:
// what dfu-util takes for a DfuSe device at the library's command line, which gives no address.
std::string dfuse(const std::string& content);
// bytes of content as make() lays them out.
std::string content(size_t bytes);
} // namespace DfuImage

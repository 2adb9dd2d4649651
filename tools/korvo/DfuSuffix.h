// The suffix that dfu-util appends to a firmware image and checks before it writes one: the device
// the image is for, the "UFD" signature, the suffix length and a CRC over everything before it.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

class DfuSuffix {
public:
    static constexpr uint16_t kAnyId = 0xFFFF;

    uint16_t vendor = kAnyId;
    uint16_t product = kAnyId;

    // The suffix of the file at path, or nullopt with the reason in why (a file that cannot be read
    // is reported the same way).
    static std::optional<DfuSuffix> read(const std::string& path, std::string& why);
    // Whether the image may go into a device with these ids ("7b4e", "0003" as dfu-util lists them).
    bool fits(const std::string& deviceVendor, const std::string& deviceProduct) const;
    // "7b4e:0003", with "any" for a wildcard id.
    std::string ids() const;
};

// Where a USB device sits: its bus and the port numbers from the root hub down.
#pragma once

#include <libusb.h>

#include <array>
#include <cstdint>
#include <string>
#include <tuple>

struct KorvoUsbPlace {
    // libusb reports at most 7 port numbers, the depth USB allows.
    static constexpr int kMaxDepth = 7;

    uint8_t bus = 0;
    uint8_t depth = 0;
    std::array<uint8_t, kMaxDepth> ports = {};

    // Read from libusb; a device whose path cannot be read counts as on its port number alone.
    static KorvoUsbPlace of(libusb_device* device);
    // The port of the hub the device is plugged into (what libusb_get_port_number says).
    uint8_t port() const { return depth > 0 ? ports[depth - 1] : 0; }
    // "<bus>-<port>[.<port>...]", as Linux names it.
    std::string text() const;

    bool operator<(const KorvoUsbPlace& other) const {
        return std::tie(bus, depth, ports) < std::tie(other.bus, other.depth, other.ports);
    }
    bool operator==(const KorvoUsbPlace& other) const {
        return std::tie(bus, depth, ports) == std::tie(other.bus, other.depth, other.ports);
    }
};

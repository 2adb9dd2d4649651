// Reading and writing where a USB device sits.
#include "usb/KorvoUsbPlace.h"

KorvoUsbPlace KorvoUsbPlace::of(libusb_device* device) {
    KorvoUsbPlace place;
    place.bus = libusb_get_bus_number(device);
    // libusb_get_port_numbers returns how many ports it wrote, or a negative error when the path
    // does not fit in kMaxDepth; zero or below falls back to the hub port alone, at depth 1.
    const int depth = libusb_get_port_numbers(device, place.ports.data(), kMaxDepth);
    if (depth > 0) {
        place.depth = static_cast<uint8_t>(depth);
    } else {
        place.ports[0] = libusb_get_port_number(device);
        place.depth = 1;
    }
    return place;
}

std::string KorvoUsbPlace::text() const {
    // Ports are joined with dots after the bus, so bus 1 with ports {2, 4} gives "1-2.4".
    std::string out = std::to_string(bus) + "-";
    for (int i = 0; i < depth; ++i)
        out += (i ? "." : "") + std::to_string(ports[static_cast<size_t>(i)]);
    return out;
}

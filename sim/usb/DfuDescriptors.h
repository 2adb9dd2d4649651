// What a printer in firmware-update mode shows on the bus: a DfuSe (DFU 1.1a) interface with one
// alternate setting whose name is the flash's memory layout, and the DFU functional descriptor.
#pragma once

#include <cstdint>
#include <string>

struct libusb_config_descriptor;

namespace korvosim::dfu {

constexpr uint8_t kLayoutIndex = 4; // string descriptor naming the alternate setting
constexpr uint16_t kTransferSize = 2048;
constexpr uint16_t kVersion = 0x011A; // DfuSe
constexpr uint8_t kFunctionalType = 0x21;
constexpr uint8_t kFunctionalSize = 9;

// "@Flash/0x00000000/0512*0002Kg": one writable, erasable, readable segment of 1 MiB from 0x0, where
// the program's command line writes. KORVO_SIM_DFU_LAYOUT replaces it (to show a device dfu-util
// refuses, one whose flash starts elsewhere).
std::string memoryLayout();

// The first segment of the layout: where images go and how much fits.
struct Segment {
    uint32_t start = 0;
    uint32_t size = 0;
    uint32_t pageSize = 0;
};
Segment flashSegment();

// Configuration descriptor of the update-mode device, released by libusb_free_config_descriptor.
libusb_config_descriptor* newConfigDescriptor();
// The same as the device sends it (configuration, interface, functional descriptor).
std::basic_string<uint8_t> configurationBytes();

} // namespace korvosim::dfu

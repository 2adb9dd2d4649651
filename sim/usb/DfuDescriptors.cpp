// Descriptors of the printer in firmware-update mode.
#include "usb/DfuDescriptors.h"

#include <libusb.h>

#include <cstdlib>
#include <cstring>
#include <new>

namespace korvosim::dfu {

namespace {
// Used when KORVO_SIM_DFU_LAYOUT is unset or empty. flashSegment reads it as 512 pages of 2 KiB
// starting at address 0, which is 1 MiB in all.
constexpr char kDefaultLayout[] = "@Flash/0x00000000/0512*0002Kg";

// bitCanDnload, bitCanUpload, bitWillDetach; not manifestation tolerant: the printer restarts at leave.
constexpr uint8_t kAttributes = 0x0B;
// Goes into the functional descriptor's detach-timeout field, low byte first.
constexpr uint16_t kDetachTimeout = 255;

// In one block so libusb_free_config_descriptor (std::free) releases it whole, like the bus's other
// configuration.
struct Blob {
    libusb_config_descriptor config; // first: the pointer handed out is the blob's
    libusb_interface interface;
    libusb_interface_descriptor altsetting;
    // The functional descriptor's raw bytes. The alternate setting points at them as its extra
    // data, so they live and die with the configuration block.
    unsigned char functional[kFunctionalSize];
};

// Nine bytes: length, type and attributes, then the detach timeout, the transfer size and the DFU
// version as 16-bit little-endian words. For example, kTransferSize 2048 becomes 0x00, 0x08 and
// kVersion 0x011A becomes 0x1A, 0x01.
void functionalDescriptor(unsigned char* out) {
    const unsigned char bytes[kFunctionalSize] = {kFunctionalSize,       kFunctionalType,     kAttributes,
                                                  kDetachTimeout & 0xff, kDetachTimeout >> 8, kTransferSize & 0xff,
                                                  kTransferSize >> 8,    kVersion & 0xff,     kVersion >> 8};
    std::memcpy(out, bytes, sizeof bytes);
}
} // namespace

std::string memoryLayout() {
    const char* layout = std::getenv("KORVO_SIM_DFU_LAYOUT");
    // An unset variable and an empty one both fall back to the default layout.
    return layout && *layout ? layout : kDefaultLayout;
}

// "@name/0xSTART/COUNT*SIZE<unit><type>[,...]": only the first run of the first segment matters here.
Segment flashSegment() {
    const std::string layout = memoryLayout();
    Segment segment;
    // Text before the first slash is the segment's name. Without a slash, every field of the
    // segment stays zero.
    const size_t slash = layout.find('/');
    if (slash == std::string::npos)
        return segment;
    char* end = nullptr;
    const char* text = layout.c_str() + slash + 1;
    // Base 0 takes the 0x prefix as hexadecimal.
    segment.start = static_cast<uint32_t>(std::strtoul(text, &end, 0));
    if (*end != '/')
        return segment;
    // Base 10, so the zero-padded 0512 reads as 512 rather than as octal.
    const unsigned long count = std::strtoul(end + 1, &end, 10);
    if (*end != '*')
        return segment;
    // With the default layout, size reads 2 and end lands on K, so the page becomes 2048 bytes and
    // segment.size is 512 × 2048 = 1048576. Only K and M count as units; the type letters after
    // them are not read.
    unsigned long size = std::strtoul(end + 1, &end, 10);
    if (*end == 'K')
        size *= 1024;
    else if (*end == 'M')
        size *= 1024 * 1024;
    segment.pageSize = static_cast<uint32_t>(size);
    segment.size = static_cast<uint32_t>(count * size);
    return segment;
}

libusb_config_descriptor* newConfigDescriptor() {
    // calloc zeroes every field not set below: interface number, alternate setting, endpoint count
    // and pointer, and configuration string. It pairs with the std::free in
    // libusb_free_config_descriptor.
    void* memory = std::calloc(1, sizeof(Blob));
    if (!memory)
        throw std::bad_alloc();
    auto* blob = static_cast<Blob*>(memory);
    functionalDescriptor(blob->functional);
    libusb_interface_descriptor& alt = blob->altsetting;
    alt.bLength = LIBUSB_DT_INTERFACE_SIZE;
    alt.bDescriptorType = LIBUSB_DT_INTERFACE;
    alt.bInterfaceClass = LIBUSB_CLASS_APPLICATION;
    alt.bInterfaceSubClass = 0x01; // device firmware upgrade
    alt.bInterfaceProtocol = 0x02; // DFU mode
    alt.iInterface = kLayoutIndex;
    alt.extra = blob->functional;
    alt.extra_length = kFunctionalSize;
    blob->interface.altsetting = &blob->altsetting;
    blob->interface.num_altsetting = 1;
    libusb_config_descriptor& config = blob->config;
    config.bLength = LIBUSB_DT_CONFIG_SIZE;
    config.bDescriptorType = LIBUSB_DT_CONFIG;
    // 9 + 9 + 9 = 27 bytes, exactly what configurationBytes emits.
    config.wTotalLength = LIBUSB_DT_CONFIG_SIZE + LIBUSB_DT_INTERFACE_SIZE + kFunctionalSize;
    config.bNumInterfaces = 1;
    config.bConfigurationValue = 1;
    config.bmAttributes = 0x80;
    config.MaxPower = 50;
    config.interface = &blob->interface;
    return &blob->config;
}

// Builds a fresh descriptor, flattens it field by field in wire order (wTotalLength low byte
// first), then releases it with std::free to match its calloc.
std::basic_string<uint8_t> configurationBytes() {
    libusb_config_descriptor* config = newConfigDescriptor();
    std::basic_string<uint8_t> out = {config->bLength,
                                      config->bDescriptorType,
                                      static_cast<uint8_t>(config->wTotalLength & 0xff),
                                      static_cast<uint8_t>(config->wTotalLength >> 8),
                                      config->bNumInterfaces,
                                      config->bConfigurationValue,
                                      config->iConfiguration,
                                      config->bmAttributes,
                                      config->MaxPower};
    const libusb_interface_descriptor& alt = config->interface->altsetting[0];
    out +=
        {alt.bLength,         alt.bDescriptorType,    alt.bInterfaceNumber,   alt.bAlternateSetting, alt.bNumEndpoints,
         alt.bInterfaceClass, alt.bInterfaceSubClass, alt.bInterfaceProtocol, alt.iInterface};
    out.append(alt.extra, static_cast<size_t>(alt.extra_length));
    std::free(config);
    return out;
}

} // namespace korvosim::dfu

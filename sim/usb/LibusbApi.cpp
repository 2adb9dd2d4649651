// The libusb-1.0 C functions, defined over the simulated bus.
// Linked ahead of the real library (or preloaded), they take the place of its functions for the whole
// process. Functions a printer host has no use for still exist, reporting "not supported", so that no
// call can fall through to the real library with one of our objects.
#include "usb/DfuDescriptors.h"
#include "usb/SimBusImpl.h"

#include <libusb.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <string>

using korvosim::SimBusAccess;

namespace {

// String descriptor indices named by the device descriptor and resolved by stringDescriptor; index
// 4, the memory layout, exists only in update mode.
constexpr uint8_t kManufacturerIndex = 1;
constexpr uint8_t kProductIndex = 2;
constexpr uint8_t kSerialIndex = 3;
// Packet size of every printer endpoint, used both in the configuration descriptor and by
// libusb_get_max_packet_size.
constexpr uint16_t kMaxPacket = 64;
// Bit 7 marks an IN endpoint. 0x02/0x81 carry firmware commands and 0x04/0x83 the job channel, and
// this order fixes the order of the endpoint descriptors.
constexpr uint8_t kEndpoints[] = {0x02, 0x04, 0x81, 0x83};

// The one process-wide simulated bus that the exported functions forward to.
SimBusAccess::Bus& bus() {
    return SimBusAccess::bus();
}

// A hub differs from a printer only by this vendor and product pair; it changes the device class,
// the serial string and the configuration.
bool isHub(uint16_t vendor, uint16_t product) {
    return vendor == korvosim::kHubVendor && product == korvosim::kHubProduct;
}

// Text of a string descriptor, or false if the device has no such string.
bool stringDescriptor(uint8_t index, uint8_t port, uint16_t vendor, uint16_t product, std::string* text) {
    // The hub has no serial, matching fillDeviceDescriptor's iSerialNumber of 0. A printer's
    // serial is "SIM" plus its port, e.g. "SIM7" on port 7.
    const bool hub = isHub(vendor, product);
    switch (index) {
    case kManufacturerIndex:
        *text = "korvosim";
        return true;
    case kProductIndex:
        *text = hub                                ? "Simulated hub"
                : product == korvosim::kDfuProduct ? "Simulated printer (update mode)"
                                                   : "Simulated printer";
        return true;
    case kSerialIndex:
        if (hub)
            return false;
        *text = "SIM" + std::to_string(port);
        return true;
    case korvosim::dfu::kLayoutIndex:
        if (product != korvosim::kDfuProduct)
            return false;
        *text = korvosim::dfu::memoryLayout();
        return true;
    default:
        return false;
    }
}

void fillDeviceDescriptor(libusb_device_descriptor* desc, uint16_t vendor, uint16_t product) {
    // Zeroing leaves class, subclass and protocol at 0 for printers, so their interface declares
    // the class.
    std::memset(desc, 0, sizeof *desc);
    desc->bLength = LIBUSB_DT_DEVICE_SIZE;
    desc->bDescriptorType = LIBUSB_DT_DEVICE;
    desc->bcdUSB = 0x0200;
    desc->bMaxPacketSize0 = 64;
    desc->idVendor = vendor;
    desc->idProduct = product;
    desc->bcdDevice = 0x0100;
    desc->iManufacturer = kManufacturerIndex;
    desc->iProduct = kProductIndex;
    desc->iSerialNumber = kSerialIndex;
    desc->bNumConfigurations = 1;
    // A hub takes the hub class and has no serial string, so index 0 tells hosts not to ask for
    // one.
    if (isHub(vendor, product)) {
        desc->bDeviceClass = LIBUSB_CLASS_HUB;
        desc->iSerialNumber = 0;
    }
}

// One vendor-specific interface with the two bulk OUT and two bulk IN endpoints (a hub: one hub-class
// interface with its status-change endpoint), in one allocation so libusb_free_config_descriptor can
// release it whole (std::free, as for the update-mode device's).
struct ConfigBlob {
    libusb_config_descriptor config; // first: the pointer handed out is the blob's
    libusb_interface interface;
    libusb_interface_descriptor altsetting;
    // Sized for a printer's four endpoints; a hub fills only the first.
    libusb_endpoint_descriptor endpoints[sizeof kEndpoints];
};

// An update-mode printer gets the DFU layout instead. Allocation failure returns nullptr, which
// libusb_get_active_config_descriptor turns into LIBUSB_ERROR_NO_MEM.
libusb_config_descriptor* newConfigDescriptor(uint16_t vendor, uint16_t product) {
    const bool hub = isHub(vendor, product);
    if (!hub && product == korvosim::kDfuProduct)
        return korvosim::dfu::newConfigDescriptor();
    void* memory = std::calloc(1, sizeof(ConfigBlob));
    if (!memory)
        return nullptr;
    auto* blob = static_cast<ConfigBlob*>(memory);
    const uint8_t endpoints = hub ? 1 : sizeof kEndpoints;
    for (size_t i = 0; i < endpoints; ++i) {
        libusb_endpoint_descriptor& ep = blob->endpoints[i];
        ep.bLength = LIBUSB_DT_ENDPOINT_SIZE;
        ep.bDescriptorType = LIBUSB_DT_ENDPOINT;
        // The hub's single status-change endpoint: interrupt IN 0x81 with 1-byte packets and the
        // longest polling interval.
        ep.bEndpointAddress = hub ? 0x81 : kEndpoints[i];
        ep.bmAttributes = hub ? LIBUSB_TRANSFER_TYPE_INTERRUPT : LIBUSB_TRANSFER_TYPE_BULK;
        ep.wMaxPacketSize = hub ? 1 : kMaxPacket;
        ep.bInterval = hub ? 255 : 0;
    }
    libusb_interface_descriptor& alt = blob->altsetting;
    alt.bLength = LIBUSB_DT_INTERFACE_SIZE;
    alt.bDescriptorType = LIBUSB_DT_INTERFACE;
    alt.bNumEndpoints = endpoints;
    alt.bInterfaceClass = hub ? LIBUSB_CLASS_HUB : LIBUSB_CLASS_VENDOR_SPEC;
    alt.endpoint = blob->endpoints;
    blob->interface.altsetting = &blob->altsetting;
    blob->interface.num_altsetting = 1;
    libusb_config_descriptor& config = blob->config;
    config.bLength = LIBUSB_DT_CONFIG_SIZE;
    config.bDescriptorType = LIBUSB_DT_CONFIG;
    // With 9-byte configuration and interface descriptors and 7-byte endpoints, a printer's total
    // is 9 + 9 + 4 × 7 = 46 and a hub's 9 + 9 + 7 = 25.
    config.wTotalLength = LIBUSB_DT_CONFIG_SIZE + LIBUSB_DT_INTERFACE_SIZE + LIBUSB_DT_ENDPOINT_SIZE * endpoints;
    config.bNumInterfaces = 1;
    config.bConfigurationValue = 1;
    config.bmAttributes = 0x80;
    config.MaxPower = 50;
    config.interface = &blob->interface;
    return &blob->config;
}

using Reply = std::basic_string<uint8_t>;

// Little-endian, as USB sends words: 0x0200 becomes 0x00, 0x02.
void appendWord(Reply& reply, uint16_t value) {
    reply += {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8)};
}

// The configuration as the device sends it: configuration, interface and endpoint descriptors in a row.
Reply configurationBytes(uint16_t vendor, uint16_t product) {
    if (!isHub(vendor, product) && product == korvosim::kDfuProduct)
        return korvosim::dfu::configurationBytes();
    libusb_config_descriptor* config = newConfigDescriptor(vendor, product);
    Reply reply = {config->bLength, config->bDescriptorType};
    appendWord(reply, config->wTotalLength);
    reply += {config->bNumInterfaces, config->bConfigurationValue, config->iConfiguration, config->bmAttributes,
              config->MaxPower};
    const libusb_interface_descriptor& alt = config->interface->altsetting[0];
    reply +=
        {alt.bLength,         alt.bDescriptorType,    alt.bInterfaceNumber,   alt.bAlternateSetting, alt.bNumEndpoints,
         alt.bInterfaceClass, alt.bInterfaceSubClass, alt.bInterfaceProtocol, alt.iInterface};
    for (int i = 0; i < alt.bNumEndpoints; ++i) {
        const libusb_endpoint_descriptor& ep = alt.endpoint[i];
        reply += {ep.bLength, ep.bDescriptorType, ep.bEndpointAddress, ep.bmAttributes};
        appendWord(reply, ep.wMaxPacketSize);
        reply += ep.bInterval;
    }
    // Releases the calloc block with the std::free in this file's libusb_free_config_descriptor.
    libusb_free_config_descriptor(config);
    return reply;
}

// GET_DESCRIPTOR: device, configuration and string descriptors. A full-speed device has no device
// qualifier or other-speed configuration, nor a debug or BOS descriptor: those stall.
int getDescriptor(uint16_t wValue, uint8_t port, uint16_t vendor, uint16_t product, Reply* reply) {
    // The high byte is the descriptor type and the low byte the index; for example, 0x0302 asks
    // for string 2, the product name.
    const uint8_t type = static_cast<uint8_t>(wValue >> 8);
    const uint8_t index = static_cast<uint8_t>(wValue & 0xff);
    if (type == LIBUSB_DT_DEVICE && index == 0) {
        libusb_device_descriptor d;
        fillDeviceDescriptor(&d, vendor, product);
        *reply = {d.bLength, d.bDescriptorType};
        appendWord(*reply, d.bcdUSB);
        *reply += {d.bDeviceClass, d.bDeviceSubClass, d.bDeviceProtocol, d.bMaxPacketSize0};
        appendWord(*reply, d.idVendor);
        appendWord(*reply, d.idProduct);
        appendWord(*reply, d.bcdDevice);
        *reply += {d.iManufacturer, d.iProduct, d.iSerialNumber, d.bNumConfigurations};
        return LIBUSB_SUCCESS;
    }
    if (type == LIBUSB_DT_CONFIG && index == 0) {
        *reply = configurationBytes(vendor, product);
        return LIBUSB_SUCCESS;
    }
    if (type == LIBUSB_DT_STRING && index == 0) {
        *reply = {4, LIBUSB_DT_STRING, 0x09, 0x04}; // US English only
        return LIBUSB_SUCCESS;
    }
    std::string text;
    // Any other type, or a string the device lacks, stalls with LIBUSB_ERROR_PIPE.
    if (type != LIBUSB_DT_STRING || !stringDescriptor(index, port, vendor, product, &text))
        return LIBUSB_ERROR_PIPE;
    *reply = {static_cast<uint8_t>(2 + 2 * text.size()), LIBUSB_DT_STRING};
    for (char c : text)
        *reply += {static_cast<uint8_t>(c), 0};
    return LIBUSB_SUCCESS;
}

// The standard requests of a full-speed device in its configured state with one interface; the device
// stalls every other request (class and vendor requests included: the printer has none).
int standardRequest(libusb_device_handle* handle, uint8_t requestType, uint8_t bRequest, uint16_t wValue,
                    uint16_t wIndex, unsigned char* data, uint16_t wLength) {
    uint8_t port = 0;
    uint16_t vendor = 0, product = 0;
    bool removed = false;
    // An unknown handle is a parameter error; a handle whose device was unplugged reports
    // NO_DEVICE.
    if (!bus().handleIdentity(handle, &port, &vendor, &product, &removed))
        return LIBUSB_ERROR_INVALID_PARAM;
    if (removed)
        return LIBUSB_ERROR_NO_DEVICE;
    // A data stage needs a buffer.
    if (wLength > 0 && !data)
        return LIBUSB_ERROR_INVALID_PARAM;
    constexpr uint8_t kTypeBits = 0x60; // standard, class, vendor or reserved
    // Class and vendor requests go to the device's own onControl. With no device behaviour to
    // answer, they stall.
    if ((requestType & kTypeBits) != LIBUSB_REQUEST_TYPE_STANDARD) {
        // The device's own requests (a printer in update mode has the DFU class requests).
        const std::shared_ptr<korvosim::SimDevice> device = bus().behaviourOf(handle);
        return device ? device->onControl(requestType, bRequest, wValue, wIndex, data, wLength) : LIBUSB_ERROR_PIPE;
    }
    const bool in = (requestType & LIBUSB_ENDPOINT_IN) != 0;
    const uint8_t recipient = requestType & 0x1f;
    // Endpoint 0 counts in either direction (0x00 or 0x80); any other wIndex must be one of the
    // four listed addresses exactly.
    const bool knownEndpoint =
        (wIndex & 0x7f) == 0 || std::find(std::begin(kEndpoints), std::end(kEndpoints), wIndex) != std::end(kEndpoints);
    // Device and interface recipients accept only index 0, because there is one interface.
    // Endpoint recipients need a known endpoint whose number fits in the low byte.
    auto addressed = [&] {
        switch (recipient) {
        case LIBUSB_RECIPIENT_DEVICE:
            return wIndex == 0;
        case LIBUSB_RECIPIENT_INTERFACE:
            return wIndex == 0;
        case LIBUSB_RECIPIENT_ENDPOINT:
            return wIndex <= 0xff && knownEndpoint;
        default:
            return false;
        }
    };

    Reply reply;
    int result = LIBUSB_ERROR_PIPE;
    // IN requests carry a reply. OUT requests are accepted only without a data stage, so an OUT
    // request with data stalls.
    if (in) {
        switch (bRequest) {
        case LIBUSB_REQUEST_GET_STATUS:
            // Bus-powered, no remote wake-up, no halted endpoint.
            if (wValue == 0 && wLength == 2 && addressed()) {
                reply = {0, 0};
                result = LIBUSB_SUCCESS;
            }
            break;
        case LIBUSB_REQUEST_GET_DESCRIPTOR:
            // Descriptors are served only to the device recipient. getDescriptor sets result
            // itself, stalls included.
            if (recipient == LIBUSB_RECIPIENT_DEVICE)
                result = getDescriptor(wValue, port, vendor, product, &reply);
            break;
        case LIBUSB_REQUEST_GET_CONFIGURATION:
            if (recipient == LIBUSB_RECIPIENT_DEVICE && wValue == 0 && wIndex == 0 && wLength == 1) {
                reply = {1};
                result = LIBUSB_SUCCESS;
            }
            break;
        case LIBUSB_REQUEST_GET_INTERFACE:
            if (recipient == LIBUSB_RECIPIENT_INTERFACE && wValue == 0 && wIndex == 0 && wLength == 1) {
                reply = {0};
                result = LIBUSB_SUCCESS;
            }
            break;
        default:
            break;
        }
    } else if (wLength == 0) {
        switch (bRequest) {
        case LIBUSB_REQUEST_SET_CONFIGURATION:
            // Configuration 0 and 1 are both accepted, yet nothing changes: GET_CONFIGURATION
            // keeps answering 1.
            if (recipient == LIBUSB_RECIPIENT_DEVICE && wIndex == 0 && (wValue == 0 || wValue == 1))
                result = LIBUSB_SUCCESS;
            break;
        case LIBUSB_REQUEST_SET_INTERFACE:
            if (recipient == LIBUSB_RECIPIENT_INTERFACE && wIndex == 0 && wValue == 0)
                result = LIBUSB_SUCCESS;
            break;
        case LIBUSB_REQUEST_CLEAR_FEATURE: // ENDPOINT_HALT, the one feature this device has
            if (recipient == LIBUSB_RECIPIENT_ENDPOINT && wValue == 0 && addressed())
                result = LIBUSB_SUCCESS;
            break;
        default:
            break;
        }
    }
    if (result != LIBUSB_SUCCESS)
        return result;
    // The reply is cut to wLength and the byte count returned, as libusb_control_transfer does.
    // For example, asking for the 18-byte device descriptor with wLength 8 copies and returns 8.
    const size_t n = std::min<size_t>(reply.size(), wLength);
    if (n > 0)
        std::memcpy(data, reply.data(), n);
    return static_cast<int>(n);
}

// libusb on Linux leaves the system's error in errno when a transfer fails, and programs report it
// from there (a stall, for one, is EPIPE).
int withErrno(int result) {
    // Success and byte counts leave errno untouched. A negative code not listed below still sets
    // EIO.
    switch (result) {
    case LIBUSB_ERROR_IO:
        errno = EIO;
        break;
    case LIBUSB_ERROR_INVALID_PARAM:
        errno = EINVAL;
        break;
    case LIBUSB_ERROR_ACCESS:
        errno = EACCES;
        break;
    case LIBUSB_ERROR_NO_DEVICE:
        errno = ENODEV;
        break;
    case LIBUSB_ERROR_NOT_FOUND:
        errno = ENOENT;
        break;
    case LIBUSB_ERROR_BUSY:
        errno = EBUSY;
        break;
    case LIBUSB_ERROR_TIMEOUT:
        errno = ETIMEDOUT;
        break;
    case LIBUSB_ERROR_OVERFLOW:
        errno = EOVERFLOW;
        break;
    case LIBUSB_ERROR_PIPE:
        errno = EPIPE;
        break;
    case LIBUSB_ERROR_INTERRUPTED:
        errno = EINTR;
        break;
    case LIBUSB_ERROR_NO_MEM:
        errno = ENOMEM;
        break;
    case LIBUSB_ERROR_NOT_SUPPORTED:
        errno = ENOSYS;
        break;
    default:
        if (result < 0)
            errno = EIO;
        break;
    }
    return result;
}

int handleEventsFor(libusb_context* ctx, std::chrono::seconds timeout, int* completed) {
    // Whole seconds only; the microsecond part is zero.
    timeval tv{static_cast<time_t>(timeout.count()), 0};
    return bus().handleEvents(ctx, &tv, completed);
}

} // namespace

extern "C" {

// --- library ---------------------------------------------------------------------------------------------

int LIBUSB_CALL libusb_init(libusb_context** ctx) {
    return bus().init(ctx);
}

void LIBUSB_CALL libusb_exit(libusb_context* ctx) {
    bus().exit(ctx);
}

// Logging is accepted and ignored, so nothing is ever logged.
void LIBUSB_CALL libusb_set_debug(libusb_context*, int) {}

void LIBUSB_CALL libusb_set_log_cb(libusb_context*, libusb_log_cb, int) {}

// Every option is accepted and has no effect.
int LIBUSB_CALL libusb_set_option(libusb_context*, enum libusb_option, ...) {
    return LIBUSB_SUCCESS;
}

const struct libusb_version* LIBUSB_CALL libusb_get_version(void) {
    // Hosts that check the version see 1.0.26, with the describe text naming the simulated bus.
    static const libusb_version version = {1, 0, 26, 0, "", "korvosim simulated bus"};
    return &version;
}

// Hotplug is offered only when the bus says so. Apart from the capability query itself, every
// other capability reads as absent.
int LIBUSB_CALL libusb_has_capability(uint32_t capability) {
    if (capability == LIBUSB_CAP_HAS_HOTPLUG)
        return bus().hotplugOffered() ? 1 : 0;
    return capability == LIBUSB_CAP_HAS_CAPABILITY ? 1 : 0;
}

int LIBUSB_CALL libusb_setlocale(const char*) {
    return LIBUSB_SUCCESS;
}

const char* LIBUSB_CALL libusb_error_name(int code) {
    // LIBUSB_SUCCESS and LIBUSB_TRANSFER_COMPLETED are both 0, hence the joint name. Transfer
    // statuses are positive and error codes negative, so one switch holds both.
    switch (code) {
    case LIBUSB_SUCCESS:
        return "LIBUSB_SUCCESS / LIBUSB_TRANSFER_COMPLETED";
    case LIBUSB_ERROR_IO:
        return "LIBUSB_ERROR_IO";
    case LIBUSB_ERROR_INVALID_PARAM:
        return "LIBUSB_ERROR_INVALID_PARAM";
    case LIBUSB_ERROR_ACCESS:
        return "LIBUSB_ERROR_ACCESS";
    case LIBUSB_ERROR_NO_DEVICE:
        return "LIBUSB_ERROR_NO_DEVICE";
    case LIBUSB_ERROR_NOT_FOUND:
        return "LIBUSB_ERROR_NOT_FOUND";
    case LIBUSB_ERROR_BUSY:
        return "LIBUSB_ERROR_BUSY";
    case LIBUSB_ERROR_TIMEOUT:
        return "LIBUSB_ERROR_TIMEOUT";
    case LIBUSB_ERROR_OVERFLOW:
        return "LIBUSB_ERROR_OVERFLOW";
    case LIBUSB_ERROR_PIPE:
        return "LIBUSB_ERROR_PIPE";
    case LIBUSB_ERROR_INTERRUPTED:
        return "LIBUSB_ERROR_INTERRUPTED";
    case LIBUSB_ERROR_NO_MEM:
        return "LIBUSB_ERROR_NO_MEM";
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return "LIBUSB_ERROR_NOT_SUPPORTED";
    case LIBUSB_ERROR_OTHER:
        return "LIBUSB_ERROR_OTHER";
    case LIBUSB_TRANSFER_ERROR:
        return "LIBUSB_TRANSFER_ERROR";
    case LIBUSB_TRANSFER_TIMED_OUT:
        return "LIBUSB_TRANSFER_TIMED_OUT";
    case LIBUSB_TRANSFER_CANCELLED:
        return "LIBUSB_TRANSFER_CANCELLED";
    case LIBUSB_TRANSFER_STALL:
        return "LIBUSB_TRANSFER_STALL";
    case LIBUSB_TRANSFER_NO_DEVICE:
        return "LIBUSB_TRANSFER_NO_DEVICE";
    case LIBUSB_TRANSFER_OVERFLOW:
        return "LIBUSB_TRANSFER_OVERFLOW";
    default:
        return "**UNKNOWN**";
    }
}

const char* LIBUSB_CALL libusb_strerror(int code) {
    // Covers only the error codes, so positive transfer statuses fall through to "Unknown error".
    switch (code) {
    case LIBUSB_SUCCESS:
        return "Success";
    case LIBUSB_ERROR_IO:
        return "Input/output error";
    case LIBUSB_ERROR_INVALID_PARAM:
        return "Invalid parameter";
    case LIBUSB_ERROR_ACCESS:
        return "Access denied (insufficient permissions)";
    case LIBUSB_ERROR_NO_DEVICE:
        return "No such device (it may have been disconnected)";
    case LIBUSB_ERROR_NOT_FOUND:
        return "Entity not found";
    case LIBUSB_ERROR_BUSY:
        return "Resource busy";
    case LIBUSB_ERROR_TIMEOUT:
        return "Operation timed out";
    case LIBUSB_ERROR_OVERFLOW:
        return "Overflow";
    case LIBUSB_ERROR_PIPE:
        return "Pipe error";
    case LIBUSB_ERROR_INTERRUPTED:
        return "System call interrupted (perhaps due to signal)";
    case LIBUSB_ERROR_NO_MEM:
        return "Insufficient memory";
    case LIBUSB_ERROR_NOT_SUPPORTED:
        return "Operation not supported or unimplemented on this platform";
    case LIBUSB_ERROR_OTHER:
        return "Other error";
    default:
        return "Unknown error";
    }
}

// --- devices ---------------------------------------------------------------------------------------------

ssize_t LIBUSB_CALL libusb_get_device_list(libusb_context* ctx, libusb_device*** list) {
    return bus().getDeviceList(ctx, list);
}

void LIBUSB_CALL libusb_free_device_list(libusb_device** list, int unref_devices) {
    bus().freeDeviceList(list, unref_devices != 0);
}

libusb_device* LIBUSB_CALL libusb_ref_device(libusb_device* dev) {
    return bus().refDevice(dev);
}

void LIBUSB_CALL libusb_unref_device(libusb_device* dev) {
    bus().unrefDevice(dev);
}

int LIBUSB_CALL libusb_get_device_descriptor(libusb_device* dev, struct libusb_device_descriptor* desc) {
    uint16_t vendor = 0, product = 0;
    if (!desc || !bus().identity(dev, nullptr, nullptr, &vendor, &product))
        return LIBUSB_ERROR_INVALID_PARAM;
    // Computed afresh from the identity the bus holds. A device the bus does not know gives
    // INVALID_PARAM.
    fillDeviceDescriptor(desc, vendor, product);
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_get_active_config_descriptor(libusb_device* dev, struct libusb_config_descriptor** config) {
    uint16_t vendor = 0, product = 0;
    if (!config || !bus().identity(dev, nullptr, nullptr, &vendor, &product))
        return LIBUSB_ERROR_INVALID_PARAM;
    *config = newConfigDescriptor(vendor, product);
    return *config ? LIBUSB_SUCCESS : LIBUSB_ERROR_NO_MEM;
}

int LIBUSB_CALL libusb_get_config_descriptor(libusb_device* dev, uint8_t config_index,
                                             struct libusb_config_descriptor** config) {
    // There is one configuration only: index 0, value 1.
    if (config_index != 0)
        return LIBUSB_ERROR_NOT_FOUND;
    return libusb_get_active_config_descriptor(dev, config);
}

int LIBUSB_CALL libusb_get_config_descriptor_by_value(libusb_device* dev, uint8_t bConfigurationValue,
                                                      struct libusb_config_descriptor** config) {
    if (bConfigurationValue != 1)
        return LIBUSB_ERROR_NOT_FOUND;
    return libusb_get_active_config_descriptor(dev, config);
}

void LIBUSB_CALL libusb_free_config_descriptor(struct libusb_config_descriptor* config) {
    // Every configuration descriptor handed out, the update-mode one included, is one calloc
    // block, so a single free releases it whole.
    std::free(config);
}

int LIBUSB_CALL libusb_get_bos_descriptor(libusb_device_handle* dev_handle, struct libusb_bos_descriptor**) {
    const int state = bus().checkHandle(dev_handle);
    // Checks the handle first, so a bad or removed handle reports its own error rather than the
    // stall.
    return state != LIBUSB_SUCCESS ? state : LIBUSB_ERROR_PIPE; // a USB 2.0 device has none
}

void LIBUSB_CALL libusb_free_bos_descriptor(struct libusb_bos_descriptor*) {}

uint8_t LIBUSB_CALL libusb_get_bus_number(libusb_device* dev) {
    korvosim::SimPort at;
    // 0 for a device the bus cannot place.
    return bus().place(dev, &at) ? at.bus : 0;
}

// The last port of the device's path: the port of the hub it is plugged into.
uint8_t LIBUSB_CALL libusb_get_port_number(libusb_device* dev) {
    korvosim::SimPort at;
    return bus().place(dev, &at) ? at.ports.back() : 0;
}

// As libusb: the ports from the root hub down; a buffer too short for them is an overflow, a length
// below 1 an invalid parameter.
int LIBUSB_CALL libusb_get_port_numbers(libusb_device* dev, uint8_t* port_numbers, int port_numbers_len) {
    // For example, a device behind a hub on port 2, itself on port 3, has ports {2, 3}. A buffer
    // of length 1 then gives OVERFLOW, and a buffer of length 2 receives both and returns 2.
    korvosim::SimPort at;
    if (!port_numbers || port_numbers_len <= 0 || !bus().place(dev, &at))
        return LIBUSB_ERROR_INVALID_PARAM;
    if (at.ports.size() > static_cast<size_t>(port_numbers_len))
        return LIBUSB_ERROR_OVERFLOW;
    std::copy(at.ports.begin(), at.ports.end(), port_numbers);
    return static_cast<int>(at.ports.size());
}

int LIBUSB_CALL libusb_get_port_path(libusb_context*, libusb_device* dev, uint8_t* path, uint8_t path_length) {
    // path_length is a uint8_t, so this older call can never ask for more than 255 ports.
    return libusb_get_port_numbers(dev, path, path_length);
}

// Without a reference of its own, as libusb: valid while the caller's device list is.
libusb_device* LIBUSB_CALL libusb_get_parent(libusb_device* dev) {
    return bus().parent(dev);
}

uint8_t LIBUSB_CALL libusb_get_device_address(libusb_device* dev) {
    uint8_t address = 0;
    // The address stays 0 when the bus does not know the device, because identity does not fill it
    // then.
    bus().identity(dev, nullptr, &address, nullptr, nullptr);
    return address;
}

int LIBUSB_CALL libusb_get_device_speed(libusb_device* dev) {
    // Full speed agrees with the 64-byte packets, bcdUSB 2.0 and the absent BOS descriptor.
    return bus().identity(dev, nullptr, nullptr, nullptr, nullptr) ? LIBUSB_SPEED_FULL : LIBUSB_SPEED_UNKNOWN;
}

int LIBUSB_CALL libusb_get_max_packet_size(libusb_device* dev, unsigned char endpoint) {
    if (!bus().identity(dev, nullptr, nullptr, nullptr, nullptr))
        return LIBUSB_ERROR_INVALID_PARAM;
    // The answer depends only on the endpoint address, whatever the device. Any address outside
    // the four listed gives NOT_FOUND.
    const bool known = std::find(std::begin(kEndpoints), std::end(kEndpoints), endpoint) != std::end(kEndpoints);
    return known ? int{kMaxPacket} : int{LIBUSB_ERROR_NOT_FOUND};
}

// No isochronous endpoints exist, so this reports the same size as for bulk.
int LIBUSB_CALL libusb_get_max_iso_packet_size(libusb_device* dev, unsigned char endpoint) {
    return libusb_get_max_packet_size(dev, endpoint);
}

// --- handles ---------------------------------------------------------------------------------------------

int LIBUSB_CALL libusb_wrap_sys_device(libusb_context*, intptr_t, libusb_device_handle**) {
    // Handles come only from libusb_open on the bus.
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

int LIBUSB_CALL libusb_open(libusb_device* dev, libusb_device_handle** dev_handle) {
    return bus().open(dev, dev_handle);
}

void LIBUSB_CALL libusb_close(libusb_device_handle* dev_handle) {
    bus().close(dev_handle);
}

libusb_device* LIBUSB_CALL libusb_get_device(libusb_device_handle* dev_handle) {
    return bus().deviceOf(dev_handle);
}

libusb_device_handle* LIBUSB_CALL libusb_open_device_with_vid_pid(libusb_context* ctx, uint16_t vendor_id,
                                                                  uint16_t product_id) {
    libusb_device** list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    if (n < 0)
        return nullptr;
    libusb_device_handle* handle = nullptr;
    // Stops at the first matching device that opens. A failed open resets handle to nullptr, so
    // the search goes on to the next match.
    for (ssize_t i = 0; i < n && !handle; ++i) {
        uint16_t vendor = 0, product = 0;
        if (bus().identity(list[i], nullptr, nullptr, &vendor, &product) && vendor == vendor_id &&
            product == product_id && libusb_open(list[i], &handle) != LIBUSB_SUCCESS)
            handle = nullptr;
    }
    // The list and its references are released whether or not a device was opened.
    libusb_free_device_list(list, 1);
    return handle;
}

int LIBUSB_CALL libusb_get_configuration(libusb_device_handle* dev_handle, int* config) {
    const int state = bus().checkHandle(dev_handle);
    // A live handle always reports configuration 1; a null config pointer is allowed and simply
    // not written.
    if (state == LIBUSB_SUCCESS && config)
        *config = 1;
    return state;
}

int LIBUSB_CALL libusb_set_configuration(libusb_device_handle* dev_handle, int configuration) {
    const int state = bus().checkHandle(dev_handle);
    if (state != LIBUSB_SUCCESS)
        return state;
    // -1, which libusb uses for "unconfigured", is accepted as a no-op, like 1.
    return configuration == 1 || configuration == -1 ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_claim_interface(libusb_device_handle* dev_handle, int interface_number) {
    return bus().claim(dev_handle, interface_number);
}

int LIBUSB_CALL libusb_release_interface(libusb_device_handle* dev_handle, int interface_number) {
    return bus().release(dev_handle, interface_number);
}

int LIBUSB_CALL libusb_set_interface_alt_setting(libusb_device_handle* dev_handle, int interface_number,
                                                 int alternate_setting) {
    const int state = bus().checkHandle(dev_handle);
    if (state != LIBUSB_SUCCESS)
        return state;
    // Only interface 0 with alternate setting 0 exists.
    return interface_number == 0 && alternate_setting == 0 ? LIBUSB_SUCCESS : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_clear_halt(libusb_device_handle* dev_handle, unsigned char) {
    // Endpoints never halt (GET_STATUS reports none), so on a live handle this only checks the
    // handle.
    return bus().checkHandle(dev_handle);
}

int LIBUSB_CALL libusb_reset_device(libusb_device_handle* dev_handle) {
    // No reset takes place; only the handle's state is reported.
    return bus().checkHandle(dev_handle);
}

int LIBUSB_CALL libusb_kernel_driver_active(libusb_device_handle* dev_handle, int) {
    // A live handle gives 0, meaning no kernel driver is bound.
    return bus().checkHandle(dev_handle); // 0: no kernel driver
}

int LIBUSB_CALL libusb_detach_kernel_driver(libusb_device_handle* dev_handle, int) {
    const int state = bus().checkHandle(dev_handle);
    // NOT_FOUND, as libusb answers when no kernel driver is bound.
    return state != LIBUSB_SUCCESS ? state : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_attach_kernel_driver(libusb_device_handle* dev_handle, int) {
    const int state = bus().checkHandle(dev_handle);
    return state != LIBUSB_SUCCESS ? state : LIBUSB_ERROR_NOT_FOUND;
}

int LIBUSB_CALL libusb_set_auto_detach_kernel_driver(libusb_device_handle*, int) {
    // Accepted and ignored, since no kernel driver is ever bound.
    return LIBUSB_SUCCESS;
}

int LIBUSB_CALL libusb_alloc_streams(libusb_device_handle*, uint32_t, unsigned char*, int) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

int LIBUSB_CALL libusb_free_streams(libusb_device_handle*, unsigned char*, int) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

unsigned char* LIBUSB_CALL libusb_dev_mem_alloc(libusb_device_handle*, size_t) {
    // No device memory exists, so no allocation is ever made.
    return nullptr;
}

int LIBUSB_CALL libusb_dev_mem_free(libusb_device_handle*, unsigned char*, size_t) {
    return LIBUSB_ERROR_NOT_SUPPORTED;
}

int LIBUSB_CALL libusb_get_string_descriptor_ascii(libusb_device_handle* dev_handle, uint8_t desc_index,
                                                   unsigned char* data, int length) {
    // Index 0 is the language table, not text, so it is refused here.
    if (desc_index == 0 || !data || length <= 0)
        return LIBUSB_ERROR_INVALID_PARAM;
    uint8_t port = 0;
    uint16_t vendor = 0, product = 0;
    bool removed = false;
    if (!bus().handleIdentity(dev_handle, &port, &vendor, &product, &removed))
        return LIBUSB_ERROR_INVALID_PARAM;
    // Failures set errno like the transfer functions, because this call works on an open device.
    if (removed)
        return withErrno(LIBUSB_ERROR_NO_DEVICE);
    std::string text;
    if (!stringDescriptor(desc_index, port, vendor, product, &text))
        return withErrno(LIBUSB_ERROR_PIPE);
    // Leaves room for the terminator: with length 4, "SIM7" becomes "SIM" and the call returns 3.
    // The text comes straight from stringDescriptor, without a UTF-16 round trip.
    const size_t n = std::min(text.size(), static_cast<size_t>(length - 1));
    std::memcpy(data, text.data(), n);
    data[n] = '\0';
    return static_cast<int>(n);
}

// --- transfers -------------------------------------------------------------------------------------------

struct libusb_transfer* LIBUSB_CALL libusb_alloc_transfer(int iso_packets) {
    return bus().allocTransfer(iso_packets);
}

void LIBUSB_CALL libusb_free_transfer(struct libusb_transfer* transfer) {
    bus().freeTransfer(transfer);
}

int LIBUSB_CALL libusb_submit_transfer(struct libusb_transfer* transfer) {
    return bus().submit(transfer);
}

int LIBUSB_CALL libusb_cancel_transfer(struct libusb_transfer* transfer) {
    return bus().cancel(transfer);
}

void LIBUSB_CALL libusb_transfer_set_stream_id(struct libusb_transfer*, uint32_t) {}

uint32_t LIBUSB_CALL libusb_transfer_get_stream_id(struct libusb_transfer*) {
    return 0;
}

int LIBUSB_CALL libusb_control_transfer(libusb_device_handle* dev_handle, uint8_t request_type, uint8_t bRequest,
                                        uint16_t wValue, uint16_t wIndex, unsigned char* data, uint16_t wLength,
                                        unsigned int) {
    // The timeout is unused: control requests are answered immediately, in the calling thread.
    return withErrno(standardRequest(dev_handle, request_type, bRequest, wValue, wIndex, data, wLength));
}

int LIBUSB_CALL libusb_bulk_transfer(libusb_device_handle* dev_handle, unsigned char endpoint, unsigned char* data,
                                     int length, int* actual_length, unsigned int timeout) {
    return withErrno(bus().bulkTransfer(dev_handle, endpoint, data, length, actual_length, timeout));
}

int LIBUSB_CALL libusb_interrupt_transfer(libusb_device_handle* dev_handle, unsigned char endpoint, unsigned char* data,
                                          int length, int* actual_length, unsigned int timeout) {
    // Interrupt transfers go through the same path as bulk; the endpoint's type is not checked
    // here.
    return withErrno(bus().bulkTransfer(dev_handle, endpoint, data, length, actual_length, timeout));
}

// --- events ----------------------------------------------------------------------------------------------

int LIBUSB_CALL libusb_handle_events_timeout(libusb_context* ctx, struct timeval* tv) {
    // Passes the caller's timeout through; no completion flag is watched.
    return bus().handleEvents(ctx, tv, nullptr);
}

int LIBUSB_CALL libusb_handle_events_timeout_completed(libusb_context* ctx, struct timeval* tv, int* completed) {
    return bus().handleEvents(ctx, tv, completed);
}

int LIBUSB_CALL libusb_handle_events(libusb_context* ctx) {
    // The blocking forms wait at most 60 seconds per call.
    return handleEventsFor(ctx, std::chrono::seconds(60), nullptr);
}

int LIBUSB_CALL libusb_handle_events_completed(libusb_context* ctx, int* completed) {
    return handleEventsFor(ctx, std::chrono::seconds(60), completed);
}

int LIBUSB_CALL libusb_handle_events_locked(libusb_context* ctx, struct timeval* tv) {
    // Same as the unlocked form, since the bus never requires the events lock.
    return bus().handleEvents(ctx, tv, nullptr);
}

void LIBUSB_CALL libusb_interrupt_event_handler(libusb_context* ctx) {
    bus().interruptEventHandler(ctx);
}

// The bus lets any thread handle events, so the events lock only serialises hosts that take it.
int LIBUSB_CALL libusb_try_lock_events(libusb_context* ctx) {
    libusb_context* c = bus().context(ctx, "libusb_try_lock_events");
    // Follows libusb's convention: 0 when the lock was taken, 1 when it is held elsewhere or the
    // context is unknown. eventsLocked is what libusb_event_handler_active reports.
    if (!c || !c->eventsLock.try_lock())
        return 1;
    c->eventsLocked = true;
    return 0;
}

void LIBUSB_CALL libusb_lock_events(libusb_context* ctx) {
    if (libusb_context* c = bus().context(ctx, "libusb_lock_events")) {
        c->eventsLock.lock();
        c->eventsLocked = true;
    }
}

void LIBUSB_CALL libusb_unlock_events(libusb_context* ctx) {
    if (libusb_context* c = bus().context(ctx, "libusb_unlock_events")) {
        // The flag is cleared before unlocking, so a thread that takes the lock next sets it again
        // after this clear.
        c->eventsLocked = false;
        c->eventsLock.unlock();
    }
}

int LIBUSB_CALL libusb_event_handling_ok(libusb_context*) {
    // Any thread may handle events, so this is always allowed.
    return 1;
}

int LIBUSB_CALL libusb_event_handler_active(libusb_context* ctx) {
    libusb_context* c = bus().context(ctx, "libusb_event_handler_active");
    return c && c->eventsLocked ? 1 : 0;
}

void LIBUSB_CALL libusb_lock_event_waiters(libusb_context* ctx) {
    // The waiters lock is a plain mutex; the bus does not consult it.
    if (libusb_context* c = bus().context(ctx, "libusb_lock_event_waiters"))
        c->waitersLock.lock();
}

void LIBUSB_CALL libusb_unlock_event_waiters(libusb_context* ctx) {
    if (libusb_context* c = bus().context(ctx, "libusb_unlock_event_waiters"))
        c->waitersLock.unlock();
}

int LIBUSB_CALL libusb_wait_for_event(libusb_context* ctx, struct timeval* tv) {
    return bus().waitForEvent(ctx, tv);
}

int LIBUSB_CALL libusb_pollfds_handle_timeouts(libusb_context*) {
    // With no descriptors to poll, the bus handles every timeout itself, and
    // libusb_get_next_timeout always reports none pending.
    return 1;
}

int LIBUSB_CALL libusb_get_next_timeout(libusb_context*, struct timeval*) {
    return 0;
}

const struct libusb_pollfd** LIBUSB_CALL libusb_get_pollfds(libusb_context*) {
    // No file descriptors: an empty, NULL-terminated list.
    return static_cast<const libusb_pollfd**>(std::calloc(1, sizeof(libusb_pollfd*)));
}

void LIBUSB_CALL libusb_free_pollfds(const struct libusb_pollfd** pollfds) {
    std::free(const_cast<libusb_pollfd**>(pollfds));
}

// Never called, because the set of file descriptors never changes from empty.
void LIBUSB_CALL libusb_set_pollfd_notifiers(libusb_context*, libusb_pollfd_added_cb, libusb_pollfd_removed_cb, void*) {
}

// --- hotplug ---------------------------------------------------------------------------------------------

int LIBUSB_CALL libusb_hotplug_register_callback(libusb_context* ctx, int events, int flags, int vendor_id,
                                                 int product_id, int dev_class, libusb_hotplug_callback_fn cb_fn,
                                                 void* user_data, libusb_hotplug_callback_handle* callback_handle) {
    // Registration, filtering and callbacks all live in the bus, which also decides whether
    // hotplug is offered.
    return bus().registerHotplug(ctx, events, flags, vendor_id, product_id, dev_class, cb_fn, user_data,
                                 callback_handle);
}

void LIBUSB_CALL libusb_hotplug_deregister_callback(libusb_context* ctx, libusb_hotplug_callback_handle handle) {
    bus().deregisterHotplug(ctx, handle);
}

void* LIBUSB_CALL libusb_hotplug_get_user_data(libusb_context* ctx, libusb_hotplug_callback_handle handle) {
    return bus().hotplugUserData(ctx, handle);
}

} // extern "C"

// One device as plugged on the simulated bus, with the IN traffic waiting for the host.
// Lives as long as any libusb object of the host still refers to it.
#pragma once

#include "korvosim/SimBus.h"

#include <libusb.h>

#include <cstddef>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvosim {

// Everything but outDelivery is guarded by the bus mutex.
class PluggedDevice {
public:
    PluggedDevice(SimPort position, uint8_t port, uint16_t vendor, uint16_t product, uint8_t address,
                  std::shared_ptr<SimDevice> behaviour);

    const SimPort position;
    const uint8_t port; // the one-byte name of the position (0 for the hubs the bus puts in itself)
    const uint16_t vendor;
    const uint16_t product;
    const uint8_t address;
    bool hub() const { return vendor == kHubVendor && product == kHubProduct; }
    // How the trace names the place: the port number for a root port of bus 1, else the sysfs form.
    std::string placeName() const;

    // Released at unplug (outside the bus mutex, since a device may join its own threads when it dies).
    std::shared_ptr<SimDevice> behaviour;
    bool removed = false;
    libusb_device_handle* claimedBy = nullptr;

    // Held across one OUT write's recording and its delivery to the behaviour, so the device sees the
    // writes in the order they were recorded and traced even when several host threads write at once.
    // Taken before the bus mutex, never after.
    std::mutex outDelivery;

    // Cuts data at the split points, then into pieces of at most maxPiece bytes. Empty data queues one
    // empty piece (a zero-length packet).
    void queueIn(uint8_t endpoint, const Bytes& data, const std::vector<size_t>& splits, size_t maxPiece);
    bool hasPiece(uint8_t endpoint) const;
    // The front piece, or its first maxLength bytes when the host's buffer is smaller (the rest stays).
    Bytes takePiece(uint8_t endpoint, size_t maxLength);
    size_t pendingBytes(uint8_t endpoint) const;

    void setStall(uint8_t endpoint) { in_[endpoint].stall = true; }
    void setNoDevice(uint8_t endpoint) { in_[endpoint].noDevice = true; }
    // One-shot faults: the first waiting transfer consumes them.
    bool takeStall(uint8_t endpoint) { return takeFlag(endpoint, &InEndpoint::stall); }
    bool takeNoDevice(uint8_t endpoint) { return takeFlag(endpoint, &InEndpoint::noDevice); }

private:
    struct InEndpoint {
        std::deque<Bytes> pieces;
        bool stall = false;
        bool noDevice = false;
    };
    bool takeFlag(uint8_t endpoint, bool InEndpoint::*flag);

    std::map<uint8_t, InEndpoint> in_;
};

} // namespace korvosim

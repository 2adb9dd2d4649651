// IN queues and one-shot faults of a device plugged on the simulated bus.
#include "usb/PluggedDevice.h"

#include <algorithm>
#include <utility>

namespace korvosim {

PluggedDevice::PluggedDevice(SimPort position_, uint8_t port_, uint16_t vendor_, uint16_t product_, uint8_t address_,
                             std::shared_ptr<SimDevice> behaviour_)
    : position(std::move(position_)), port(port_), vendor(vendor_), product(product_), address(address_),
      behaviour(std::move(behaviour_)) {}

std::string PluggedDevice::placeName() const {
    // A root port of bus 1 is traced by its bare number, so bus 1 with ports {3} gives "3", while
    // bus 2 with ports {1,1} goes to the sysfs text "2-1.1".
    if (position.bus == 1 && position.ports.size() == 1)
        return std::to_string(position.ports[0]);
    return position.text();
}

void PluggedDevice::queueIn(uint8_t endpoint, const Bytes& data, const std::vector<size_t>& splits, size_t maxPiece) {
    // operator[] creates the endpoint's entry on its first use, so any endpoint can be fed without
    // being set up first.
    auto& pieces = in_[endpoint].pieces;
    if (data.empty()) {
        pieces.emplace_back();
        return;
    }
    // With a maxPiece of 0 the loop in cutUpTo could never advance begin; clamping to 1 makes
    // every step cut at least one byte.
    maxPiece = std::max<size_t>(1, maxPiece);
    size_t begin = 0;
    // Cuts [begin, end) into pieces of at most maxPiece bytes and leaves begin at end. For
    // example, 10 bytes with splits {3} and maxPiece 4 give pieces of 3, 4 and 3 bytes.
    auto cutUpTo = [&](size_t end) {
        while (begin < end) {
            const size_t n = std::min(maxPiece, end - begin);
            pieces.emplace_back(data.begin() + static_cast<std::ptrdiff_t>(begin),
                                data.begin() + static_cast<std::ptrdiff_t>(begin + n));
            begin += n;
        }
    };
    // Split points that are out of range or not ascending would cut nothing sensible: skip them.
    for (size_t split : splits)
        if (split > begin && split < data.size())
            cutUpTo(split);
    cutUpTo(data.size());
}

bool PluggedDevice::hasPiece(uint8_t endpoint) const {
    auto it = in_.find(endpoint);
    return it != in_.end() && !it->second.pieces.empty();
}

Bytes PluggedDevice::takePiece(uint8_t endpoint, size_t maxLength) {
    // An endpoint that was never fed gets an empty entry here and yields empty Bytes, the same as
    // a zero-length packet; the bus checks hasPiece before taking.
    auto& pieces = in_[endpoint].pieces;
    if (pieces.empty())
        return {};
    Bytes& front = pieces.front();
    // maxLength 0 with a non-empty front returns nothing and leaves the front as it is.
    if (front.size() <= maxLength) {
        Bytes piece = std::move(front);
        pieces.pop_front();
        return piece;
    }
    // The rest stays at the front, so the next take carries on where this one stopped.
    Bytes piece(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(maxLength));
    front.erase(front.begin(), front.begin() + static_cast<std::ptrdiff_t>(maxLength));
    return piece;
}

size_t PluggedDevice::pendingBytes(uint8_t endpoint) const {
    auto it = in_.find(endpoint);
    if (it == in_.end())
        return 0;
    size_t total = 0;
    for (const auto& piece : it->second.pieces)
        total += piece.size();
    return total;
}

bool PluggedDevice::takeFlag(uint8_t endpoint, bool InEndpoint::*flag) {
    auto it = in_.find(endpoint);
    // find rather than operator[], so asking about an endpoint creates no entry. Clearing the flag
    // on the first read is what makes each fault hit exactly one caller.
    if (it == in_.end() || !(it->second.*flag))
        return false;
    it->second.*flag = false;
    return true;
}

} // namespace korvosim

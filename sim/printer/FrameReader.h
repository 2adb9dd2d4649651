// Reassembles the framed envelopes the host writes, from pieces cut anywhere.
#pragma once

#include "korvosim/SimBus.h"

#include <cstddef>
#include <string>
#include <vector>

namespace korvosim {

// Frame: "$", L (uint16 little-endian, text length + 1), ~L, L - 1 bytes of text, ";". A bad complement
// or a missing ";" costs the frame: the reader drops its "$" and hunts for the next one. Not
// thread-safe.
class FrameReader {
public:
    // Texts of the frames completed by these bytes, in order.
    std::vector<std::string> feed(const Bytes& bytes);
    // Forgets a partly received frame (the device lost power).
    void clear();
    // Bytes thrown away while hunting for a frame start, since construction.
    size_t discarded() const { return discarded_; }

private:
    Bytes buffer_;
    size_t discarded_ = 0;
};

} // namespace korvosim

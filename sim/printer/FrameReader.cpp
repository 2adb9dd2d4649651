// Frame reassembly for the stand-in printer.
#include "printer/FrameReader.h"

#include <algorithm>

namespace korvosim {

namespace {
constexpr uint8_t kStart = '$';
constexpr uint8_t kEnd = ';';
constexpr size_t kHeader = 5;
} // namespace

// Appends the bytes and scans frames from the front; only consumed bytes are erased at the end, so
// a frame cut short waits in the buffer for the next call.
std::vector<std::string> FrameReader::feed(const Bytes& bytes) {
    buffer_.insert(buffer_.end(), bytes.begin(), bytes.end());
    std::vector<std::string> texts;
    size_t pos = 0;
    auto drop = [&](size_t n) {
        discarded_ += n;
        pos += n;
    };
    for (;;) {
        auto start = std::find(buffer_.begin() + static_cast<std::ptrdiff_t>(pos), buffer_.end(), kStart);
        // Bytes before the next "$" are counted as discarded; with no "$", everything left goes.
        drop(static_cast<size_t>(start - (buffer_.begin() + static_cast<std::ptrdiff_t>(pos))));
        if (buffer_.size() - pos < kHeader)
            break;
        const uint16_t length = static_cast<uint16_t>(buffer_[pos + 1] | buffer_[pos + 2] << 8);
        const uint16_t complement = static_cast<uint16_t>(buffer_[pos + 3] | buffer_[pos + 4] << 8);
        // Dropping only the "$" resumes the hunt one byte on, so a "$" inside a rejected frame can
        // still start a real one.
        if (static_cast<uint16_t>(~length) != complement || length == 0) {
            drop(1);
            continue;
        }
        if (buffer_.size() - pos < kHeader + length)
            break;
        if (buffer_[pos + kHeader + length - 1] != kEnd) {
            drop(1);
            continue;
        }
        const auto text = buffer_.begin() + static_cast<std::ptrdiff_t>(pos + kHeader);
        // The text is length - 1 bytes, leaving out the ";": L = 3 gives 2 bytes of text in an
        // 8-byte frame.
        texts.emplace_back(text, text + (length - 1));
        pos += kHeader + length;
    }
    buffer_.erase(buffer_.begin(), buffer_.begin() + static_cast<std::ptrdiff_t>(pos));
    return texts;
}

void FrameReader::clear() {
    // The discarded count is kept.
    buffer_.clear();
}

} // namespace korvosim

// Fuzzes the reader of what slicers write in a G-code file's comments: pictures, filament, times, targets.
#include "korvo/korvo.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <optional>

namespace {

void mustHold(bool condition) {
    if (!condition)
        __builtin_trap();
}

void positiveIfKnown(const std::optional<double>& figure) {
    mustHold(!figure || (std::isfinite(*figure) && *figure > 0));
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const KorvoSlicerMetadata m = KorvoSlicerMetadata::ReadData(data, size);
    // Whatever the bytes, every picture kept is whole, within its caps and of the format it claims.
    size_t total = 0;
    for (const KorvoSlicerMetadata::Thumbnail& t : m.thumbnails) {
        mustHold(t.width > 0 && t.height > 0);
        mustHold(!t.bytes.empty() && t.bytes.size() <= KorvoSlicerMetadata::kMaxThumbnailBytes);
        const uint8_t first = t.format == KorvoSlicerMetadata::Png ? 0x89
                              : t.format == KorvoSlicerMetadata::Jpg ? 0xff
                                                                     : 'q';
        mustHold(t.bytes[0] == first);
        total += t.bytes.size();
    }
    mustHold(total <= KorvoSlicerMetadata::kMaxThumbnailsBytes);
    mustHold((m.Largest() == nullptr) == m.thumbnails.empty());
    for (const auto* figure : {&m.filament_mm, &m.filament_g, &m.filament_cm3, &m.estimated_seconds,
                               &m.nozzle_target, &m.bed_target})
        positiveIfKnown(*figure);
    return 0;
}

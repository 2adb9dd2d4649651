// Fuzzes the program's own decoder of the QOI pictures slicers put in job files: any bytes give a null image
// or one of the announced size within the pixel cap, never a read outside the data.
#include "printers/OrraJobMetadata.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::vector<uint8_t> bytes(data, data + size);
    const QImage image = OrraJobMetadata::decodeQoi(bytes);
    if (image.isNull())
        return 0;
    const auto side = [&](size_t at) {
        return qint64(bytes[at]) << 24 | qint64(bytes[at + 1]) << 16 | qint64(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    if (image.width() != side(4) || image.height() != side(8) ||
        qint64(image.width()) * image.height() > OrraJobMetadata::kMaxQoiPixels)
        std::abort();
    return 0;
}

// Reading a job file's slicer metadata and decoding the part's picture.
#include "printers/OrraJobMetadata.h"

#include <QFile>

#include <algorithm>
#include <vector>

std::shared_ptr<const OrraJobMetadata> OrraJobMetadata::read(const QString& path) {
    auto metadata = std::make_shared<OrraJobMetadata>();
    metadata->slicer = KorvoSlicerMetadata::ReadFile(QFile::encodeName(path).toStdString());
    metadata->picture = pictureOf(metadata->slicer);
    return metadata;
}

QImage OrraJobMetadata::pictureOf(const KorvoSlicerMetadata& metadata) {
    std::vector<const KorvoSlicerMetadata::Thumbnail*> largestFirst;
    for (const KorvoSlicerMetadata::Thumbnail& thumbnail : metadata.thumbnails)
        largestFirst.push_back(&thumbnail);
    std::stable_sort(largestFirst.begin(), largestFirst.end(), [](const auto* a, const auto* b) {
        return qint64(a->width) * a->height > qint64(b->width) * b->height;
    });
    for (const KorvoSlicerMetadata::Thumbnail* thumbnail : largestFirst) {
        QImage image;
        if (thumbnail->format == KorvoSlicerMetadata::Qoi)
            image = decodeQoi(thumbnail->bytes);
        else
            image.loadFromData(thumbnail->bytes.data(), int(thumbnail->bytes.size()),
                               thumbnail->format == KorvoSlicerMetadata::Png ? "PNG" : "JPG");
        if (!image.isNull())
            return image;
    }
    return QImage();
}

// The "Quite OK Image" format: a 14-byte header, then chunks that each give one pixel or a run of the last
// one, and an end mark of seven zero bytes and a one.
QImage OrraJobMetadata::decodeQoi(const std::vector<uint8_t>& bytes) {
    constexpr size_t kHeader = 14;
    constexpr size_t kEnd = 8;
    if (bytes.size() < kHeader + kEnd || bytes[0] != 'q' || bytes[1] != 'o' || bytes[2] != 'i' || bytes[3] != 'f')
        return QImage();
    auto u32 = [&](size_t at) {
        return quint32(bytes[at]) << 24 | quint32(bytes[at + 1]) << 16 | quint32(bytes[at + 2]) << 8 | bytes[at + 3];
    };
    const quint32 width = u32(4);
    const quint32 height = u32(8);
    const uint8_t channels = bytes[12];
    // Each side on its own first: the product of two 32-bit sides does not fit a signed 64-bit number.
    if (width == 0 || height == 0 || width > kMaxQoiPixels || height > kMaxQoiPixels ||
        qint64(width) * height > kMaxQoiPixels || (channels != 3 && channels != 4) || bytes[13] > 1)
        return QImage();
    QImage image(int(width), int(height), QImage::Format_ARGB32);
    struct Pixel {
        uint8_t r, g, b, a;
    };
    // The format starts from an index of transparent black and a previous pixel of opaque black.
    Pixel seen[64] = {};
    Pixel pixel{0, 0, 0, 255};
    const size_t last = bytes.size() - kEnd;
    size_t at = kHeader;
    int run = 0;
    for (quint32 y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(int(y)));
        for (quint32 x = 0; x < width; ++x) {
            if (run > 0) {
                --run;
            } else {
                if (at >= last)
                    return QImage(); // the data ends before the image does
                const uint8_t op = bytes[at++];
                if (op == 0xfe || op == 0xff) {
                    const size_t need = op == 0xfe ? 3 : 4;
                    if (at + need > last)
                        return QImage();
                    pixel.r = bytes[at];
                    pixel.g = bytes[at + 1];
                    pixel.b = bytes[at + 2];
                    if (op == 0xff)
                        pixel.a = bytes[at + 3];
                    at += need;
                } else if ((op >> 6) == 0) {
                    pixel = seen[op & 0x3f];
                } else if ((op >> 6) == 1) {
                    pixel.r = uint8_t(pixel.r + ((op >> 4) & 3) - 2);
                    pixel.g = uint8_t(pixel.g + ((op >> 2) & 3) - 2);
                    pixel.b = uint8_t(pixel.b + (op & 3) - 2);
                } else if ((op >> 6) == 2) {
                    if (at >= last)
                        return QImage();
                    const int dg = (op & 0x3f) - 32;
                    const uint8_t next = bytes[at++];
                    pixel.r = uint8_t(pixel.r + dg - 8 + (next >> 4));
                    pixel.g = uint8_t(pixel.g + dg);
                    pixel.b = uint8_t(pixel.b + dg - 8 + (next & 0x0f));
                } else {
                    run = op & 0x3f; // this pixel and run more
                }
                seen[(pixel.r * 3 + pixel.g * 5 + pixel.b * 7 + pixel.a * 11) % 64] = pixel;
            }
            line[x] = qRgba(pixel.r, pixel.g, pixel.b, pixel.a);
        }
    }
    return image;
}

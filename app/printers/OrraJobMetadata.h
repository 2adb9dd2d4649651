// What the slicer wrote in a job's file, with the part's picture ready to show.
#pragma once

#include <korvo/KorvoSlicerMetadata.h>

#include <QImage>
#include <QString>

#include <memory>

// Read once, on a worker thread, when the print flow checks the file; the device keeps it with the job it
// sent, and what shows the job (the panel) takes the figures and the picture from there.
class OrraJobMetadata {
public:
    KorvoSlicerMetadata slicer;
    // The largest of the slicer's pictures that decodes; null when there is none.
    QImage picture;

    // Never fails: a file that cannot be read or holds nothing of a slicer gives empty metadata. Safe on
    // any thread.
    static std::shared_ptr<const OrraJobMetadata> read(const QString& path);
    // The picture to show: the one with the most pixels among those that decode (PNG, JPG, QOI), so a
    // damaged large one gives way to a smaller one.
    static QImage pictureOf(const KorvoSlicerMetadata& metadata);
    // Decodes a QOI image, which Qt does not read; null for data that is not a whole QOI image or one
    // larger than kMaxQoiPixels.
    static QImage decodeQoi(const std::vector<uint8_t>& bytes);

    static constexpr qint64 kMaxQoiPixels = 2048 * 2048;
};

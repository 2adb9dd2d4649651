// What a slicer wrote into a G-code file's comments: the part's pictures, filament, time and heater targets.
#pragma once

#include "korvo/KorvoExport.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// Slicers describe the print in comments: PrusaSlicer, OrcaSlicer and SuperSlicer put pictures at the top
// and their figures in a trailer after the last move (Orca repeats some in a header block), Cura puts its
// figures in a header, Simplify3D its build summary at the end. A file may be gigabytes long, so only a
// window at its start (kHeadBytes) and one at its end (kTailBytes) are read, line by line, and nothing of
// them is kept but what is found; pictures are capped in size one by one and together.
//
// Nothing a file holds makes reading fail: a damaged picture block (a wrong length, bytes that are not
// base64, data that is not the announced format, a block cut off by the window) is left out, a figure
// that does not read as a number stays unknown.
struct KORVO_EXPORT KorvoSlicerMetadata {
    enum ImageFormat { Png, Jpg, Qoi };

    struct Thumbnail {
        ImageFormat format = Png;
        int width = 0;
        int height = 0;
        std::vector<uint8_t> bytes; // the decoded image file, starting with its format's signature
    };

    std::vector<Thumbnail> thumbnails; // in the file's order
    // Filament for the whole print (all extruders together); unknown where the slicer wrote nothing or 0.
    std::optional<double> filament_mm;
    std::optional<double> filament_g;
    std::optional<double> filament_cm3;
    std::string filament_type;             // "PLA"; several extruders' types distinct, joined by ", "
    std::optional<double> estimated_seconds; // the slicer's estimate of the whole print
    // The first heating targets the G-code sets (M104/M109 and M140/M190 with S above 0), in °C.
    std::optional<double> nozzle_target;
    std::optional<double> bed_target;
    std::string slicer; // "PrusaSlicer 2.5.0", "Cura_SteamEngine 4.13.0", "Simplify3D(R) Version 4.1.2"

    static constexpr size_t kHeadBytes = 4 * 1024 * 1024;
    static constexpr size_t kTailBytes = 1024 * 1024;
    // Decoded bytes of one picture, and of all of a file's pictures together; larger ones are left out.
    static constexpr size_t kMaxThumbnailBytes = 1024 * 1024;
    static constexpr size_t kMaxThumbnailsBytes = 2 * 1024 * 1024;
    // Longer lines are skipped (no comment a slicer writes comes close).
    static constexpr size_t kMaxLineBytes = 4096;

    // Whether nothing at all was found.
    bool Empty() const;
    // The picture with the most pixels, for showing one; nullptr without pictures.
    const Thumbnail* Largest() const;
    static const char* FormatName(ImageFormat format); // "PNG", "JPG", "QOI"

    // Reads the two windows of the file at path. A file that cannot be read gives nothing, with errno's
    // value in *error when error is given (0 otherwise).
    static KorvoSlicerMetadata ReadFile(const std::string& path, int* error = nullptr);
    // The same windows of bytes in memory.
    static KorvoSlicerMetadata ReadData(const uint8_t* data, size_t length);
};

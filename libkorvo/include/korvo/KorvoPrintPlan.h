// A job file's planned timing: how many seconds of printing are planned to lie before each byte of it.
#pragma once

#include "korvo/KorvoExport.h"

#include <cstddef>
#include <cstdint>
#include <istream>
#include <string>
#include <vector>

// Made by reading a G-code file once, front to back, in constant memory. Where the slicer wrote its
// own timing (M73 P/R, ";TIME:", ";TIME_ELAPSED:", "; estimated printing time") that timing is taken,
// and the file's own moves only shape the time between the slicer's marks; without any marks the moves
// alone give the plan (feed rates with acceleration limits, arcs, dwells, heating waits roughly).
//
// A plan holds at most kMaxPoints samples of (byte offset, planned seconds) with straight lines between
// them, however long the file. A file that cannot be read, or that holds neither moves nor timing
// marks (not G-code at all), gives an invalid plan: callers then estimate without one.
//
// A plan is a value; a const plan may be shared between threads.
class KORVO_EXPORT KorvoPrintPlan {
public:
    enum Source_t {
        NoPlan = 0,
        SlicerTiming = 1, // the slicer's marks, with the moves between them
        MoveAnalysis = 2, // the moves alone
    };

    struct Point_t {
        uint64_t offset; // bytes from the start of the file
        double seconds;  // planned printing time before that byte
    };

    static constexpr size_t kMaxPoints = 1024;

    // An invalid plan.
    KorvoPrintPlan();

    // Never throws for a file that is missing or unreadable: the plan is invalid. Only regular files are
    // read; a binary file is left at its first NUL byte.
    static KorvoPrintPlan FromFile(const std::string& path);
    static KorvoPrintPlan FromStream(std::istream& in);

    bool IsValid() const;
    Source_t Source() const;
    uint64_t FileSize() const;
    double TotalSeconds() const;
    // Planned seconds before this byte (0 before the first byte, the total at the end and beyond).
    double SecondsAt(uint64_t offset) const;
    // The same at a percentage of the file's bytes, as printers count their progress.
    double SecondsAtPercent(double percent) const;
    const std::vector<Point_t>& Points() const;

private:
    friend class KorvoPrintPlanBuilder;

    Source_t source_;
    uint64_t fileSize_;
    std::vector<Point_t> points_;
};

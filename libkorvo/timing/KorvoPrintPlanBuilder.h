// Reads a G-code file piece by piece into a print plan: the slicer's timing marks and our own move timing.
#pragma once

#include "timing/GcodeMotionTimer.h"
#include "timing/SampledTimeline.h"

#include <korvo/KorvoPrintPlan.h>

#include <cstddef>
#include <cstdint>
#include <string>

// Memory stays the same whatever the file's size: one line at a time (a line longer than kMaxLine is
// read only as far as that), and the bounded sample tables.
class KorvoPrintPlanBuilder {
public:
    static constexpr size_t kMaxLine = 4096;

    KorvoPrintPlanBuilder();

    void feed(const char* data, size_t size);
    KorvoPrintPlan finish();
    // Seen to be no text file: the rest need not be read.
    bool isBinary() const { return binary_; }

private:
    void line(const char* begin, const char* end, uint64_t beginOffset, uint64_t endOffset);
    void comment(const char* begin, const char* end, uint64_t endOffset);

    uint64_t offset_ = 0;
    uint64_t lineStart_ = 0; // of the line in pending_
    std::string pending_;
    bool pendingTruncated_ = false;
    bool binary_ = false;

    GcodeMotionTimer timer_;
    SampledTimeline own_;
    // The slicer's marks: seconds elapsed, seconds remaining, fraction of the time done.
    SampledTimeline elapsed_;
    SampledTimeline remaining_;
    SampledTimeline fraction_;
    double headerTotal_ = -1.0; // ";TIME:"
    double footerTotal_ = -1.0; // "estimated printing time"
};

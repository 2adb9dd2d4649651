// Print plans: reading a file into one, and looking up planned time by byte offset.
#include "korvo/KorvoPrintPlan.h"

#include "timing/KorvoPrintPlanBuilder.h"

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <vector>

KorvoPrintPlan::KorvoPrintPlan() : source_(NoPlan), fileSize_(0) {}

KorvoPrintPlan KorvoPrintPlan::FromFile(const std::string& path) {
    // A FIFO would block the reader at the open and a device like /dev/zero would never end.
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0 || !S_ISREG(info.st_mode))
        return KorvoPrintPlan();
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return KorvoPrintPlan();
    return FromStream(in);
}

KorvoPrintPlan KorvoPrintPlan::FromStream(std::istream& in) {
    KorvoPrintPlanBuilder builder;
    std::vector<char> buffer(size_t{1} << 16);
    while (in && !builder.isBinary()) {
        in.read(buffer.data(), std::streamsize(buffer.size()));
        const std::streamsize got = in.gcount();
        if (got <= 0)
            break;
        builder.feed(buffer.data(), size_t(got));
    }
    // A read that failed part-way (not at the end) leaves a plan for part of a file: none is better.
    if (in.bad())
        return KorvoPrintPlan();
    return builder.finish();
}

bool KorvoPrintPlan::IsValid() const {
    return source_ != NoPlan && !points_.empty();
}

KorvoPrintPlan::Source_t KorvoPrintPlan::Source() const {
    return source_;
}

uint64_t KorvoPrintPlan::FileSize() const {
    return fileSize_;
}

double KorvoPrintPlan::TotalSeconds() const {
    return points_.empty() ? 0.0 : points_.back().seconds;
}

double KorvoPrintPlan::SecondsAt(uint64_t offset) const {
    if (points_.empty())
        return 0.0;
    if (offset >= points_.back().offset)
        return points_.back().seconds;
    const auto after = std::upper_bound(points_.begin(), points_.end(), offset,
                                        [](uint64_t o, const Point_t& p) { return o < p.offset; });
    if (after == points_.begin())
        return after->offset == 0 ? after->seconds : after->seconds * double(offset) / double(after->offset);
    const Point_t& a = *(after - 1);
    const Point_t& b = *after;
    return a.seconds + (b.seconds - a.seconds) * double(offset - a.offset) / double(b.offset - a.offset);
}

double KorvoPrintPlan::SecondsAtPercent(double percent) const {
    const double clamped = std::clamp(percent, 0.0, 100.0);
    return SecondsAt(uint64_t(double(fileSize_) * clamped / 100.0 + 0.5));
}

const std::vector<KorvoPrintPlan::Point_t>& KorvoPrintPlan::Points() const {
    return points_;
}

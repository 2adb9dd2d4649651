// A bounded table of (byte offset, value) samples along a file, thinned as the file goes on.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

// Keeps the first and the latest sample always and at most `capacity` in all: when full, every other
// sample goes and the spacing asked of new ones doubles, so a file of any length costs the same memory
// and the samples stay spread evenly over it.
class SampledTimeline {
public:
    struct Sample {
        uint64_t offset;
        double value;
    };

    explicit SampledTimeline(size_t capacity) : capacity_(capacity < 4 ? 4 : capacity) { samples_.reserve(capacity_); }

    void add(uint64_t offset, double value) {
        const size_t n = samples_.size();
        if (n >= 1 && offset == samples_[n - 1].offset) {
            samples_[n - 1].value = value;
            return;
        }
        // The latest sample is always kept, so one that came too close behind the one before it is
        // replaced rather than added.
        if (n >= 2 && offset - samples_[n - 2].offset < gap_) {
            samples_[n - 1] = {offset, value};
            return;
        }
        if (n == capacity_)
            thin();
        samples_.push_back({offset, value});
    }

    bool empty() const { return samples_.empty(); }
    const std::vector<Sample>& samples() const { return samples_; }

    // Linear between samples, the first sample's value before it and the last's after it.
    double at(uint64_t offset) const {
        if (samples_.empty())
            return 0.0;
        if (offset <= samples_.front().offset)
            return samples_.front().value;
        if (offset >= samples_.back().offset)
            return samples_.back().value;
        size_t lo = 0;
        size_t hi = samples_.size() - 1;
        while (hi - lo > 1) {
            const size_t mid = (lo + hi) / 2;
            if (samples_[mid].offset <= offset)
                lo = mid;
            else
                hi = mid;
        }
        const Sample& a = samples_[lo];
        const Sample& b = samples_[hi];
        if (b.offset == a.offset)
            return b.value;
        return a.value + (b.value - a.value) * double(offset - a.offset) / double(b.offset - a.offset);
    }

private:
    void thin() {
        const Sample last = samples_.back();
        size_t kept = 0;
        for (size_t i = 0; i < samples_.size(); i += 2)
            samples_[kept++] = samples_[i];
        samples_.resize(kept);
        if (samples_.back().offset != last.offset)
            samples_.push_back(last);
        const uint64_t span = samples_.back().offset - samples_.front().offset;
        gap_ = span / (capacity_ / 2);
    }

    size_t capacity_;
    uint64_t gap_ = 0;
    std::vector<Sample> samples_;
};

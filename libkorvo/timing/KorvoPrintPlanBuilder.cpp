// The G-code line reader behind print plans and the merge of the slicer's timing with our own.
#include "timing/KorvoPrintPlanBuilder.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>

namespace {

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r';
}

// A decimal number at p ("-1.5", "+2", ".5", "1e3"); false when there is none.
bool parseNumber(const char*& p, const char* end, double& out) {
    const char* q = p;
    bool negative = false;
    if (q < end && (*q == '-' || *q == '+'))
        negative = *q++ == '-';
    double value = 0.0;
    bool digits = false;
    while (q < end && *q >= '0' && *q <= '9') {
        value = value * 10.0 + (*q++ - '0');
        digits = true;
    }
    if (q < end && *q == '.') {
        ++q;
        double scale = 0.1;
        while (q < end && *q >= '0' && *q <= '9') {
            value += (*q++ - '0') * scale;
            scale *= 0.1;
            digits = true;
        }
    }
    if (!digits)
        return false;
    if (q + 1 < end && (*q == 'e' || *q == 'E') && (std::isdigit(static_cast<unsigned char>(q[1])) || q[1] == '-')) {
        ++q;
        double exponent = 0.0;
        if (parseNumber(q, end, exponent))
            value *= std::pow(10.0, exponent);
    }
    if (!std::isfinite(value))
        value = HUGE_VAL; // "1e400" and 400 digits alike: out of every range, whatever its sign
    out = negative ? -value : value;
    p = q;
    return true;
}

bool startsWith(const char* begin, const char* end, const char* text) {
    const size_t n = std::strlen(text);
    return size_t(end - begin) >= n && std::memcmp(begin, text, n) == 0;
}

// "1d 2h 3m 4s", "2h 03m 10s", "45m 12s": seconds, or -1.
double parseDuration(const char* p, const char* end) {
    double total = 0.0;
    bool any = false;
    while (p < end) {
        while (p < end && isSpace(*p))
            ++p;
        double n = 0.0;
        if (!parseNumber(p, end, n))
            break;
        if (p >= end)
            break;
        const char unit = char(std::tolower(static_cast<unsigned char>(*p++)));
        const double scale = unit == 'd'   ? 86400.0
                             : unit == 'h' ? 3600.0
                             : unit == 'm' ? 60.0
                             : unit == 's' ? 1.0
                                           : -1.0;
        if (scale < 0.0)
            break;
        total += n * scale;
        any = true;
    }
    return any ? total : -1.0;
}

const char* findText(const char* begin, const char* end, const char* text) {
    const size_t n = std::strlen(text);
    for (const char* p = begin; p + n <= end; ++p)
        if (std::memcmp(p, text, n) == 0)
            return p;
    return nullptr;
}

} // namespace

KorvoPrintPlanBuilder::KorvoPrintPlanBuilder()
    : own_(KorvoPrintPlan::kMaxPoints), elapsed_(KorvoPrintPlan::kMaxPoints), remaining_(KorvoPrintPlan::kMaxPoints),
      fraction_(KorvoPrintPlan::kMaxPoints) {
    pending_.reserve(kMaxLine);
    own_.add(0, 0.0);
    timer_.setSink(&own_);
}

void KorvoPrintPlanBuilder::feed(const char* data, size_t size) {
    if (binary_) {
        offset_ += size;
        return;
    }
    const char* p = data;
    const char* end = data + size;
    while (p < end) {
        const char* newline = static_cast<const char*>(std::memchr(p, '\n', size_t(end - p)));
        const char* stop = newline ? newline : end;
        if (std::memchr(p, '\0', size_t(stop - p))) {
            // Not a text file: nothing in it can be trusted as G-code.
            binary_ = true;
            offset_ += size_t(end - p);
            return;
        }
        if (!newline) {
            if (pending_.empty())
                lineStart_ = offset_;
            const size_t room = kMaxLine - pending_.size();
            pending_.append(p, std::min(room, size_t(end - p)));
            offset_ += size_t(end - p);
            return;
        }
        const uint64_t lineEnd = offset_ + size_t(newline - p) + 1;
        if (pending_.empty()) {
            line(p, std::min(newline, p + kMaxLine), offset_, lineEnd);
        } else {
            const size_t room = kMaxLine - pending_.size();
            pending_.append(p, std::min(room, size_t(newline - p)));
            line(pending_.data(), pending_.data() + pending_.size(), lineStart_, lineEnd);
            pending_.clear();
        }
        offset_ = lineEnd;
        p = newline + 1;
    }
}

void KorvoPrintPlanBuilder::line(const char* p, const char* end, uint64_t beginOffset, uint64_t endOffset) {
    while (p < end && isSpace(*p))
        ++p;
    const char* semicolon = std::find(p, end, ';');
    if (semicolon != end) {
        comment(semicolon + 1, end, endOffset);
        end = semicolon;
    }
    // A line number and a checksum, as hosts send them, are not part of the command.
    if (p < end && (*p == 'N' || *p == 'n')) {
        ++p;
        double ignored = 0.0;
        parseNumber(p, end, ignored);
        while (p < end && isSpace(*p))
            ++p;
    }
    end = std::find(p, end, '*');
    if (p >= end)
        return;
    const char letter = char(std::toupper(static_cast<unsigned char>(*p)));
    if (letter != 'G' && letter != 'M')
        return;
    ++p;
    double number = 0.0;
    if (!parseNumber(p, end, number) || number < 0.0 || number > 9999.0)
        return;
    // G29.1 and the like are subcommands; only whole numbers are ours.
    if (p < end && *p == '.')
        return;
    GcodeMotionTimer::Params params;
    while (p < end) {
        while (p < end && isSpace(*p))
            ++p;
        if (p >= end)
            break;
        const char key = char(std::toupper(static_cast<unsigned char>(*p)));
        ++p;
        if (key < 'A' || key > 'Z')
            continue;
        double value = 0.0;
        if (parseNumber(p, end, value)) {
            params.set(key, value);
            // Words may run together ("X1Y2"); anything else up to the next letter is noise.
            while (p < end && !isSpace(*p) && !std::isalpha(static_cast<unsigned char>(*p)))
                ++p;
        } else {
            params.set(key, 0.0);
            // A text argument, not a parameter.
            while (p < end && !isSpace(*p))
                ++p;
        }
    }
    const int code = int(number);
    if (letter == 'M' && code == 73) {
        // The silent-mode variant (Q, S) times a different machine setting.
        // Slicers repeat a mark when the other figure changes; only where a figure changes does it
        // tell where the time stands.
        if (params.has('R') && params.get('R') * 60.0 <= GcodeMotionTimer::kMaxPlannedSeconds) {
            const double remaining = std::max(0.0, params.get('R')) * 60.0;
            if (remaining_.empty() || remaining_.samples().back().value != remaining)
                remaining_.add(endOffset, remaining);
        }
        if (params.has('P')) {
            const double fraction = std::clamp(params.get('P') / 100.0, 0.0, 1.0);
            if (fraction_.empty() || fraction_.samples().back().value != fraction)
                fraction_.add(endOffset, fraction);
        }
        return;
    }
    timer_.command(letter, code, params, beginOffset, endOffset);
}

void KorvoPrintPlanBuilder::comment(const char* p, const char* end, uint64_t endOffset) {
    while (p < end && isSpace(*p))
        ++p;
    if (startsWith(p, end, "TIME_ELAPSED:")) {
        const char* q = p + 13;
        double seconds = 0.0;
        if (parseNumber(q, end, seconds) && seconds >= 0.0 && seconds <= GcodeMotionTimer::kMaxPlannedSeconds)
            elapsed_.add(endOffset, seconds);
        return;
    }
    if (startsWith(p, end, "TIME:")) {
        const char* q = p + 5;
        double seconds = 0.0;
        if (headerTotal_ < 0.0 && parseNumber(q, end, seconds) && seconds > 0.0 &&
            seconds <= GcodeMotionTimer::kMaxPlannedSeconds)
            headerTotal_ = seconds;
        return;
    }
    if (startsWith(p, end, "estimated printing time")) {
        // Slicers that time two machine modes say which one; the normal mode is the one printers run.
        const char* equals = std::find(p, end, '=');
        if (equals == end || findText(p, equals, "silent") || footerTotal_ >= 0.0)
            return;
        const double seconds = parseDuration(equals + 1, end);
        if (seconds > 0.0 && seconds <= GcodeMotionTimer::kMaxPlannedSeconds)
            footerTotal_ = seconds;
    }
}

KorvoPrintPlan KorvoPrintPlanBuilder::finish() {
    KorvoPrintPlan plan;
    if (!pending_.empty() && !binary_) {
        std::string last;
        last.swap(pending_);
        line(last.data(), last.data() + last.size(), lineStart_, offset_);
    }
    timer_.finish();
    const uint64_t size = offset_;
    const bool marks =
        !elapsed_.empty() || !remaining_.empty() || !fraction_.empty() || headerTotal_ > 0.0 || footerTotal_ > 0.0;
    if (binary_ || size == 0 || (!timer_.sawMotion() && !marks))
        return plan;
    const double ownTotal = timer_.committedSeconds();
    own_.add(size, ownTotal);

    double total = ownTotal;
    if (headerTotal_ > 0.0)
        total = headerTotal_;
    else if (footerTotal_ > 0.0)
        total = footerTotal_;
    else if (!remaining_.empty())
        total = remaining_.samples().front().value + own_.at(remaining_.samples().front().offset);
    else if (!elapsed_.empty())
        total = elapsed_.samples().back().value + (ownTotal - own_.at(elapsed_.samples().back().offset));
    if (!(total > 0.0))
        return plan;

    // The slicer's marks as planned seconds at their offsets, from the start to the end of the file.
    SampledTimeline anchors(2 * KorvoPrintPlan::kMaxPoints + 2);
    anchors.add(0, 0.0);
    // Of the two figures of M73, the one that changes more often tells the time more finely: whole
    // minutes left for a short print, whole percent for a long one.
    const SampledTimeline* kind = !elapsed_.empty()                                           ? &elapsed_
                                  : remaining_.samples().size() >= fraction_.samples().size() ? &remaining_
                                                                                              : &fraction_;
    bool first = true;
    for (const SampledTimeline::Sample& s : kind->samples()) {
        double t = s.value;
        if (kind == &remaining_) {
            // Where the whole minutes left drop by one, the time left is about half a minute above
            // the new figure, however the slicer rounds; the first mark only states the start.
            t = total - s.value - (first ? 0.0 : 30.0);
        } else if (kind == &fraction_) {
            t = s.value * total;
        }
        first = false;
        anchors.add(s.offset, std::clamp(t, anchors.samples().back().value, total));
    }
    anchors.add(size, total);

    // Between two marks, time goes as our own timing of the moves says; where we saw no time pass
    // between them, it goes with the bytes.
    SampledTimeline merged(2 * KorvoPrintPlan::kMaxPoints + 2);
    const std::vector<SampledTimeline::Sample>& a = anchors.samples();
    const std::vector<SampledTimeline::Sample>& o = own_.samples();
    size_t j = 0;
    for (size_t i = 0; i + 1 < a.size(); ++i) {
        const SampledTimeline::Sample& from = a[i];
        const SampledTimeline::Sample& to = a[i + 1];
        if (to.offset <= from.offset)
            continue;
        merged.add(from.offset, from.value);
        const double ownFrom = own_.at(from.offset);
        const double ownTo = own_.at(to.offset);
        while (j < o.size() && o[j].offset <= from.offset)
            ++j;
        for (; j < o.size() && o[j].offset < to.offset; ++j) {
            const double share = ownTo > ownFrom ? (o[j].value - ownFrom) / (ownTo - ownFrom)
                                                 : double(o[j].offset - from.offset) / double(to.offset - from.offset);
            merged.add(o[j].offset, from.value + (to.value - from.value) * share);
        }
    }
    merged.add(size, total);

    // Down to the plan's size: every other point until it fits.
    std::vector<KorvoPrintPlan::Point_t> points;
    const std::vector<SampledTimeline::Sample>& m = merged.samples();
    size_t step = 1;
    while ((m.size() + step - 1) / step + 1 > KorvoPrintPlan::kMaxPoints)
        step *= 2;
    for (size_t i = 0; i < m.size(); i += step)
        points.push_back({m[i].offset, m[i].value});
    if (points.back().offset != m.back().offset)
        points.push_back({m.back().offset, m.back().value});
    plan.source_ = marks ? KorvoPrintPlan::SlicerTiming : KorvoPrintPlan::MoveAnalysis;
    plan.fileSize_ = size;
    plan.points_ = std::move(points);
    return plan;
}

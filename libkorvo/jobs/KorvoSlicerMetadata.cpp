// Reading the slicers' comments from a G-code file's start and end, line by line.
#include "korvo/KorvoSlicerMetadata.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstring>
#include <string_view>

namespace {

using Thumbnail = KorvoSlicerMetadata::Thumbnail;

bool isSpace(char c) {
    return c == ' ' || c == '\t' || c == '\r' || c == '\f' || c == '\v';
}

bool isDigit(char c) {
    return c >= '0' && c <= '9';
}

char lower(char c) {
    return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c;
}

std::string_view trim(std::string_view text) {
    while (!text.empty() && isSpace(text.front()))
        text.remove_prefix(1);
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// Slicers and versions differ in capitals ("Build time", "Build Time"), so keys are compared without them.
bool startsWith(std::string_view text, std::string_view prefix) {
    if (text.size() < prefix.size())
        return false;
    for (size_t i = 0; i < prefix.size(); ++i)
        if (lower(text[i]) != lower(prefix[i]))
            return false;
    return true;
}

// What follows key in text, or nothing when text does not start with it.
std::optional<std::string_view> after(std::string_view text, std::string_view key) {
    if (!startsWith(text, key))
        return std::nullopt;
    return trim(text.substr(key.size()));
}

// A number at the start of text (after blanks), read the same whatever the process's locale is: a
// program may have set one that writes decimal commas.
std::optional<double> leadingNumber(std::string_view text, size_t* used = nullptr) {
    size_t at = 0;
    while (at < text.size() && isSpace(text[at]))
        ++at;
    double value = 0;
    const auto result = std::from_chars(text.data() + at, text.data() + text.size(), value);
    if (result.ec != std::errc() || !std::isfinite(value))
        return std::nullopt;
    if (used)
        *used = static_cast<size_t>(result.ptr - text.data());
    return value;
}

// One figure per extruder, "12.5, 3.25" or "1.2m, 0.5m": their sum, when every one reads as a number.
std::optional<double> sumOfList(std::string_view text) {
    double sum = 0;
    bool any = false;
    while (!text.empty()) {
        const size_t comma = text.find(',');
        const std::string_view item = trim(text.substr(0, comma));
        if (!item.empty()) {
            const auto value = leadingNumber(item);
            if (!value || *value < 0)
                return std::nullopt;
            sum += *value;
            any = true;
        }
        if (comma == std::string_view::npos)
            break;
        text.remove_prefix(comma + 1);
    }
    if (!any)
        return std::nullopt;
    return sum;
}

// "1d 2h 3m 4s", "18m 14s", "2 hours 8 minutes", "45 sec": each number counts by the word after it.
std::optional<double> duration(std::string_view text) {
    double seconds = 0;
    bool any = false;
    size_t at = 0;
    while (at < text.size()) {
        if (!isDigit(text[at])) {
            ++at;
            continue;
        }
        size_t used = 0;
        const auto value = leadingNumber(text.substr(at), &used);
        if (!value)
            return std::nullopt;
        at += used;
        while (at < text.size() && isSpace(text[at]))
            ++at;
        if (at == text.size())
            break;
        double unit = 0;
        switch (lower(text[at])) {
        case 'd': unit = 86400; break;
        case 'h': unit = 3600; break;
        case 'm': unit = 60; break;
        case 's': unit = 1; break;
        default: break;
        }
        if (unit > 0) {
            seconds += *value * unit;
            any = true;
        }
    }
    if (!any)
        return std::nullopt;
    return seconds;
}

// Zero means the slicer had no figure (PrusaSlicer writes "0.00" grams without a density).
void setPositive(std::optional<double>& field, std::optional<double> value, bool overrule = false) {
    if (value && *value > 0 && (overrule || !field))
        field = *value;
}

int base64Value(char c) {
    if (c >= 'A' && c <= 'Z')
        return c - 'A';
    if (c >= 'a' && c <= 'z')
        return c - 'a' + 26;
    if (c >= '0' && c <= '9')
        return c - '0' + 52;
    if (c == '+')
        return 62;
    if (c == '/')
        return 63;
    return -1;
}

// Strict: whole quartets, "=" only as padding at the end.
bool decodeBase64(const std::string& text, std::vector<uint8_t>& out) {
    if (text.empty() || text.size() % 4 != 0)
        return false;
    size_t padding = 0;
    if (text.back() == '=')
        padding = text[text.size() - 2] == '=' ? 2 : 1;
    out.clear();
    out.reserve(text.size() / 4 * 3);
    uint32_t bits = 0;
    for (size_t i = 0; i < text.size() - padding; ++i) {
        const int value = base64Value(text[i]);
        if (value < 0)
            return false;
        bits = (bits << 6) | static_cast<uint32_t>(value);
        if (i % 4 == 3) {
            out.push_back(static_cast<uint8_t>(bits >> 16));
            out.push_back(static_cast<uint8_t>(bits >> 8));
            out.push_back(static_cast<uint8_t>(bits));
            bits = 0;
        }
    }
    if (padding == 1) {
        out.push_back(static_cast<uint8_t>(bits >> 10));
        out.push_back(static_cast<uint8_t>(bits >> 2));
    } else if (padding == 2) {
        out.push_back(static_cast<uint8_t>(bits >> 4));
    }
    return true;
}

bool hasSignature(KorvoSlicerMetadata::ImageFormat format, const std::vector<uint8_t>& bytes) {
    static const uint8_t png[] = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1a, '\n'};
    static const uint8_t jpg[] = {0xff, 0xd8, 0xff};
    static const uint8_t qoi[] = {'q', 'o', 'i', 'f'};
    auto starts = [&](const uint8_t* magic, size_t length) {
        return bytes.size() > length && std::memcmp(bytes.data(), magic, length) == 0;
    };
    switch (format) {
    case KorvoSlicerMetadata::Png: return starts(png, sizeof png);
    case KorvoSlicerMetadata::Jpg: return starts(jpg, sizeof jpg);
    case KorvoSlicerMetadata::Qoi: return starts(qoi, sizeof qoi);
    }
    return false;
}

// Takes the bytes of one window or of several, split into lines wherever the reads happen to end.
class Scanner {
public:
    explicit Scanner(KorvoSlicerMetadata& metadata) : metadata_(metadata) {}

    void feed(const char* data, size_t length) {
        while (length > 0) {
            const char* newline = static_cast<const char*>(std::memchr(data, '\n', length));
            const size_t piece = newline ? static_cast<size_t>(newline - data) : length;
            if (skipping_) {
                // The rest of a line cut by a window's start, or of one too long to be a slicer's.
            } else if (!newline && carry_.empty() && piece <= KorvoSlicerMetadata::kMaxLineBytes) {
                carry_.assign(data, piece);
            } else if (carry_.empty() && newline) {
                if (piece <= KorvoSlicerMetadata::kMaxLineBytes)
                    line(std::string_view(data, piece));
            } else if (carry_.size() + piece > KorvoSlicerMetadata::kMaxLineBytes) {
                carry_.clear();
                skipping_ = true;
            } else {
                carry_.append(data, piece);
                if (newline) {
                    line(carry_);
                    carry_.clear();
                }
            }
            if (!newline)
                return;
            skipping_ = false;
            data = newline + 1;
            length -= piece + 1;
        }
    }

    // The next bytes start inside a line somewhere further on in the file: the line cut off at the end
    // of the last window and the one cut off at the start of the next are both incomplete.
    void jump() {
        carry_.clear();
        skipping_ = true;
        abandonBlock();
    }

    // The end of the file: a last line without a line end still counts.
    void finish() {
        if (!skipping_ && !carry_.empty())
            line(carry_);
        carry_.clear();
        abandonBlock();
    }

private:
    void line(std::string_view text) {
        text = trim(text);
        if (text.empty())
            return;
        if (text.front() != ';') {
            // A picture's lines are all comments; anything else ends it as damaged.
            abandonBlock();
            command(text);
            return;
        }
        const std::string_view body = trim(text.substr(1));
        if (startsWith(body, "thumbnail")) {
            thumbnailLine(body);
            return;
        }
        if (inBlock_) {
            blockData(body);
            return;
        }
        comment(body);
    }

    void comment(std::string_view body) {
        KorvoSlicerMetadata& m = metadata_;
        std::optional<std::string_view> value;
        // PrusaSlicer, OrcaSlicer, SuperSlicer: the trailer and the settings after it.
        if ((value = after(body, "filament used [mm] =")))
            setPositive(m.filament_mm, sumOfList(*value));
        else if ((value = after(body, "filament used [cm3] =")))
            setPositive(m.filament_cm3, sumOfList(*value));
        else if ((value = after(body, "total filament used [g] =")))
            setPositive(m.filament_g, leadingNumber(*value), true);
        else if ((value = after(body, "filament used [g] =")))
            setPositive(m.filament_g, sumOfList(*value));
        else if ((value = after(body, "estimated printing time (normal mode) =")) ||
                 (value = after(body, "estimated printing time =")))
            setPositive(m.estimated_seconds, duration(*value));
        else if ((value = after(body, "filament_type =")))
            setType(*value, ';');
        // OrcaSlicer's header block.
        else if ((value = after(body, "total filament length [mm] :")))
            setPositive(m.filament_mm, leadingNumber(*value));
        else if ((value = after(body, "total filament volume [cm^3] :")))
            setPositive(m.filament_cm3, leadingNumber(*value));
        else if ((value = after(body, "total filament weight [g] :")))
            setPositive(m.filament_g, leadingNumber(*value));
        else if (startsWith(body, "model printing time:")) {
            const size_t total = body.find("total estimated time:");
            if (total != std::string_view::npos)
                setPositive(m.estimated_seconds, duration(body.substr(total)));
        }
        // Cura's header.
        else if ((value = after(body, "TIME:")) || (value = after(body, "PRINT.TIME:"))) {
            const auto seconds = leadingNumber(*value);
            // The engine writes 6666 until Cura's front end puts in its estimate.
            if (seconds && *seconds != 6666)
                setPositive(m.estimated_seconds, seconds);
        } else if ((value = after(body, "Filament used:"))) {
            const auto metres = sumOfList(*value);
            if (metres)
                setPositive(m.filament_mm, *metres * 1000);
        } else if ((value = after(body, "Filament type =")))
            setType(*value, ',');
        // Simplify3D's build summary (version 5 says "Material" where 4 says "Filament"/"Plastic").
        else if ((value = after(body, "Build time:")))
            setPositive(m.estimated_seconds, duration(*value));
        else if ((value = after(body, "Filament length:")) || (value = after(body, "Material Length:")))
            setPositive(m.filament_mm, leadingNumber(*value));
        else if ((value = after(body, "Plastic volume:")) || (value = after(body, "Material Volume:"))) {
            const auto cubicMm = leadingNumber(*value);
            if (cubicMm)
                setPositive(m.filament_cm3, *cubicMm / 1000);
        } else if ((value = after(body, "Plastic weight:")) || (value = after(body, "Material Weight:")))
            setPositive(m.filament_g, leadingNumber(*value));
        else if ((value = after(body, "makerBotModelMaterial,")) || (value = after(body, "printMaterial,")))
            setType(*value, ',');
        // Who wrote the file.
        else if (m.slicer.empty()) {
            if ((value = after(body, "generated by "))) {
                const size_t on = value->find(" on ");
                m.slicer = std::string(trim(value->substr(0, on)));
            } else if ((value = after(body, "Generated with ")) || (value = after(body, "G-Code generated by "))) {
                m.slicer = std::string(*value);
            }
        }
    }

    void setType(std::string_view list, char separator) {
        if (!metadata_.filament_type.empty())
            return;
        std::vector<std::string_view> seen;
        std::string joined;
        while (!list.empty()) {
            const size_t end = list.find(separator);
            std::string_view item = trim(list.substr(0, end));
            if (item.size() >= 2 && item.front() == '"' && item.back() == '"')
                item = trim(item.substr(1, item.size() - 2));
            if (!item.empty() && std::find(seen.begin(), seen.end(), item) == seen.end()) {
                seen.push_back(item);
                if (!joined.empty())
                    joined += ", ";
                joined += item;
            }
            if (end == std::string_view::npos)
                break;
            list.remove_prefix(end + 1);
        }
        metadata_.filament_type = joined;
    }

    // The first heating targets: "M104 S210", "N12 M190 S60*33", "M109 T0 S215 ; wait".
    void command(std::string_view text) {
        if (metadata_.nozzle_target && metadata_.bed_target)
            return;
        text = text.substr(0, std::min(text.find(';'), text.find('*')));
        size_t at = 0;
        auto word = [&](char& letter, std::string_view& argument) {
            while (at < text.size() && isSpace(text[at]))
                ++at;
            if (at >= text.size())
                return false;
            letter = static_cast<char>(std::toupper(static_cast<unsigned char>(text[at++])));
            const size_t start = at;
            while (at < text.size() && !isSpace(text[at]))
                ++at;
            argument = text.substr(start, at - start);
            return true;
        };
        char letter = 0;
        std::string_view argument;
        if (!word(letter, argument))
            return;
        if (letter == 'N' && !word(letter, argument))
            return;
        if (letter != 'M')
            return;
        int code = -1;
        if (std::from_chars(argument.data(), argument.data() + argument.size(), code).ptr !=
            argument.data() + argument.size())
            return;
        std::optional<double>* target = nullptr;
        if (code == 104 || code == 109)
            target = &metadata_.nozzle_target;
        else if (code == 140 || code == 190)
            target = &metadata_.bed_target;
        if (!target || *target)
            return;
        while (word(letter, argument)) {
            if (letter == 'S') {
                // A start script that first turns a heater off says nothing of the print's target.
                setPositive(*target, leadingNumber(argument));
                return;
            }
        }
    }

    // "thumbnail begin 300x300 12345", "thumbnail_JPG begin ...", "thumbnail_QOI end".
    void thumbnailLine(std::string_view body) {
        std::string_view rest = body.substr(std::strlen("thumbnail"));
        KorvoSlicerMetadata::ImageFormat format = KorvoSlicerMetadata::Png;
        if (startsWith(rest, "_JPG "))
            format = KorvoSlicerMetadata::Jpg;
        else if (startsWith(rest, "_QOI "))
            format = KorvoSlicerMetadata::Qoi;
        else if (!startsWith(rest, "_PNG ") && !startsWith(rest, " ")) {
            // Settings such as "; thumbnails = 16x16/PNG", or a format no one here reads.
            abandonBlock();
            return;
        }
        if (rest.front() == '_')
            rest.remove_prefix(4);
        rest = trim(rest);
        if (startsWith(rest, "end")) {
            if (inBlock_ && format == format_)
                endBlock();
            else
                abandonBlock();
            return;
        }
        abandonBlock();
        if (!startsWith(rest, "begin"))
            return;
        rest = trim(rest.substr(5));
        // WxH, then the length of the base64 text.
        int width = 0, height = 0;
        size_t announced = 0;
        const char* p = rest.data();
        const char* end = rest.data() + rest.size();
        auto r = std::from_chars(p, end, width);
        if (r.ec != std::errc() || r.ptr == end || (*r.ptr != 'x' && *r.ptr != 'X'))
            return;
        r = std::from_chars(r.ptr + 1, end, height);
        if (r.ec != std::errc() || r.ptr == end || !isSpace(*r.ptr))
            return;
        p = r.ptr;
        while (p < end && isSpace(*p))
            ++p;
        r = std::from_chars(p, end, announced);
        if (r.ec != std::errc() || trim(std::string_view(r.ptr, static_cast<size_t>(end - r.ptr))).size() != 0)
            return;
        // Too large to keep once decoded: the block is passed over without gathering its text.
        if (width <= 0 || height <= 0 || announced == 0 ||
            announced > (KorvoSlicerMetadata::kMaxThumbnailBytes + 2) / 3 * 4)
            return;
        inBlock_ = true;
        format_ = format;
        width_ = width;
        height_ = height;
        announced_ = announced;
        text_.clear();
    }

    void blockData(std::string_view body) {
        if (text_.size() + body.size() > announced_) {
            // More than announced: damaged; its text is not gathered any further.
            abandonBlock();
            return;
        }
        text_.append(body.data(), body.size());
    }

    void endBlock() {
        inBlock_ = false;
        Thumbnail thumbnail;
        if (text_.size() != announced_ || !decodeBase64(text_, thumbnail.bytes))
            return abandonBlock();
        text_.clear();
        if (thumbnail.bytes.size() > KorvoSlicerMetadata::kMaxThumbnailBytes ||
            kept_ + thumbnail.bytes.size() > KorvoSlicerMetadata::kMaxThumbnailsBytes ||
            !hasSignature(format_, thumbnail.bytes))
            return;
        thumbnail.format = format_;
        thumbnail.width = width_;
        thumbnail.height = height_;
        kept_ += thumbnail.bytes.size();
        metadata_.thumbnails.push_back(std::move(thumbnail));
    }

    void abandonBlock() {
        inBlock_ = false;
        text_.clear();
        text_.shrink_to_fit();
    }

    KorvoSlicerMetadata& metadata_;
    std::string carry_;
    bool skipping_ = false;
    bool inBlock_ = false;
    KorvoSlicerMetadata::ImageFormat format_ = KorvoSlicerMetadata::Png;
    int width_ = 0;
    int height_ = 0;
    size_t announced_ = 0;
    std::string text_;
    size_t kept_ = 0;
};

// Where the end window starts: after the start window, and one byte early so that a line starting right
// at it is not taken for the rest of a cut one.
size_t tailStart(size_t length) {
    if (length <= KorvoSlicerMetadata::kHeadBytes + KorvoSlicerMetadata::kTailBytes)
        return KorvoSlicerMetadata::kHeadBytes;
    return length - KorvoSlicerMetadata::kTailBytes - 1;
}

} // namespace

bool KorvoSlicerMetadata::Empty() const {
    return thumbnails.empty() && !filament_mm && !filament_g && !filament_cm3 && filament_type.empty() &&
           !estimated_seconds && !nozzle_target && !bed_target && slicer.empty();
}

const KorvoSlicerMetadata::Thumbnail* KorvoSlicerMetadata::Largest() const {
    const Thumbnail* largest = nullptr;
    for (const Thumbnail& t : thumbnails)
        if (!largest || int64_t(t.width) * t.height > int64_t(largest->width) * largest->height)
            largest = &t;
    return largest;
}

const char* KorvoSlicerMetadata::FormatName(ImageFormat format) {
    switch (format) {
    case Png: return "PNG";
    case Jpg: return "JPG";
    case Qoi: return "QOI";
    }
    return "";
}

KorvoSlicerMetadata KorvoSlicerMetadata::ReadData(const uint8_t* data, size_t length) {
    KorvoSlicerMetadata metadata;
    Scanner scanner(metadata);
    const char* bytes = reinterpret_cast<const char*>(data);
    scanner.feed(bytes, std::min(length, kHeadBytes));
    if (length > kHeadBytes) {
        const size_t from = tailStart(length);
        if (from > kHeadBytes)
            scanner.jump();
        scanner.feed(bytes + from, length - from);
    }
    scanner.finish();
    return metadata;
}

KorvoSlicerMetadata KorvoSlicerMetadata::ReadFile(const std::string& path, int* error) {
    KorvoSlicerMetadata metadata;
    if (error)
        *error = 0;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    struct stat info {};
    int reason = 0;
    if (fd < 0 || ::fstat(fd, &info) != 0)
        reason = errno;
    else if (!S_ISREG(info.st_mode))
        reason = EINVAL; // a FIFO or a device has no end to read
    if (reason != 0) {
        if (fd >= 0)
            ::close(fd);
        if (error)
            *error = reason;
        return metadata;
    }
    Scanner scanner(metadata);
    static constexpr size_t kChunk = 64 * 1024;
    std::vector<char> chunk(kChunk);
    // Reads [from, to) in chunks; false on a read error.
    auto pass = [&](off_t from, off_t to) {
        while (from < to) {
            const size_t want = static_cast<size_t>(std::min<off_t>(to - from, kChunk));
            const ssize_t got = ::pread(fd, chunk.data(), want, from);
            if (got < 0 && errno == EINTR)
                continue;
            if (got < 0)
                return false;
            if (got == 0)
                break; // the file was cut short while being read
            scanner.feed(chunk.data(), static_cast<size_t>(got));
            from += got;
        }
        return true;
    };
    const size_t length = static_cast<size_t>(info.st_size);
    bool read = pass(0, static_cast<off_t>(std::min(length, kHeadBytes)));
    if (read && length > kHeadBytes) {
        const size_t from = tailStart(length);
        if (from > kHeadBytes)
            scanner.jump();
        read = pass(static_cast<off_t>(from), static_cast<off_t>(length));
    }
    reason = errno;
    ::close(fd);
    if (!read) {
        if (error)
            *error = reason;
        return KorvoSlicerMetadata();
    }
    scanner.finish();
    return metadata;
}

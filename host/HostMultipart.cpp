// multipart/form-data (RFC 7578) read incrementally. Every delimiter is CRLF "--" boundary; the body
// is read as if preceded by a CRLF so the first one looks like the rest. While in a part, all but the
// last delimiter-length bytes are handed on, since those may be the start of the next delimiter.
#include "HostMultipart.h"

#include <algorithm>
#include <cctype>
#include <cstring>

namespace {
// Caps on one part's header block and on the number of parts, so a body cannot make the reader
// hold headers without end.
constexpr size_t max_header_block = 8 * 1024;
constexpr int max_parts = 64;

std::string lower(std::string s)
{
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string trim(const std::string &s)
{
    // Only spaces and tabs are trimmed.
    size_t b = s.find_first_not_of(" \t");
    if (b == std::string::npos)
        return {};
    size_t e = s.find_last_not_of(" \t");
    return s.substr(b, e - b + 1);
}

// Parameters of a header value such as `form-data; name="file"; filename="a b.gcode"`; `first` gets
// the value before the first semicolon. False when a quoted string is not closed.
template <class F>
bool parse_parameters(const std::string &value, std::string &first, F &&on_param)
{
    // first is everything before the first semicolon, trimmed and lowercased. For `form-data;
    // name="file"; filename="a b.gcode"` it is form-data, then name gets file and filename gets "a
    // b.gcode".
    size_t i = value.find(';');
    first = lower(trim(value.substr(0, i)));
    while (i != std::string::npos && i < value.size()) {
        ++i;  // past ';'
        while (i < value.size() && (value[i] == ' ' || value[i] == '\t'))
            ++i;
        size_t eq = value.find('=', i);
        // A parameter without '=' ends the scan, and what was read so far stands.
        if (eq == std::string::npos)
            return true;
        std::string name = lower(trim(value.substr(i, eq - i)));
        i = eq + 1;
        std::string v;
        // In a quoted value a backslash takes the next character literally, so "a\"b" yields a"b.
        // Text between the closing quote and the next semicolon is skipped.
        if (i < value.size() && value[i] == '"') {
            ++i;
            bool closed = false;
            while (i < value.size()) {
                char c = value[i++];
                if (c == '\\' && i < value.size()) {
                    v += value[i++];
                } else if (c == '"') {
                    closed = true;
                    break;
                } else {
                    v += c;
                }
            }
            if (!closed)
                return false;
            i = value.find(';', i);
        } else {
            // An unquoted value runs to the next semicolon and is trimmed.
            size_t end = value.find(';', i);
            v = trim(value.substr(i, end == std::string::npos ? std::string::npos : end - i));
            i = end;
        }
        on_param(name, v);
    }
    return true;
}
} // namespace

HostMultipart::HostMultipart(const std::string &boundary, HostMultipartSink &sink)
    : sink_(sink), delimiter_("\r\n--" + boundary), pending_("\r\n")
{
}

std::optional<std::string> HostMultipart::boundary_of(const std::string &content_type)
{
    std::string type;
    std::string boundary;
    bool ok = parse_parameters(content_type, type, [&](const std::string &name, const std::string &value) {
        if (name == "boundary")
            boundary = value;
    });
    // Accepted only for multipart/form-data, with a boundary of 1 to 70 characters from the RFC
    // 2046 set and not ending in a space. `boundary="x y"` passes; `boundary=a;b` yields a.
    if (!ok || type != "multipart/form-data" || boundary.empty() || boundary.size() > 70)
        return std::nullopt;
    static const char allowed[] = "'()+_,-./:=? ";
    for (char c : boundary) {
        if (!std::isalnum(static_cast<unsigned char>(c)) && !std::strchr(allowed, c))
            return std::nullopt;
    }
    if (boundary.back() == ' ')
        return std::nullopt;
    return boundary;
}

bool HostMultipart::fail(const char *why)
{
    state_ = State::Failed;
    error_ = why;
    // Nothing is held after a failure, since feed refuses all further input.
    pending_.clear();
    return false;
}

bool HostMultipart::feed(const char *data, size_t size)
{
    if (state_ == State::Failed)
        return false;
    // Trailing bytes are neither stored nor checked.
    if (state_ == State::Epilogue)
        return true;  // anything after the closing delimiter is ignored
    pending_.append(data, size);
    // step() runs until it needs more bytes, the body ends or reading fails, so one feed may pass
    // several parts.
    while (step()) {
    }
    return state_ != State::Failed;
}

// One move of the reader over pending_; false when it needs more bytes (or has failed or ended).
bool HostMultipart::step()
{
    switch (state_) {
    case State::Preamble: {
        size_t at = pending_.find(delimiter_);
        if (at == std::string::npos) {
            // Keep what may be the start of the delimiter; the preamble itself is ignored.
            if (pending_.size() >= delimiter_.size())
                pending_.erase(0, pending_.size() - delimiter_.size() + 1);
            return false;
        }
        pending_.erase(0, at + delimiter_.size());
        state_ = State::AfterDelimiter;
        return true;
    }
    case State::AfterDelimiter: {
        // Two bytes are needed to tell the closing "--" from the start of a part.
        if (pending_.size() < 2)
            return false;
        if (pending_.compare(0, 2, "--") == 0) {
            pending_.clear();
            state_ = State::Epilogue;
            return false;
        }
        // Transport padding (spaces, tabs) may follow a delimiter before its line ends.
        size_t eol = pending_.find("\r\n");
        if (eol == std::string::npos) {
            // Padding so far, perhaps with the line's CR; its LF has yet to come.
            size_t other = pending_.find_first_not_of(" \t");
            // Only spaces and tabs may come before the line end, plus a final CR whose LF has not
            // arrived.
            if (other != std::string::npos && !(other == pending_.size() - 1 && pending_.back() == '\r'))
                return fail("a boundary line is followed by other text");
            if (pending_.size() > 1024)
                return fail("a boundary line does not end");
            return false;
        }
        if (pending_.find_first_not_of(" \t") < eol)
            return fail("a boundary line is followed by other text");
        pending_.erase(0, eol + 2);
        // Counted as each part opens: the 65th fails before its headers are read.
        if (++parts_ > max_parts)
            return fail("too many parts");
        state_ = State::Headers;
        return true;
    }
    case State::Headers: {
        size_t end = pending_.find("\r\n\r\n");
        // A part starting with a blank line has an empty header block. parse_headers then fails it
        // for lacking a Content-Disposition.
        if (pending_.compare(0, 2, "\r\n") == 0)
            end = 0;  // a part without headers
        if (end == std::string::npos) {
            if (pending_.size() > max_header_block)
                return fail("a part's headers are too long");
            return false;
        }
        if (end > max_header_block)
            return fail("a part's headers are too long");
        std::string block = pending_.substr(0, end);
        // Removes the block and its blank line: 2 bytes when the block is empty, otherwise the
        // block plus CRLF CRLF.
        pending_.erase(0, end == 0 ? 2 : end + 4);
        if (!parse_headers(block))
            return false;
        if (!sink_.part_begin(part_)) {
            // A sink that stops leaves error_ empty, as feed's callers expect.
            state_ = State::Failed;
            return false;
        }
        state_ = State::Body;
        return true;
    }
    case State::Body: {
        size_t at = pending_.find(delimiter_);
        size_t hand_on = at;
        if (at == std::string::npos)
            hand_on = pending_.size() >= delimiter_.size() ? pending_.size() - delimiter_.size() + 1 : 0;
        if (hand_on > 0 && !sink_.part_data(pending_.data(), hand_on)) {
            state_ = State::Failed;
            return false;
        }
        if (at == std::string::npos) {
            pending_.erase(0, hand_on);
            return false;
        }
        pending_.erase(0, at + delimiter_.size());
        if (!sink_.part_end()) {
            state_ = State::Failed;
            return false;
        }
        state_ = State::AfterDelimiter;
        return true;
    }
    case State::Epilogue:
    case State::Failed:
        return false;
    }
    return false;
}

bool HostMultipart::parse_headers(const std::string &block)
{
    // Resetting part_ keeps one part's filename or type from carrying into the next.
    part_ = HostFormPart{};
    bool disposition = false;
    size_t start = 0;
    while (start < block.size()) {
        size_t eol = block.find("\r\n", start);
        std::string line = block.substr(start, eol == std::string::npos ? std::string::npos : eol - start);
        start = eol == std::string::npos ? block.size() : eol + 2;
        size_t colon = line.find(':');
        if (colon == std::string::npos || colon == 0)
            return fail("a part header has no name");
        // Header names are compared case-insensitively. Headers other than Content-Disposition and
        // Content-Type are ignored, and a later one of these overrides an earlier one.
        std::string name = lower(trim(line.substr(0, colon)));
        std::string value = trim(line.substr(colon + 1));
        if (name == "content-disposition") {
            std::string kind;
            bool ok = parse_parameters(value, kind, [&](const std::string &param, const std::string &v) {
                if (param == "name") {
                    part_.name = v;
                } else if (param == "filename") {
                    part_.filename = v;
                    part_.has_filename = true;
                }
            });
            if (!ok || kind != "form-data")
                return fail("a part's Content-Disposition is not form-data");
            disposition = true;
        } else if (name == "content-type") {
            part_.content_type = value;
        }
    }
    if (!disposition || part_.name.empty())
        return fail("a part has no field name");
    return true;
}

// JSON writing with escaping that no byte gets past, and reading of request bodies through yajl's tree.
#include "HostJson.h"

#include <yajl/yajl_tree.h>

#include <cmath>
#include <cstdio>

// Writes the comma owed to the item before this one. need_comma_ is cleared by begin_object,
// begin_array and key, so the first member of a container and a key's value get none. Every
// finished item sets it again.
void HostJsonWriter::separate()
{
    if (need_comma_)
        out_ += ',';
    need_comma_ = true;
}

HostJsonWriter &HostJsonWriter::begin_object()
{
    separate();
    out_ += '{';
    // Cleared after the brace so that the first member is written without a leading comma.
    need_comma_ = false;
    return *this;
}

HostJsonWriter &HostJsonWriter::end_object()
{
    // No separate() here: a closing bracket never takes a comma. Setting need_comma_ makes the
    // whole container count as one finished item, so a sibling after it gets its comma.
    out_ += '}';
    need_comma_ = true;
    return *this;
}

HostJsonWriter &HostJsonWriter::begin_array()
{
    separate();
    out_ += '[';
    need_comma_ = false;
    return *this;
}

HostJsonWriter &HostJsonWriter::end_array()
{
    out_ += ']';
    need_comma_ = true;
    return *this;
}

HostJsonWriter &HostJsonWriter::key(const std::string &name)
{
    // The comma goes before the key, not its value. Clearing need_comma_ after the colon makes the
    // following value() write straight after it.
    separate();
    out_ += quote(name);
    out_ += ':';
    need_comma_ = false;
    return *this;
}

HostJsonWriter &HostJsonWriter::value(const std::string &text)
{
    separate();
    out_ += quote(text);
    return *this;
}

HostJsonWriter &HostJsonWriter::value(const char *text)
{
    return value(std::string(text));
}

HostJsonWriter &HostJsonWriter::value(bool flag)
{
    separate();
    out_ += flag ? "true" : "false";
    return *this;
}

HostJsonWriter &HostJsonWriter::value(int64_t number)
{
    separate();
    out_ += std::to_string(number);
    return *this;
}

HostJsonWriter &HostJsonWriter::value(double number)
{
    // NaN and infinities have no JSON form, so they are written as null. "%.6g" keeps six
    // significant digits: 3.14159265 becomes 3.14159, and 1e20 becomes 1e+20.
    if (!std::isfinite(number))
        return null();
    separate();
    char buf[32];
    std::snprintf(buf, sizeof buf, "%.6g", number);
    out_ += buf;
    return *this;
}

HostJsonWriter &HostJsonWriter::null()
{
    separate();
    out_ += "null";
    return *this;
}

namespace {
// Length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
size_t utf8_length(const std::string &s, size_t i)
{
    // The lead byte gives the length and its payload bits. Each following byte must be 10xxxxxx.
    // Example: C0 80 decodes to 0, which is below smallest[2] = 0x80, so it is rejected as
    // overlong. ED A0 80 decodes to 0xD800, a surrogate, so it is rejected.
    auto byte = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
    unsigned char c = byte(i);
    size_t n;
    uint32_t cp;
    if (c < 0x80)
        return 1;
    if ((c & 0xE0) == 0xC0) {
        n = 2;
        cp = c & 0x1F;
    } else if ((c & 0xF0) == 0xE0) {
        n = 3;
        cp = c & 0x0F;
    } else if ((c & 0xF8) == 0xF0) {
        n = 4;
        cp = c & 0x07;
    } else {
        return 0;
    }
    if (i + n > s.size())
        return 0;
    for (size_t k = 1; k < n; ++k) {
        if ((byte(i + k) & 0xC0) != 0x80)
            return 0;
        cp = (cp << 6) | (byte(i + k) & 0x3F);
    }
    static const uint32_t smallest[] = {0, 0, 0x80, 0x800, 0x10000};
    if (cp < smallest[n] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
        return 0;
    return n;
}
} // namespace

std::string HostJsonWriter::quote(const std::string &text)
{
    std::string out;
    out.reserve(text.size() + 2);
    out += '"';
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        size_t n = utf8_length(text, i);
        if (n == 0) {
            out += "\\ufffd";
            ++i;
            continue;
        }
        if (n > 1) {
            out.append(text, i, n);
            i += n;
            continue;
        }
        switch (c) {
        case '"': out += "\\\""; break;
        case '\\': out += "\\\\"; break;
        case '\n': out += "\\n"; break;
        case '\r': out += "\\r"; break;
        case '\t': out += "\\t"; break;
        default:
            if (c < 0x20 || c == 0x7F) {
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else if (c == '<' || c == '>' || c == '&') {
                // Harmless in JSON, but an answer shown in a browser never carries markup.
                char buf[8];
                std::snprintf(buf, sizeof buf, "\\u%04x", c);
                out += buf;
            } else {
                out += static_cast<char>(c);
            }
        }
        ++i;
    }
    out += '"';
    return out;
}

// Owns the yajl tree. Copies of a HostJsonObject share it through the shared_ptr, and it is freed
// once, when the last copy goes.
struct HostJsonObject::Tree {
    yajl_val root = nullptr;
    ~Tree() { yajl_tree_free(root); }
};

std::optional<HostJsonObject> HostJsonObject::parse(const std::string &text)
{
    auto tree = std::make_shared<Tree>();
    tree->root = yajl_tree_parse(text.c_str(), nullptr, 0);
    // A parse error or any top-level value other than an object gives nothing. The partly filled
    // Tree frees the root as it goes out of scope.
    if (!tree->root || !YAJL_IS_OBJECT(tree->root))
        return std::nullopt;
    HostJsonObject object;
    object.tree_ = std::move(tree);
    return object;
}

namespace {
// Linear search of the top-level members only. If a name appears twice in the tree, the first is
// returned.
yajl_val member(yajl_val object, const char *name)
{
    for (size_t i = 0; i < object->u.object.len; ++i) {
        if (std::string(object->u.object.keys[i]) == name)
            return object->u.object.values[i];
    }
    return nullptr;
}
} // namespace

std::optional<std::string> HostJsonObject::string(const char *name) const
{
    yajl_val v = member(tree_->root, name);
    // A member of another type is treated like a missing one.
    if (v && YAJL_IS_STRING(v))
        return std::string(YAJL_GET_STRING(v));
    return std::nullopt;
}

std::optional<bool> HostJsonObject::boolean(const char *name) const
{
    yajl_val v = member(tree_->root, name);
    if (v && YAJL_IS_TRUE(v))
        return true;
    if (v && YAJL_IS_FALSE(v))
        return false;
    return std::nullopt;
}

bool HostJsonObject::has(const char *name) const
{
    // True for a member of any type, null included.
    return member(tree_->root, name) != nullptr;
}

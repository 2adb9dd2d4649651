// Request targets. The printer's id is taken before decoding, so an escaped slash in it cannot move
// the split; the path is decoded whole and every use of it goes through HostSpool's checks.
#include "HostTarget.h"

#include <cctype>

namespace {
int hex_value(char c)
{
    if (c >= '0' && c <= '9')
        return c - '0';
    return std::tolower(static_cast<unsigned char>(c)) - 'a' + 10;
}
} // namespace

std::optional<std::string> HostTarget::decode(std::string_view s, bool plus_is_space)
{
    std::string out;
    for (size_t i = 0; i < s.size(); ++i) {
        char c = s[i];
        if (c == '%') {
            if (i + 2 >= s.size() || !std::isxdigit(static_cast<unsigned char>(s[i + 1])) || !std::isxdigit(static_cast<unsigned char>(s[i + 2])))
                return std::nullopt;
            c = static_cast<char>(hex_value(s[i + 1]) * 16 + hex_value(s[i + 2]));
            i += 2;
        } else if (c == '+' && plus_is_space) {
            c = ' ';
        }
        if (c == '\0')
            return std::nullopt;
        out += c;
    }
    return out;
}

std::optional<HostTarget> HostTarget::parse(std::string_view target)
{
    if (target.empty() || target[0] != '/')
        return std::nullopt;
    HostTarget t;
    size_t q = target.find('?');
    std::string_view raw_path = target.substr(0, q);
    if (q != std::string_view::npos) {
        std::string_view query = target.substr(q + 1);
        while (!query.empty()) {
            size_t amp = query.find('&');
            std::string_view pair = query.substr(0, amp);
            size_t eq = pair.find('=');
            auto name = decode(pair.substr(0, eq), true);
            auto value = decode(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), true);
            if (!name || !value)
                return std::nullopt;
            t.query[*name] = *value;
            query.remove_prefix(amp == std::string_view::npos ? query.size() : amp + 1);
        }
    }
    constexpr std::string_view prefix = "/printer/";
    if (raw_path.substr(0, prefix.size()) == prefix) {
        size_t end = raw_path.find('/', prefix.size());
        auto id = decode(raw_path.substr(prefix.size(), end == std::string_view::npos ? std::string_view::npos
                                                                                        : end - prefix.size()),
                         false);
        if (!id || id->empty())
            return std::nullopt;
        t.printer_id = *id;
        raw_path = end == std::string_view::npos ? std::string_view("/") : raw_path.substr(end);
        // Some farm managers join the base address and "sockjs/websocket" without a slash between, which
        // reads as "<id>sockjs/websocket"; that push channel is still this printer's.
        constexpr std::string_view glued = "sockjs";
        if (raw_path == "/websocket" && t.printer_id.size() > glued.size() &&
            t.printer_id.compare(t.printer_id.size() - glued.size(), glued.size(), glued) == 0) {
            t.printer_id.resize(t.printer_id.size() - glued.size());
            raw_path = "/sockjs/websocket";
        }
    }
    auto path = decode(raw_path, false);
    if (!path)
        return std::nullopt;
    t.path = *path;
    return t;
}

// A request target split as the host routes it: "/printer/<id>/api/files/local/a%20b.gcode?recursive=true"
// gives the printer's id, the percent-decoded path below its base address and the query.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <string_view>

struct HostTarget {
    std::string printer_id;  // empty for the host's root
    std::string path;
    std::map<std::string, std::string> query;

    // Nothing for a target that is not an absolute path, has a broken escape, decodes to a NUL byte or
    // names an empty printer id.
    static std::optional<HostTarget> parse(std::string_view target);
    static std::optional<std::string> decode(std::string_view s, bool plus_is_space);
};

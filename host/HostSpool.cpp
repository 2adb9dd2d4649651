// The spool folder on disk. Client names are cleaned to a conservative character set rather than
// rejected, as OctoPrint does, so that a slicer's usual names ("Benchy 0.2mm PLA.gcode") keep working.
#include "HostSpool.h"

#include <dirent.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstring>
#include <functional>
#include <stdexcept>

namespace {
// Longest stored name in bytes; sanitize_name cuts longer names from the front, so the last 200
// bytes, extension included, are kept.
constexpr size_t max_name = 200;
// Deepest folder path a client may give; checked_path allows one segment more for the file name,
// and list descends no further than this below the printer's folder.
constexpr int max_depth = 8;

// An existing entry counts as success, which lets printer_dir call this on every use without
// checking first.
bool make_dir(const std::string &path)
{
    return ::mkdir(path.c_str(), 0700) == 0 || errno == EEXIST;
}

// Empty segments are dropped, so "/a//b/" gives {"a", "b"} and both "" and "/" give none.
std::vector<std::string> split(const std::string &path)
{
    std::vector<std::string> out;
    size_t start = 0;
    // Using <= lets a final segment with no slash after it be read; for "a//b" the starts go 0, 2,
    // 3, 5 and stop once past the size, pushing only "a" and "b".
    while (start <= path.size()) {
        size_t slash = path.find('/', start);
        if (slash == std::string::npos)
            slash = path.size();
        if (slash > start)
            out.push_back(path.substr(start, slash - start));
        start = slash + 1;
    }
    return out;
}
} // namespace

HostSpool::HostSpool(std::string root) : root_(std::move(root))
{
    // Trailing slashes are dropped but a lone "/" is kept, so "/srv/spool/" becomes "/srv/spool"
    // before paths are joined onto it.
    while (root_.size() > 1 && root_.back() == '/')
        root_.pop_back();
    if (root_.empty() || !make_dir(root_))
        throw std::runtime_error("cannot create the spool folder " + root_ + ": " + std::strerror(errno));
}

// Rewrites rather than rejects: "Benchy 0.2mm PLA.gcode" becomes "Benchy_0.2mm_PLA.gcode", and
// bytes of 0x80 and above pass unchanged so UTF-8 names keep their letters.
std::optional<std::string> HostSpool::sanitize_name(const std::string &name)
{
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos
        || name.find('\\') != std::string::npos)
        return std::nullopt;
    std::string out;
    for (unsigned char c : name) {
        bool keep = std::isalnum(c) || c == '.' || c == '-' || c == '_' || c == '(' || c == ')' || c == '+'
                    || c == ',' || c >= 0x80;
        out += keep ? static_cast<char>(c) : '_';
    }
    if (out.size() > max_name)
        out.erase(0, out.size() - max_name);  // keep the extension
    // No hidden files: the host keeps its own partial uploads as dot files.
    while (!out.empty() && out.front() == '.')
        out.erase(0, 1);
    // Reached by a name made only of dots, such as "...", because every leading dot was stripped
    // after the character pass.
    if (out.empty())
        return std::nullopt;
    return out;
}

// Turns a client's folder into a relative path: "" and "/" give "" (the top level), "my
// parts//pla" gives "my_parts/pla", and more than 8 segments give nothing.
std::optional<std::string> HostSpool::sanitize_folder(const std::string &path)
{
    std::string out;
    auto segments = split(path);
    if (static_cast<int>(segments.size()) > max_depth)
        return std::nullopt;
    for (const auto &segment : segments) {
        if (segment == "." || segment == "..")
            return std::nullopt;
        // Also rejects segments that clean to nothing, such as "...", and turns ".x" into "x".
        auto clean = sanitize_name(segment);
        if (!clean)
            return std::nullopt;
        if (!out.empty())
            out += '/';
        out += *clean;
    }
    return out;
}

// Unlike sanitize_folder this never rewrites; a path either names a stored file as it is or is
// refused, and "/a//b.gcode" comes back as "a/b.gcode".
std::optional<std::string> HostSpool::checked_path(const std::string &path)
{
    if (path.find('\0') != std::string::npos)
        return std::nullopt;
    auto segments = split(path);
    // Between 1 and max_depth + 1 segments: up to 8 folders plus the file name.
    if (segments.empty() || static_cast<int>(segments.size()) > max_depth + 1)
        return std::nullopt;
    std::string out;
    for (const auto &segment : segments) {
        // Stored names never start with a dot, so this also keeps partial uploads out of reach.
        if (segment.front() == '.' || segment.find('\\') != std::string::npos)
            return std::nullopt;
        if (!out.empty())
            out += '/';
        out += segment;
    }
    return out;
}

// Looks only at the text after the last dot, ignoring case: "part.GCODE" passes, while
// "part.gcode.bak" and a name with no dot do not.
bool HostSpool::is_gcode_name(const std::string &name)
{
    auto dot = name.rfind('.');
    if (dot == std::string::npos)
        return false;
    std::string ext = name.substr(dot + 1);
    std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
    return ext == "gcode" || ext == "gco" || ext == "g";
}

std::string HostSpool::printer_dir(const std::string &printer_id) const
{
    // An id with no acceptable name, such as ".." or one holding a '/', falls back to the shared
    // folder "_"; a failed mkdir is not reported here.
    std::string dir = root_ + "/" + sanitize_name(printer_id).value_or("_");
    make_dir(dir);
    return dir;
}

std::string HostSpool::absolute(const std::string &printer_id, const std::string &relative) const
{
    return printer_dir(printer_id) + "/" + relative;
}

// Entries starting with a dot, including "." , ".." and partial uploads, are skipped; lstat means
// symbolic links are neither followed nor listed.
std::vector<HostStoredFile> HostSpool::list(const std::string &printer_id, bool recursive) const
{
    std::vector<HostStoredFile> out;
    std::function<void(const std::string &, int)> walk = [&](const std::string &relative, int depth) {
        std::string dir = printer_dir(printer_id) + (relative.empty() ? "" : "/" + relative);
        DIR *d = ::opendir(dir.c_str());
        if (!d)
            return;
        while (dirent *e = ::readdir(d)) {
            if (e->d_name[0] == '.')
                continue;
            std::string rel = relative.empty() ? e->d_name : relative + "/" + e->d_name;
            struct stat st;
            if (::lstat((dir + "/" + e->d_name).c_str(), &st) != 0)
                continue;
            if (S_ISDIR(st.st_mode)) {
                if (recursive && depth < max_depth)
                    walk(rel, depth + 1);
            } else if (S_ISREG(st.st_mode)) {
                out.push_back({rel, e->d_name, static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtime)});
            }
        }
        ::closedir(d);
    };
    walk({}, 0);
    // Sorting by path makes the answer independent of readdir's order.
    std::sort(out.begin(), out.end(), [](const auto &a, const auto &b) { return a.path < b.path; });
    return out;
}

// Only regular files reached through checked_path count; the name is the part after the last
// slash, or the whole path at the top level.
std::optional<HostStoredFile> HostSpool::stat(const std::string &printer_id, const std::string &relative) const
{
    auto checked = checked_path(relative);
    if (!checked)
        return std::nullopt;
    struct stat st;
    if (::lstat(absolute(printer_id, *checked).c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    auto slash = checked->rfind('/');
    return HostStoredFile{*checked, slash == std::string::npos ? *checked : checked->substr(slash + 1),
                          static_cast<uint64_t>(st.st_size), static_cast<int64_t>(st.st_mtime)};
}

// Going through stat first means only a checked path to an existing regular file is ever unlinked;
// false when it is missing or unlink fails.
bool HostSpool::remove(const std::string &printer_id, const std::string &relative) const
{
    auto file = stat(printer_id, relative);
    return file && ::unlink(absolute(printer_id, file->path).c_str()) == 0;
}

// Blocks available to unprivileged users times the fragment size, e.g. 1000 × 4096 = 4,096,000
// bytes; 0 when statvfs fails.
uint64_t HostSpool::free_bytes() const
{
    struct statvfs s;
    if (::statvfs(root_.c_str(), &s) != 0)
        return 0;
    return static_cast<uint64_t>(s.f_bavail) * s.f_frsize;
}

uint64_t HostSpool::total_bytes() const
{
    struct statvfs s;
    if (::statvfs(root_.c_str(), &s) != 0)
        return 0;
    return static_cast<uint64_t>(s.f_blocks) * s.f_frsize;
}

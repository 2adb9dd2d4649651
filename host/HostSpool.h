// The host's private spool folder: one folder per printer (by CPU id) holding the files clients sent
// it. Every name that comes from a client passes through here, so none reaches outside that folder.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct HostStoredFile {
    std::string path;  // relative to the printer's folder, '/'-separated
    std::string name;  // last component
    uint64_t size = 0;
    int64_t date = 0;  // modification time, seconds since the epoch
};

class HostSpool {
public:
    // Creates `root` (0700) when it is missing; throws when it cannot.
    explicit HostSpool(std::string root);

    const std::string &root() const { return root_; }

    // A file name as stored: the client's name with characters that a file system or a shell would
    // take specially replaced; nothing for a name that is empty, "." or "..", or holds a '/'.
    static std::optional<std::string> sanitize_name(const std::string &name);
    // A folder path from a client ("", "/", "a/b"): each segment sanitised; nothing when a segment
    // is "." or ".." or the path is too deep.
    static std::optional<std::string> sanitize_folder(const std::string &path);
    // A stored file's relative path from a request: nothing when it would leave the printer's folder.
    static std::optional<std::string> checked_path(const std::string &path);
    static bool is_gcode_name(const std::string &name);

    // The printer's folder, created on first use. The id is sanitised like a name.
    std::string printer_dir(const std::string &printer_id) const;
    std::string absolute(const std::string &printer_id, const std::string &relative) const;

    // Files in the printer's folder, by path; only the top level unless `recursive`.
    std::vector<HostStoredFile> list(const std::string &printer_id, bool recursive) const;
    std::optional<HostStoredFile> stat(const std::string &printer_id, const std::string &relative) const;
    bool remove(const std::string &printer_id, const std::string &relative) const;

    // Free and total bytes of the file system the spool folder is on.
    uint64_t free_bytes() const;
    uint64_t total_bytes() const;

private:
    std::string root_;
};

// Update-mode printers announced across processes.
#include "printer/DfuAnnouncements.h"

#include "korvosim/SimBus.h"
#include "printer/DfuModeDevice.h"

#include <dirent.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>

namespace korvosim {

namespace {
const char* directory() {
    const char* dir = std::getenv("KORVO_SIM_DFU_DIR");
    return dir && *dir ? dir : nullptr;
}

// "SIM<port>" with a port of 1..255, or 0.
uint8_t portOf(const std::string& name) {
    if (name.size() < 4 || name.size() > 6 || name.compare(0, 3, "SIM") != 0)
        return 0;
    unsigned port = 0;
    for (size_t i = 3; i < name.size(); ++i) {
        if (name[i] < '0' || name[i] > '9')
            return 0;
        port = port * 10 + static_cast<unsigned>(name[i] - '0');
    }
    return port >= 1 && port <= 255 ? static_cast<uint8_t>(port) : 0;
}

// Whether a process of that id exists (one of another user's counts: it exists).
bool processAlive(long pid) {
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno != ESRCH);
}

struct Announcement {
    bool valid = false;
    long owner = 0; // 0: none named
    dev_t device = 0;
    ino_t inode = 0;
};

Announcement readAnnouncement(const std::string& path) {
    Announcement a;
    std::FILE* in = std::fopen(path.c_str(), "r");
    if (in == nullptr)
        return a;
    struct stat info {};
    char line[128];
    if (::fstat(::fileno(in), &info) == 0 && std::fgets(line, sizeof line, in) != nullptr && line[0] != '\n') {
        a.valid = true;
        a.device = info.st_dev;
        a.inode = info.st_ino;
        if (std::fgets(line, sizeof line, in) != nullptr && std::strncmp(line, "pid=", 4) == 0)
            a.owner = std::atol(line + 4);
    }
    std::fclose(in);
    return a;
}

// Takes away an announcement whose process ended without taking it back (it crashed). Moved aside
// first and checked to be the file that was read, so that a fresh announcement written under the
// same name meanwhile (renamed into place, so a new file) stays.
void removeStale(const std::string& path, const Announcement& stale) {
    const std::string aside = path + ".stale." + std::to_string(static_cast<long>(::getpid()));
    if (std::rename(path.c_str(), aside.c_str()) != 0)
        return; // another reader took it away first
    struct stat info {};
    if (::stat(aside.c_str(), &info) == 0 && (info.st_dev != stale.device || info.st_ino != stale.inode))
        (void)::link(aside.c_str(), path.c_str()); // put back unless a newer one is there by now
    std::remove(aside.c_str());
}

// Whether the file announces a device of another process that is still running (a file without a
// process id, as a test writes one, counts as another's). A stale one is removed.
bool announcedElsewhere(const std::string& path) {
    const Announcement a = readAnnouncement(path);
    if (!a.valid)
        return false;
    if (a.owner == 0)
        return true;
    if (a.owner == static_cast<long>(::getpid()))
        return false;
    if (processAlive(a.owner))
        return true;
    removeStale(path, a);
    return false;
}

std::mutex mirrorsLock;
std::map<uint8_t, std::weak_ptr<DfuModeDevice>>& mirrors() {
    static auto* plugged = new std::map<uint8_t, std::weak_ptr<DfuModeDevice>>;
    return *plugged;
}
} // namespace

std::string announceDfuDevice(uint8_t port) {
    const char* dir = directory();
    if (!dir)
        return {};
    // The serial is the one the bus's string descriptor gives the device on this port.
    const std::string serial = "SIM" + std::to_string(port);
    const std::string path = std::string(dir) + "/" + serial;
    std::remove(DfuModeDevice::imagePath(path).c_str());
    // Written under another name and renamed, so that a reader never sees half a line.
    const std::string partial = path + ".part";
    std::FILE* out = std::fopen(partial.c_str(), "w");
    if (out == nullptr)
        return {};
    std::fprintf(out, "%04x:%04x:%s\npid=%ld\n", kVendor, kDfuProduct, serial.c_str(), static_cast<long>(::getpid()));
    const bool written = std::fclose(out) == 0;
    if (!written || std::rename(partial.c_str(), path.c_str()) != 0) {
        std::remove(partial.c_str());
        return {};
    }
    return path;
}

void syncDfuAnnouncements() {
    const char* dir = directory();
    if (!dir)
        return;
    std::set<uint8_t> announced;
    std::map<uint8_t, std::string> files;
    if (DIR* listing = ::opendir(dir)) {
        while (const dirent* entry = ::readdir(listing)) {
            const std::string name = entry->d_name;
            const uint8_t port = portOf(name);
            const std::string path = std::string(dir) + "/" + name;
            if (port != 0 && announcedElsewhere(path)) {
                announced.insert(port);
                files[port] = path;
            }
        }
        ::closedir(listing);
    }
    SimBus& bus = SimBus::instance();
    std::lock_guard<std::mutex> lock(mirrorsLock);
    auto& plugged = mirrors();
    for (auto it = plugged.begin(); it != plugged.end();) {
        const std::shared_ptr<DfuModeDevice> mirror = it->second.lock();
        const bool onBus = mirror && bus.device(it->first) == mirror;
        if (onBus && announced.count(it->first) == 0)
            bus.unplug(it->first); // the other process took its printer out of update mode
        if (!onBus || announced.count(it->first) == 0)
            it = plugged.erase(it);
        else
            ++it;
    }
    for (uint8_t port : announced) {
        if (plugged.count(port) != 0)
            continue;
        // At leave the device resets: it goes from this bus, and its own process brings it back.
        auto mirror = std::make_shared<DfuModeDevice>(files[port], false, [port](const Bytes&) {
            SimBus& sim = SimBus::instance();
            if (std::dynamic_pointer_cast<DfuModeDevice>(sim.device(port)))
                sim.unplug(port);
        });
        bus.plug(port, kVendor, kDfuProduct, mirror);
        plugged[port] = mirror;
    }
}

} // namespace korvosim

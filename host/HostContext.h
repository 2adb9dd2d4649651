// What the API areas share: the host's settings, the printers, keys and spool, and the little state
// the host keeps itself (each printer's selected file, login sessions).
#pragma once

#include "HostKeys.h"
#include "HostPrinters.h"
#include "HostSpool.h"

#include <cstdint>
#include <map>
#include <mutex>
#include <set>
#include <string>

struct HostConfig {
    std::string address = "127.0.0.1";  // loopback until the owner opens the host to the network
    uint16_t port = 5000;                // 0: any free port (see HostServer::port())
    std::string spool_dir;               // the private folder uploads are stored in
    uint64_t upload_limit = 1024ull * 1024 * 1024;  // largest upload accepted, bytes
    uint64_t disk_reserve = 64ull * 1024 * 1024;    // free space an upload must leave
    int threads = 2;
    std::string server_version = "1.10.2";  // the OctoPrint version whose answers we give
};

struct HostContext {
    HostContext(const HostConfig &config, HostPrinters &printers, HostKeys &keys, HostSpool &spool)
        : config(config), printers(printers), keys(keys), spool(spool)
    {
    }

    const HostConfig &config;
    HostPrinters &printers;
    HostKeys &keys;
    HostSpool &spool;

    // The file each printer has selected (relative to its folder), for a later "start".
    void select(const std::string &printer, const std::string &path)
    {
        std::lock_guard<std::mutex> lock(mutex);
        selected[printer] = path;
    }
    std::string selected_file(const std::string &printer)
    {
        std::lock_guard<std::mutex> lock(mutex);
        auto it = selected.find(printer);
        return it == selected.end() ? std::string() : it->second;
    }
    std::string new_session()
    {
        std::string token = HostKeys::random_token(16);
        std::lock_guard<std::mutex> lock(mutex);
        sessions.insert(token);
        return token;
    }

    bool has_session(const std::string &token)
    {
        std::lock_guard<std::mutex> lock(mutex);
        return sessions.count(token) > 0;
    }

    std::mutex mutex;
    std::map<std::string, std::string> selected;
    std::set<std::string> sessions;
};

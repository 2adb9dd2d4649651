// The print host: listens for OctoPrint API clients on its own threads and answers them from the
// attached printers. Each printer has its own base address, base_path(cpu_id), which is what a slicer
// takes as the host's URL (it appends /api/...).
#pragma once

#include "HostContext.h"

#include <cstdint>
#include <memory>
#include <string>

class HostServer {
public:
    // `printers` and `keys` must outlive the server. Throws std::runtime_error when the spool folder
    // cannot be created.
    HostServer(HostConfig config, HostPrinters &printers, HostKeys &keys);
    ~HostServer();  // stops

    HostServer(const HostServer &) = delete;
    HostServer &operator=(const HostServer &) = delete;

    // Binds and starts serving; throws std::runtime_error when the address cannot be bound (the
    // port is taken, ...), with the reason.
    void start();
    // Stops accepting, ends every connection (uploads in progress are removed) and joins the
    // threads. Idempotent.
    void stop();

    // The port listened on (the one chosen when the configured port was 0).
    uint16_t port() const;

    // "/printer/<cpu-id>": the base path of one printer's API.
    static std::string base_path(const std::string &cpu_id);

    class Impl;  // the connections reach it; opaque outside HostServer.cpp

private:
    std::unique_ptr<Impl> impl_;
};

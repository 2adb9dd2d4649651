// Printers in firmware-update mode shared between processes through KORVO_SIM_DFU_DIR: the process
// whose printer entered update mode writes a file "SIM<port>" there holding "VID:PID:SERIAL" and a
// line "pid=<its process id>"; every other process that preloads the bus with the same directory shows
// an update-mode device on that port. A download that ends with leave keeps the image in
// "SIM<port>.image" and removes the announcement, and the printer's own process restarts it.
#pragma once

#include <cstdint>
#include <string>

namespace korvosim {

// The announcement's path, or "" without KORVO_SIM_DFU_DIR (or when it cannot be written). A stale
// image of an earlier flash is removed first.
std::string announceDfuDevice(uint8_t port);

// Plugs an update-mode device for each announcement of another process not yet on the bus, and
// unplugs those whose announcement went away. An announcement whose process no longer runs (it
// crashed in update mode) shows nothing and is removed. Nothing without KORVO_SIM_DFU_DIR.
void syncDfuAnnouncements();

} // namespace korvosim

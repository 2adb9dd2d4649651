// The networks in range of a stand-in printer's Wi-Fi client, as the demo's host lists them.
#pragma once

#include "korvosim/StandInPrinter.h"

#include <optional>
#include <string>
#include <vector>

namespace korvosim {

class NetworkList {
public:
    using Network = StandInPrinter::Network;

    // Entries "SSID:KEY[:ENCRYPTION[:STRENGTH]]" separated by ';' (neither the name nor the key can
    // hold ':' or ';'). Without an encryption an empty key is an open network and any other key
    // WPA-PSK; the strength is in percent (70 when left out). A malformed entry is left out and
    // described in problems, one line each; the others stand.
    static std::vector<Network> parse(const std::string& text, std::vector<std::string>* problems);

    // KORVO_SIM_WIFI read and parsed, its problems reported once per process on standard error;
    // nothing when it is unset, so the printer keeps its default network.
    static std::optional<std::vector<Network>> fromEnvironment();
};

} // namespace korvosim

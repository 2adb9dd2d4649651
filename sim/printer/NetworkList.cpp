// Networks in range of the stand-in printer, from the environment.
#include "printer/NetworkList.h"

#include <cstdio>
#include <cstdlib>
#include <mutex>

namespace korvosim {

namespace {

// Always returns at least one part. Empty text gives [""], and "a;;b" gives ["a","","b"]. When
// `end` is npos, `end - start` wraps around, but substr stops at the end of the text.
std::vector<std::string> split(const std::string& text, char separator) {
    std::vector<std::string> parts;
    std::string::size_type start = 0;
    while (true) {
        const auto end = text.find(separator, start);
        parts.push_back(text.substr(start, end - start));
        if (end == std::string::npos)
            return parts;
        start = end + 1;
    }
}

// A whole decimal number in [low, high], or nothing.
std::optional<int> number(const std::string& text, int low, int high) {
    // At most three digits, so stoi cannot overflow, and signs and spaces are rejected. "070"
    // reads as 70.
    if (text.empty() || text.size() > 3 || text.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int value = std::stoi(text);
    if (value < low || value > high)
        return std::nullopt;
    return value;
}

} // namespace

// Because fields are split on ':', a name or key can never contain one. Entries that fail a check
// are skipped, and the reason is recorded only when `problems` is given.
std::vector<NetworkList::Network> NetworkList::parse(const std::string& text, std::vector<std::string>* problems) {
    std::vector<Network> networks;
    auto reject = [&](const std::string& entry, const std::string& why) {
        if (problems)
            problems->push_back("\"" + entry + "\": " + why);
    };
    for (const std::string& entry : split(text, ';')) {
        if (entry.empty())
            continue; // a trailing separator
        const std::vector<std::string> fields = split(entry, ':');
        if (fields.size() < 2 || fields.size() > 4) {
            reject(entry, "expected SSID:KEY[:ENCRYPTION[:STRENGTH]]");
            continue;
        }
        Network network;
        network.ssid = fields[0];
        network.key = fields[1];
        // The firmware's records hold 32 bytes of name and 64 of key.
        if (network.ssid.empty() || network.ssid.size() > 32) {
            reject(entry, "the network's name must be 1 to 32 bytes");
            continue;
        }
        if (network.key.size() > 64) {
            reject(entry, "the key must be at most 64 bytes");
            continue;
        }
        // Example: "Home:secret" gives encryption 2 and strength 70, while "Cafe::0:40" gives an
        // empty key, encryption 0 and strength 40.
        network.encryption = network.key.empty() ? 0 : 2;
        if (fields.size() > 2) {
            const auto encryption = number(fields[2], 0, 5);
            if (!encryption) {
                reject(entry, "the encryption must be 0 to 5");
                continue;
            }
            network.encryption = *encryption;
        }
        network.strength = 70;
        if (fields.size() > 3) {
            const auto strength = number(fields[3], 0, 100);
            if (!strength) {
                reject(entry, "the strength must be 0 to 100");
                continue;
            }
            network.strength = static_cast<uint8_t>(*strength);
        }
        networks.push_back(network);
    }
    return networks;
}

// An unset variable gives nothing, while a set but empty one gives an empty list. The text is
// parsed again on every call.
std::optional<std::vector<NetworkList::Network>> NetworkList::fromEnvironment() {
    const char* text = std::getenv("KORVO_SIM_WIFI");
    if (text == nullptr)
        return std::nullopt;
    std::vector<std::string> problems;
    std::vector<Network> networks = parse(text, &problems);
    // Every printer on the bus reads it; one report is enough.
    static std::once_flag reported;
    // Only the first call in the process prints its problems; later calls print nothing, even if
    // the variable has changed.
    std::call_once(reported, [&] {
        for (const std::string& problem : problems)
            std::fprintf(stderr, "korvosim: KORVO_SIM_WIFI: ignoring %s\n", problem.c_str());
    });
    return networks;
}

} // namespace korvosim

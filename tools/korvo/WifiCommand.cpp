// korvo wifi status and korvo wifi connect.
#include "WifiCommand.h"

#include "CliError.h"
#include "JsonWriter.h"
#include "Output.h"
#include "PrinterSession.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <iostream>
#include <vector>

namespace {

// How long the printer may try to join the network; the firmware's own default is this as well.
constexpr uint32_t kConnectTimeoutMs = 15000;

std::string address(const uint8_t (&bytes)[4]) {
    char text[16];
    std::snprintf(text, sizeof text, "%u.%u.%u.%u", bytes[0], bytes[1], bytes[2], bytes[3]);
    return text;
}

// Prints six bytes as lowercase hex pairs separated by colons; 17 characters plus the terminator
// fill the 18-byte buffer exactly.
std::string mac(const uint8_t (&bytes)[6]) {
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", bytes[0], bytes[1], bytes[2], bytes[3], bytes[4],
                  bytes[5]);
    return text;
}

// The record's text fields are not terminated when full.
template <size_t N> std::string fieldText(const char (&field)[N]) {
    // strnlen stops at the first zero byte or at N, so a full field yields all N characters and a
    // shorter one ends at its terminator.
    return std::string(field, strnlen(field, N));
}

// Encryption codes 0 to 2 have names. Any other value is shown as its number, for example "type
// 4", so an unfamiliar kind still appears.
std::string securityText(int32_t encryption) {
    switch (encryption) {
    case 0:
        return "open";
    case 1:
        return "WEP";
    case 2:
        return "WPA-PSK";
    }
    return "type " + std::to_string(encryption);
}

} // namespace

// 0 means success and the three negative codes listed have texts. Any other code is reported as
// its number; scan() uses this for a negative count as well.
std::string WifiCommand::resultText(int code) {
    switch (code) {
    case 0:
        return "done";
    case -1:
        return "wrong key";
    case -2:
        return "no such network in range";
    case -3:
        return "the printer's Wi-Fi radio is off";
    }
    return "the printer's code " + std::to_string(code);
}

WifiCommand::WifiCommand(PrinterSession& session, Output& output) : session_(session), output_(output) {}

void WifiCommand::status() {
    const uint8_t port = session_.port();
    const wifi_status_t wifi = session_.client().wifi_client_get_status(port, WIFI_INTERFACE_CLIENT);
    // Every printer call in this file is followed by requireReply with the call's name before its
    // result is read.
    session_.requireReply("wifi_client_get_status");
    const ip_config_t& ip = wifi.ip_config;
    // In JSON the address fields are written even when the printer is not connected, and only ssid
    // turns null. The text form shows just the MAC address then.
    if (output_.json()) {
        JsonWriter json;
        json.beginObject().field("port", unsigned{port}).field("connected", wifi.connected);
        json.key("ssid");
        if (wifi.connected)
            json.value(fieldText(ip.connected_ssid));
        else
            json.null();
        json.field("ip", address(ip.ip))
            .field("subnet_mask", address(ip.subnet_mask))
            .field("gateway", address(ip.default_gateway))
            .field("dhcp_server", address(ip.dhcp_server))
            .field("dns_server", address(ip.dns_server))
            .field("mac", mac(ip.mac_address))
            .endObject();
        output_.document(json);
        return;
    }
    if (!wifi.connected) {
        output_.line("Wi-Fi:        not connected");
        output_.line("MAC address:  " + mac(ip.mac_address));
        return;
    }
    output_.line("Wi-Fi:        connected to \"" + fieldText(ip.connected_ssid) + "\"");
    output_.line("IP address:   " + address(ip.ip));
    output_.line("Subnet mask:  " + address(ip.subnet_mask));
    output_.line("Gateway:      " + address(ip.default_gateway));
    output_.line("DHCP server:  " + address(ip.dhcp_server));
    output_.line("DNS server:   " + address(ip.dns_server));
    output_.line("MAC address:  " + mac(ip.mac_address));
}

void WifiCommand::connect(const std::string& ssid, const std::string& givenKey) {
    std::string key = givenKey;
    // A key of "-" is replaced by one line read from standard input, and end of input before any
    // line is a usage error. An empty line gives an empty key, which the checks below allow.
    if (key == "-" && !std::getline(std::cin, key))
        throw CliError(ExitCode::Usage, "no key on standard input");
    // Zero-initialized, so the name and key are padded with zero bytes. A name or key of exactly
    // the field size fills the field with no terminator.
    wifi_client_connect_t request{};
    // Cutting a name or key short would join another network or fail with a wrong key; refuse instead.
    if (ssid.empty() || ssid.size() > sizeof request.ssid)
        throw CliError(ExitCode::Usage,
                       "the network name must be 1 to " + std::to_string(sizeof request.ssid) + " bytes long");
    if (key.size() > sizeof request.key)
        throw CliError(ExitCode::Usage,
                       "the key must be at most " + std::to_string(sizeof request.key) + " bytes long");
    std::memcpy(request.ssid, ssid.data(), ssid.size());
    std::memcpy(request.key, key.data(), key.size());
    request.timeout = kConnectTimeoutMs;

    const uint8_t port = session_.port();
    output_.note("Connecting the printer on port " + std::to_string(port) + " to \"" + ssid + "\"...");
    const int result = session_.client().wifi_client_connect(port, WIFI_INTERFACE_CLIENT, request);
    session_.requireReply("wifi_client_connect");
    // In JSON mode the document is written on failure too, and the throw below still sets the exit
    // code. In text mode a failure shows only in the CliError message.
    if (output_.json()) {
        JsonWriter json;
        json.beginObject()
            .field("port", unsigned{port})
            .field("ssid", ssid)
            .field("result", result)
            .field("result_text", resultText(result))
            .field("connected", result == 0)
            .endObject();
        output_.document(json);
    } else if (result == 0) {
        output_.line("Connected to \"" + ssid + "\".");
    }
    if (result != 0)
        throw CliError(ExitCode::PrinterError, "the printer on port " + std::to_string(port) +
                                                   " could not connect to \"" + ssid + "\": " + resultText(result));
}

// Follows connect(): the result is reported first, then a nonzero result is thrown as PrinterError
// so that the exit code shows it.
void WifiCommand::disconnect() {
    const uint8_t port = session_.port();
    const int result = session_.client().wifi_disconnect(port, WIFI_INTERFACE_CLIENT);
    session_.requireReply("wifi_disconnect");
    if (output_.json()) {
        JsonWriter json;
        json.beginObject()
            .field("port", unsigned{port})
            .field("result", result)
            .field("result_text", resultText(result))
            .field("disconnected", result == 0)
            .endObject();
        output_.document(json);
    } else if (result == 0) {
        output_.line("Disconnected the printer on port " + std::to_string(port) + " from Wi-Fi.");
    }
    if (result != 0)
        throw CliError(ExitCode::PrinterError,
                       "the printer on port " + std::to_string(port) + " could not disconnect: " + resultText(result));
}

void WifiCommand::scan() {
    const uint8_t port = session_.port();
    output_.note("Scanning for networks...");
    const int found = session_.client().wifi_client_scan_refresh(port, WIFI_INTERFACE_CLIENT);
    session_.requireReply("wifi_client_scan_refresh");
    // A negative count is an error code and goes through resultText(); zero or more is the number
    // of networks found.
    if (found < 0)
        throw CliError(ExitCode::PrinterError,
                       "the printer on port " + std::to_string(port) + " could not scan: " + resultText(found));
    // The index travels as one byte.
    const int count = std::min(found, 256);
    std::vector<wifi_scan_network_t> networks;
    // Fetches the entries one call at a time, each checked by requireReply, and keeps them in the
    // order the printer numbers them.
    for (int i = 0; i < count; ++i) {
        networks.push_back(
            session_.client().wifi_client_scan_get(port, WIFI_INTERFACE_CLIENT, static_cast<unsigned char>(i)));
        session_.requireReply("wifi_client_scan_get");
    }
    if (output_.json()) {
        JsonWriter json;
        json.beginObject().field("port", unsigned{port}).key("networks").beginArray();
        for (const wifi_scan_network_t& network : networks)
            json.beginObject()
                .field("ssid", fieldText(network.ssid))
                .field("strength", unsigned{network.strength})
                .field("encryption", network.encryption)
                .field("security", securityText(network.encryption))
                .endObject();
        json.endArray().endObject();
        output_.document(json);
        return;
    }
    // An empty list gets a sentence in text mode; in JSON it is an empty networks array.
    if (networks.empty()) {
        output_.line("No networks in range of the printer.");
        return;
    }
    output_.line("SIGNAL  SECURITY  SSID");
    for (const wifi_scan_network_t& network : networks) {
        // The signal is right-aligned in five columns and the security name is padded to eight, so
        // the SSIDs line up. The SSID is appended after snprintf, so the 96-byte buffer does not
        // cut a long name.
        char line[96];
        std::snprintf(line, sizeof line, "%5u%%  %-8s  ", unsigned{network.strength},
                      securityText(network.encryption).c_str());
        output_.line(line + fieldText(network.ssid));
    }
}

// Wi-Fi client of the stand-in printer.
#include "printer/WifiClientModel.h"

#include <algorithm>
#include <cstring>

namespace korvosim {

namespace {

constexpr double kJoinSeconds = 1.0;     // association and DHCP
constexpr double kRefusedSeconds = 2.0;  // the access point turns the key down after a few tries
constexpr double kNotFoundSeconds = 2.0; // a scan that finds no such network

template <size_t N> void copyText(char (&field)[N], const std::string& text) {
    std::memset(field, 0, N);
    std::memcpy(field, text.data(), std::min(text.size(), N)); // a full-length text has no terminator
}

void setAddress(uint8_t (&field)[4], uint8_t a, uint8_t b, uint8_t c, uint8_t d) {
    field[0] = a;
    field[1] = b;
    field[2] = c;
    field[3] = d;
}

} // namespace

WifiClientModel::WifiClientModel() : networks_{Network{}} {
    setPort(0);
}

void WifiClientModel::setPort(uint8_t port) {
    // A locally administered address, unique per port, so two stand-ins on one bus never share one.
    const uint8_t mac[6] = {0x02, 0x56, 0x58, 0x31, 0x00, port};
    std::memcpy(mac_, mac, sizeof mac_);
    host_ = static_cast<uint8_t>(100 + port % 100);
}

void WifiClientModel::setNetworks(std::vector<Network> networks) {
    networks_ = std::move(networks);
    if (connected_ && !find(connectedSsid_))
        disconnect(); // the access point went out of range
}

const WifiClientModel::Network* WifiClientModel::find(const std::string& ssid) const {
    auto it = std::find_if(networks_.begin(), networks_.end(), [&](const Network& n) { return n.ssid == ssid; });
    return it == networks_.end() ? nullptr : &*it;
}

int WifiClientModel::start() {
    radioOn_ = true;
    return 0;
}

int WifiClientModel::stop() {
    disconnect();
    radioOn_ = false;
    return 0;
}

WifiClientModel::Attempt WifiClientModel::connect(const std::string& ssid, const std::string& key) {
    disconnect(); // a new attempt always drops the current association first
    if (!radioOn_)
        return {kRadioOff, 0.0};
    const Network* network = find(ssid);
    if (!network)
        return {kNoSuchNetwork, kNotFoundSeconds};
    // The client signs in with a personal key only: WPS, 802.1X or WPA3's SAE it cannot start at all.
    if (network->encryption > 2)
        return {kUnsupportedSecurity, kRefusedSeconds};
    // An open network takes any key.
    if (network->encryption != 0 && network->key != key)
        return {kAuthFailed, kRefusedSeconds};
    connected_ = true;
    connectedSsid_ = ssid;
    return {0, kJoinSeconds};
}

int WifiClientModel::disconnect() {
    connected_ = false;
    connectedSsid_.clear();
    return 0;
}

void WifiClientModel::autoConnect() {
    if (stored_.autoStart)
        radioOn_ = true;
    if (stored_.autoConnect && !stored_.ssid.empty())
        connect(stored_.ssid, stored_.key);
}

wifi_status_t WifiClientModel::status() const {
    wifi_status_t s{};
    s.connected = connected_;
    std::memcpy(s.ip_config.mac_address, mac_, sizeof mac_);
    if (connected_) {
        setAddress(s.ip_config.ip, 192, 168, 1, host_);
        setAddress(s.ip_config.subnet_mask, 255, 255, 255, 0);
        setAddress(s.ip_config.default_gateway, 192, 168, 1, 1);
        setAddress(s.ip_config.dhcp_server, 192, 168, 1, 1);
        setAddress(s.ip_config.dns_server, 192, 168, 1, 1);
        copyText(s.ip_config.connected_ssid, connectedSsid_);
    }
    return s;
}

wifi_config_t WifiClientModel::configuration() const {
    wifi_config_t c{};
    c.ifc_config.auto_start = stored_.autoStart;
    c.ifc_config.auto_connect = stored_.autoConnect;
    copyText(c.ifc_config.auto_connect_ssid, stored_.ssid);
    copyText(c.ifc_config.auto_connect_key, stored_.key);
    c.ifc_config.auto_connect_timeout = stored_.timeout;
    std::memcpy(c.hdw_config.mac_address, mac_, sizeof mac_);
    c.hdw_config.patch_version[0] = 3;
    c.hdw_config.patch_version[1] = 12;
    c.ip_config = status().ip_config;
    return c;
}

int WifiClientModel::setAutoStart(bool on) {
    stored_.autoStart = on;
    return 0;
}

int WifiClientModel::setAutoConnect(bool on) {
    stored_.autoConnect = on;
    return 0;
}

int WifiClientModel::setAutoConnectSsid(const std::string& ssid) {
    if (ssid.size() > 32)
        return -1;
    stored_.ssid = ssid;
    return 0;
}

int WifiClientModel::setAutoConnectKey(const std::string& key) {
    if (key.size() > 64)
        return -1;
    stored_.key = key;
    return 0;
}

int WifiClientModel::save() {
    return 0; // items are written to flash as they are set
}

int WifiClientModel::configure(int cmd, const wifi_config_t& config) {
    switch (cmd) {
    case 0: {
        const wifi_ifc_config_t& ifc = config.ifc_config;
        stored_.autoStart = ifc.auto_start;
        stored_.autoConnect = ifc.auto_connect;
        stored_.ssid.assign(ifc.auto_connect_ssid, strnlen(ifc.auto_connect_ssid, sizeof ifc.auto_connect_ssid));
        stored_.key.assign(ifc.auto_connect_key, strnlen(ifc.auto_connect_key, sizeof ifc.auto_connect_key));
        stored_.timeout = ifc.auto_connect_timeout;
        return 0;
    }
    case 1:
        stored_ = Stored{};
        return 0;
    default:
        return -1;
    }
}

int WifiClientModel::scanRefresh() {
    if (!radioOn_) {
        scanned_.clear();
        return kRadioOff;
    }
    scanned_ = networks_;
    // Strongest first, as a scan list is usually shown.
    std::stable_sort(scanned_.begin(), scanned_.end(),
                     [](const Network& a, const Network& b) { return a.strength > b.strength; });
    return static_cast<int>(scanned_.size());
}

wifi_scan_network_t WifiClientModel::scanResult(unsigned index) const {
    wifi_scan_network_t n{};
    if (index >= scanned_.size())
        return n;
    copyText(n.ssid, scanned_[index].ssid);
    n.encryption = scanned_[index].encryption;
    n.strength = scanned_[index].strength;
    return n;
}

} // namespace korvosim

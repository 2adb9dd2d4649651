// The stand-in printer's Wi-Fi client: networks in range, stored configuration, connection and scans.
#pragma once

#include "korvo/KorvoFirmwareTypes.h"
#include "korvosim/StandInPrinter.h"

#include <cstdint>
#include <string>
#include <vector>

namespace korvosim {

// Return codes follow the firmware's habit: 0 success, negative failure. Not thread-safe.
class WifiClientModel {
public:
    using Network = StandInPrinter::Network;

    // Codes a connect attempt can end with.
    static constexpr int kUnsupportedSecurity = -4;
    static constexpr int kRadioOff = -3;
    static constexpr int kNoSuchNetwork = -2;
    static constexpr int kAuthFailed = -1;

    // The configuration items, kept across a reset of the printer.
    struct Stored {
        bool autoStart = true;
        bool autoConnect = false;
        std::string ssid;
        std::string key;
        uint32_t timeout = 15000;
    };

    WifiClientModel();

    // The MAC address and the host part of the address a network's DHCP server hands out come from it.
    void setPort(uint8_t port);
    void setNetworks(std::vector<Network> networks);
    std::vector<Network> networks() const { return networks_; }

    int start();
    int stop();
    bool radioOn() const { return radioOn_; }

    // The outcome of a connect attempt and how long the firmware takes to reach it (simulated seconds).
    struct Attempt {
        int result;
        double seconds;
    };
    Attempt connect(const std::string& ssid, const std::string& key);
    int disconnect();
    bool connected() const { return connected_; }
    // Joins the stored network if auto-connect is on and it is in range with that key (after power-up).
    void autoConnect();

    wifi_status_t status() const;
    wifi_config_t configuration() const;

    int setAutoStart(bool on);
    int setAutoConnect(bool on);
    int setAutoConnectSsid(const std::string& ssid);
    int setAutoConnectKey(const std::string& key);
    int save();
    // cmd 0 applies the record's interface items, cmd 1 restores the factory items; others are refused.
    int configure(int cmd, const wifi_config_t& config);

    // Number of networks found.
    int scanRefresh();
    // The index-th network of the last scan; an all-zero record past the end.
    wifi_scan_network_t scanResult(unsigned index) const;

    Stored stored() const { return stored_; }
    void restore(const Stored& stored) { stored_ = stored; }

private:
    const Network* find(const std::string& ssid) const;

    std::vector<Network> networks_;
    std::vector<Network> scanned_;
    Stored stored_;
    bool radioOn_ = true;
    bool connected_ = false;
    std::string connectedSsid_;
    uint8_t mac_[6] = {};
    uint8_t host_ = 100;
};

} // namespace korvosim

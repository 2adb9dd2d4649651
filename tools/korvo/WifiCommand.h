// korvo wifi: the printer's own Wi-Fi client, its state and connecting it to a network.
#pragma once

#include <string>

class Output;
class PrinterSession;

class WifiCommand {
public:
    WifiCommand(PrinterSession& session, Output& output);
    void status();
    // A key of "-" is read from standard input, so that it stays out of the process list and history.
    void connect(const std::string& ssid, const std::string& key);
    void disconnect();
    // The networks the printer itself can see, strongest first.
    void scan();

    // The firmware's Wi-Fi result codes in words ("wrong key").
    static std::string resultText(int code);

private:
    PrinterSession& session_;
    Output& output_;
};

// korvo serve: the print host on its own, for a computer next to the printers with no desktop session.
// Slicers, apps and farm managers reach every attached printer through the OctoPrint API.
#pragma once

#include <cstdint>
#include <string>

class Output;
class PrinterSession;

class ServeCommand {
public:
    struct Choices {
        std::string address;  // empty: loopback, or every address with open
        uint16_t port = 5000;
        std::string spool;  // empty: the spool folder in korvo's data folder
        bool open = false;  // reachable from the network
    };

    ServeCommand(PrinterSession& session, Output& output);

    // Serves until Ctrl-C or SIGTERM; throws when the printers are taken by another program or the
    // address cannot be listened on.
    void run(const Choices& choices);

    // korvo serve keys: the keys, and the application-key requests the serving korvo waits on. A
    // decision goes to the serving process through a file beside the keys that it reads each second.
    void listKeys();
    void decide(const std::string& token, bool allow);
    void revoke(const std::string& key);

    // Where korvo serve keeps its keys ($XDG_CONFIG_HOME/korvo) and its uploads ($XDG_DATA_HOME/korvo).
    static std::string configFolder();
    static std::string dataFolder();

private:
    // Applies the owner's decisions waiting in the decisions file and writes the requests still waiting.
    static void exchange(class HostKeys& keys);
    static void appendDecision(const std::string& line);

    PrinterSession& session_;
    Output& output_;
};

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

    // Where korvo serve keeps its keys ($XDG_CONFIG_HOME/korvo) and its uploads ($XDG_DATA_HOME/korvo).
    static std::string configFolder();
    static std::string dataFolder();

private:
    PrinterSession& session_;
    Output& output_;
};

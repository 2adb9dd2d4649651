// Reads the wire trace that the simulated bus writes (KORVO_SIM_TRACE): one transfer a line,
// "<seconds> <port> <OUT|IN> <0xNN> <hex>".
#pragma once

#include <cstdint>
#include <string>
#include <vector>

class SimTrace {
public:
    struct Transfer {
        double seconds = 0;
        int port = 0;
        bool out = false;
        int endpoint = 0;
        std::string bytes;
    };

    // Throws std::runtime_error on a line that does not have the trace's form.
    static SimTrace read(const std::string& path);

    const std::vector<Transfer>& transfers() const;
    // The payloads of the host's writes to the endpoint of the port, in order.
    std::vector<std::string> writes(int port, int endpoint) const;

private:
    std::vector<Transfer> transfers_;
};

// Reading the simulated bus's wire trace.
#include "SimTrace.h"

#include <fstream>
#include <sstream>
#include <stdexcept>

// Parses each line into a Transfer. A line missing one of the four leading fields, with an unknown
// direction, with an endpoint lacking "0x" or with odd-length hex throws. A missing hex field
// leaves an empty payload, and hex "0a41" gives the two bytes 0x0a and 0x41.
SimTrace SimTrace::read(const std::string& path) {
    std::ifstream file(path);
    if (!file)
        throw std::runtime_error("cannot read trace " + path);
    SimTrace trace;
    for (std::string line; std::getline(file, line);) {
        std::istringstream fields(line);
        Transfer transfer;
        std::string direction, endpoint, hex;
        if (!(fields >> transfer.seconds >> transfer.port >> direction >> endpoint))
            throw std::runtime_error("trace line without its fields: " + line);
        fields >> hex; // a zero-length transfer has no bytes
        if ((direction != "OUT" && direction != "IN") || endpoint.rfind("0x", 0) != 0 || hex.size() % 2)
            throw std::runtime_error("malformed trace line: " + line);
        transfer.out = direction == "OUT";
        // The endpoint is read as base 16 after the "0x" prefix, so "0x04" gives 4.
        transfer.endpoint = std::stoi(endpoint.substr(2), nullptr, 16);
        for (size_t i = 0; i < hex.size(); i += 2)
            transfer.bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
        trace.transfers_.push_back(std::move(transfer));
    }
    return trace;
}

const std::vector<SimTrace::Transfer>& SimTrace::transfers() const {
    return transfers_;
}

// Only OUT transfers count, so IN transfers on the same port and endpoint are left out.
std::vector<std::string> SimTrace::writes(int port, int endpoint) const {
    std::vector<std::string> result;
    for (const Transfer& transfer : transfers_)
        if (transfer.out && transfer.port == port && transfer.endpoint == endpoint)
            result.push_back(transfer.bytes);
    return result;
}

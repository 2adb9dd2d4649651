// Fuzzes what the printer can send on the envelope channel: frame reassembly, envelope parsing,
// reply matching and event routing, with the input cut into USB-sized pieces.
#include "korvo/korvo.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {
class FuzzClient : public KorvoClient {
public:
    void receive(const uint8_t* data, size_t size, uint8_t port) {
        std::vector<uint8_t> copy(data, data + size);
        // Pieces of varying size up to the endpoint's 64 bytes, the first byte choosing the rhythm.
        const size_t step = size ? 1 + data[0] % 64 : 1;
        for (size_t at = 0; at < size; at += step) {
            const size_t n = size - at < step ? size - at : step;
            KorvoTransport::data_received(copy.data() + at, static_cast<unsigned>(n), port);
        }
    }
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzClient* client = new FuzzClient; // one link for the whole run
    client->receive(data, size, static_cast<uint8_t>(size % 3));
    return 0;
}

// Fuzzes the job channel's receive side: the object splitter and status report parsing.
#include "korvo/korvo.h"

#include <cstddef>
#include <cstdint>
#include <vector>

namespace {
// Input goes to port 1 in 64-byte pieces, so the object splitter must join objects across piece
// borders.
class FuzzClient : public KorvoClient {
public:
    void receive(const uint8_t* data, size_t size) {
        std::vector<uint8_t> copy(data, data + size);
        for (size_t at = 0; at < size; at += 64) {
            const size_t n = size - at < 64 ? size - at : 64;
            KorvoJobInterface::data_received(copy.data() + at, static_cast<unsigned>(n), 1);
        }
    }
    // Summing state sizes makes each parsed status get used.
    void StatusReceived(uint8_t, StatusMsg status) override { states += status.state.size(); }
    size_t states = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzClient* client = new FuzzClient;
    client->receive(data, size);
    return 0;
}

// Fuzzes the event decoders: any JSON text as an event message's data, fired through both events.
#include "korvo/korvo.h"

#include <yajl/yajl_tree.h>

#include <cstddef>
#include <cstdint>
#include <string>

namespace {
class FuzzClient : public KorvoClient {
public:
    void debug_event(uint8_t, std::shared_ptr<char> text) override {
        if (text)
            sink += std::string(text.get()).size(); // must be terminated
    }
    size_t sink = 0;
};
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static FuzzClient* client = new FuzzClient;
    std::string text(reinterpret_cast<const char*>(data), size);
    yajl_val tree = yajl_tree_parse(text.c_str(), nullptr, 0);
    if (!tree)
        return 0;
    auto message = std::make_shared<KorvoEvent>(client, KorvoMessage::Request | KorvoMessage::Oneway, 1, tree);
    message->dispatch(1, message);
    for (const char* name : {"debug_event", "servo_dc_trace_event"})
        client->get_firmware_event(name)->fire(1, message);
    yajl_tree_free(tree);
    return 0;
}

// Fuzzes the command reply decoders: any JSON text as a reply's data, decoded by every command of the
// catalogue (result and echoed arguments).
#include "korvo/korvo.h"

#include <yajl/yajl_tree.h>

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <type_traits>

namespace {

template <typename R> using Result = std::conditional_t<std::is_void<R>::value, int, R>;

size_t sink = 0;

void touch(const std::shared_ptr<char>& text) {
    if (text)
        sink += std::strlen(text.get()); // text results must come back terminated
}
template <typename T> void touch(const T&) {}

template <typename R, typename... Args> void decode(yajl_val data) {
    KorvoFirmwareCommand<R, Args...> command(nullptr, "fuzz", 0, {}, Args{}...);
    command.receive_response(std::make_shared<KorvoMessage>(nullptr, KorvoMessage::Response, 1, data));
    touch(command.return_value);
}

void decodeAll(yajl_val data) {
#define KORVO_COMMAND_0(index, name, result) decode<Result<result>, int>(data);
#define KORVO_COMMAND_1(index, name, result, t1, k1) decode<Result<result>, t1>(data);
#define KORVO_COMMAND_2(index, name, result, t1, k1, t2, k2) decode<Result<result>, t1, t2>(data);
#define KORVO_COMMAND_3(index, name, result, t1, k1, t2, k2, t3, k3) decode<Result<result>, t1, t2, t3>(data);
#include "korvo/KorvoCommandTable.def"
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* bytes, size_t size) {
    std::string text(reinterpret_cast<const char*>(bytes), size);
    yajl_val tree = yajl_tree_parse(text.c_str(), nullptr, 0);
    if (!tree)
        return 0;
    decodeAll(tree);
    yajl_tree_free(tree);
    return 0;
}

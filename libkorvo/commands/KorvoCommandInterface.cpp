// Method bodies of the firmware commands, expanded from the command table.
#include "korvo/KorvoCommandInterface.h"

#include "korvo/KorvoFirmwareCommand.h"
#include "korvo/KorvoFirmwareCommandNoArg.h"
#include "korvo/KorvoTransport.h"
#include "korvo/VoidKorvoFirmwareCommand.h"
#include "korvo/VoidKorvoFirmwareCommandNoArg.h"

#include <type_traits>
#include <utility>

KorvoCommandInterface::KorvoCommandInterface(KorvoTransport& transport) : transport_(transport) {}

bool KorvoCommandInterface::last_command_answered() const { return KorvoTransport::last_exchange_succeeded(); }

template <typename R, typename... Args>
R KorvoCommandInterface::call(uint8_t port, int32_t index, const char* name, std::vector<std::string> keys,
                              Args... args) {
    KorvoTransport* transport = &transport_.get();
    if constexpr (std::is_void_v<R> && sizeof...(Args) == 0) {
        VoidKorvoFirmwareCommandNoArg command(transport, name, index);
        transport->send_message(command, port);
    } else if constexpr (std::is_void_v<R>) {
        VoidKorvoFirmwareCommand<Args...> command(transport, name, index, std::move(keys), std::move(args)...);
        transport->send_message(command, port);
    } else if constexpr (sizeof...(Args) == 0) {
        KorvoFirmwareCommandNoArg<R> command(transport, name, index);
        transport->send_message(command, port);
        return command.return_value;
    } else {
        KorvoFirmwareCommand<R, Args...> command(transport, name, index, std::move(keys), std::move(args)...);
        transport->send_message(command, port);
        return command.return_value;
    }
}

#define KORVO_COMMAND_0(index, name, result)                                                                   \
    result KorvoCommandInterface::name(uint8_t port) { return call<result>(port, index, #name, {}); }
#define KORVO_COMMAND_1(index, name, result, t1, k1)                                                           \
    result KorvoCommandInterface::name(uint8_t port, t1 a1) {                                                  \
        return call<result, t1>(port, index, #name, {k1}, std::move(a1));                                      \
    }
#define KORVO_COMMAND_2(index, name, result, t1, k1, t2, k2)                                                   \
    result KorvoCommandInterface::name(uint8_t port, t1 a1, t2 a2) {                                           \
        return call<result, t1, t2>(port, index, #name, {k1, k2}, std::move(a1), std::move(a2));               \
    }
#define KORVO_COMMAND_3(index, name, result, t1, k1, t2, k2, t3, k3)                                           \
    result KorvoCommandInterface::name(uint8_t port, t1 a1, t2 a2, t3 a3) {                                    \
        return call<result, t1, t2, t3>(port, index, #name, {k1, k2, k3}, std::move(a1), std::move(a2),        \
                                        std::move(a3));                                                        \
    }
#include "korvo/KorvoCommandTable.def"

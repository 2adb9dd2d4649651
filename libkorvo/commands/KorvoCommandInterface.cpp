// Method bodies of the firmware commands, expanded from the command table.
#include "korvo/KorvoCommandInterface.h"

#include "korvo/KorvoFirmwareCommand.h"
#include "korvo/KorvoFirmwareCommandNoArg.h"
#include "korvo/KorvoReplyData.h"
#include "korvo/KorvoTransport.h"
#include "transport/KorvoJsonValue.h"
#include "korvo/VoidKorvoFirmwareCommand.h"
#include "korvo/VoidKorvoFirmwareCommandNoArg.h"

#include <type_traits>
#include <utility>

namespace {

// A command that also keeps the numbers of one echoed argument, found by its key. The decoded record
// keeps only a buffer without its length, so the count has to be taken from the reply itself.
template <typename R, typename... Args> class EchoingCommand : public KorvoFirmwareCommand<R, Args...> {
public:
    // Takes the base command's arguments plus the key of the argument whose reply array should be
    // kept; the key is copied into a string, so the caller's pointer need not outlive the command.
    EchoingCommand(KorvoTransport* transport, const char* name, int32_t index, std::vector<std::string> keys,
                   const char* echoed, Args... values)
        : KorvoFirmwareCommand<R, Args...>(transport, name, index, std::move(keys), std::move(values)...),
          echoed_key(echoed) {}

    // A null reply gives a KorvoReplyData with no arguments, so the scan finds nothing and only
    // the base handling runs. The scan stops at the first argument whose key matches, whether or
    // not its value turns out to be usable.
    void receive_response(std::shared_ptr<KorvoMessage> reply) override {
        KorvoReplyData data(reply ? reply->data() : nullptr);
        for (size_t position = 0; position < data.arg_count(); ++position) {
            if (data.arg_key(position) != echoed_key)
                continue;
            yajl_val array = data.arg(position);
            // A matching key whose value is not an array ends the search, and echo_seen stays
            // false.
            if (!YAJL_IS_ARRAY(array))
                break;
            std::vector<std::pair<int64_t, double>> numbers;
            for (size_t n = 0; n < array->u.array.len; ++n) {
                yajl_val element = array->u.array.values[n];
                // The first non-number stops collecting; the size check below then rejects the
                // whole array.
                if (!YAJL_IS_NUMBER(element))
                    break;
                // Both forms are kept because callers differ: the byte reader uses the integer and
                // the float getters use the floating value.
                numbers.emplace_back(korvo_json::integer(element), korvo_json::floating(element));
            }
            // A buffer with anything but numbers in it is not the printer's data.
            if (numbers.size() == array->u.array.len) {
                // Only a fully numeric array replaces echoed_numbers; an empty array also passes
                // (0 equals 0), giving echo_seen true with no numbers.
                echoed_numbers = std::move(numbers);
                echo_seen = true;
            }
            break;
        }
        // The echo is taken first because the reply is moved into the base class here, which
        // decodes return_value as for any other command.
        KorvoFirmwareCommand<R, Args...>::receive_response(std::move(reply));
    }

    std::string echoed_key;
    // Callers check this before trusting echoed_numbers, which stays empty otherwise.
    bool echo_seen = false;
    // Each echoed number as integer and as floating point; the tree is gone after the reply.
    std::vector<std::pair<int64_t, double>> echoed_numbers;
};

// Catalogue indexes by command name.
enum CommandIndex : int32_t {
// Each table row becomes index_<name> = <index>, so the constants used by the hand-written
// commands below come from the same table as the generated methods; only index and name are used
// here.
#define KORVO_COMMAND_0(index, name, result) index_##name = index,
#define KORVO_COMMAND_1(index, name, result, t1, k1) index_##name = index,
#define KORVO_COMMAND_2(index, name, result, t1, k1, t2, k2) index_##name = index,
#define KORVO_COMMAND_3(index, name, result, t1, k1, t2, k2, t3, k3) index_##name = index,
#include "korvo/KorvoCommandTable.def"
};

} // namespace

// Keeps the transport by reference; KorvoClient hands in itself as its own transport.
KorvoCommandInterface::KorvoCommandInterface(KorvoTransport& transport) : transport_(transport) {}

// Reads the transport's outcome of its most recent exchange, so it describes a command only when
// called right after it.
bool KorvoCommandInterface::last_command_answered() const { return KorvoTransport::last_exchange_succeeded(); }

template <typename R, typename... Args>
R KorvoCommandInterface::call(uint8_t port, int32_t index, const char* name, std::vector<std::string> keys,
                              Args... args) {
    KorvoTransport* transport = &transport_.get();
    // The command class is chosen at compile time from whether R is void and whether there are
    // arguments. The void branches return nothing; the others return return_value as it stands
    // once send_message has come back. keys is dropped in the branches without arguments.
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

// A row KORVO_COMMAND_2(i, f, R, A, "a", B, "b") becomes R f(uint8_t port, A a1, B a2), sending
// the name "f" with keys {"a", "b"} in the same order as the values, so keys and values pair by
// position.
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

// read_buf goes out as a null buffer, and the bytes are taken from the echoed read_buf array
// instead. data is cleared first and stays empty when the exchange failed or no fully numeric
// read_buf came back. Each echoed integer keeps only its low byte, so 257 is stored as 1.
int KorvoCommandInterface::sd_mmc_read(uint8_t port, unsigned int offset, unsigned int length,
                                       std::vector<unsigned char>& data) {
    EchoingCommand<int, unsigned int, std::shared_ptr<unsigned char>, unsigned int> command(
        &transport_.get(), "sd_mmc_read", index_sd_mmc_read, {"offset", "read_buf", "length"}, "read_buf", offset, nullptr, length);
    transport_.get().send_message(command, port);
    data.clear();
    if (KorvoTransport::last_exchange_succeeded() && command.echo_seen) {
        for (const auto& number : command.echoed_numbers)
            data.push_back(static_cast<unsigned char>(number.first));
    }
    return command.return_value;
}

namespace {
// Serves both float getters: it sends key under key_name with a null float buffer under
// value_name, then copies the first echoed number, as floating point, into value. value is left
// untouched when the exchange failed, no echo came, or the echo was empty; the firmware's short
// result is returned in every case.
template <typename Key>
short echoed_float(KorvoTransport& transport, uint8_t port, const char* name, int32_t index, const char* key_name,
                   const char* value_name, Key key, float& value) {
    EchoingCommand<short, Key, std::shared_ptr<float>> command(&transport, name, index, {key_name, value_name},
                                                               value_name, key, nullptr);
    transport.send_message(command, port);
    if (KorvoTransport::last_exchange_succeeded() && command.echo_seen && !command.echoed_numbers.empty())
        value = static_cast<float>(command.echoed_numbers.front().second);
    return command.return_value;
}
} // namespace

short KorvoCommandInterface::heater_param_get(uint8_t port, heater_params_t param, float& value) {
    // The parameter goes out as param_num, and the answer is read back from the param_val echo.
    return echoed_float(transport_.get(), port, "heater_param_get", index_heater_param_get, "param_num", "param_val", param, value);
}

short KorvoCommandInterface::heater_var_get(uint8_t port, HEATER_VARS_m var, float& value) {
    // Same path as heater_param_get, with the keys var_num and var_val.
    return echoed_float(transport_.get(), port, "heater_var_get", index_heater_var_get, "var_num", "var_val", var, value);
}

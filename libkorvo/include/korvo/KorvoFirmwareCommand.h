// A firmware remote procedure call: its name, catalogue index, named arguments and decoded result.
#pragma once

#include "korvo/KorvoCommand.h"
#include "korvo/KorvoReplyData.h"
#include "korvo/KorvoValueCodec.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

// The request is {"idx":..,"name":..,"args":{key:value,..}} inside the "command" object; "args" is left
// out when there are no argument names. The reply's "__return__" is decoded into return_value, and a
// reply record carrying the echoed arguments becomes the response, which is what tells the transport
// that the reply arrived. The reply is never checked against the request's name or index: the envelope
// id alone matches them.
template <typename R, typename... Args> class KORVO_EXPORT KorvoFirmwareCommand : public KorvoCommand {
public:
    // A request: takes a fresh message id.
    KorvoFirmwareCommand(KorvoTransport* transport, std::string name, int32_t index, std::vector<std::string> names,
                         Args... values)
        : KorvoCommand(transport, Request | Twoway), args(std::move(values)...), arg_names(std::move(names)),
          command_name(std::move(name)), command_index(index) {}

    // A reply record: keeps the id it arrived with and leaves the id counter alone.
    KorvoFirmwareCommand(KorvoTransport* transport, unsigned attributes, int32_t id, std::string name, int32_t index)
        : KorvoCommand(transport, attributes, id, nullptr), command_name(std::move(name)), command_index(index) {}

    void write_body(yajl_gen generator) override {
        KorvoValueCodec::key(generator, "idx");
        KorvoValueCodec::write(generator, command_index);
        KorvoValueCodec::key(generator, "name");
        KorvoValueCodec::string(generator, command_name);
        if (arg_names.empty())
            return;
        KorvoValueCodec::key(generator, "args");
        KorvoValueCodec::begin_object(generator);
        write_args(generator, std::index_sequence_for<Args...>());
        KorvoValueCodec::end_object(generator);
    }

    void receive_response(std::shared_ptr<KorvoMessage> reply) override {
        KorvoReplyData data(reply ? reply->data() : nullptr);
        if (yajl_val value = data.return_value())
            KorvoValueCodec::read_value(value, return_value);
        auto record = std::make_shared<KorvoFirmwareCommand>(transport(), reply ? reply->attributes() : 0u,
                                                             reply ? reply->id() : id(), data.name(), data.index());
        record->read_args(data, std::index_sequence_for<Args...>());
        KorvoMessage::receive_response(std::move(record));
    }

    std::tuple<Args...> args{};
    std::vector<std::string> arg_names;
    std::string command_name;
    int32_t command_index = 0;
    R return_value{};

private:
    template <size_t... I> void write_args(yajl_gen generator, std::index_sequence<I...>) {
        (write_arg<I>(generator), ...);
    }
    template <size_t I> void write_arg(yajl_gen generator) {
        if (I >= arg_names.size())
            return;
        KorvoValueCodec::key(generator, arg_names[I]);
        KorvoValueCodec::write_value(generator, std::get<I>(args));
    }
    template <size_t... I> void read_args(const KorvoReplyData& data, std::index_sequence<I...>) {
        for (size_t position = 0; position < data.arg_count() && position < sizeof...(Args); ++position)
            arg_names.push_back(data.arg_key(position));
        (KorvoValueCodec::read_value(data.arg(I), std::get<I>(args)), ...);
    }
};

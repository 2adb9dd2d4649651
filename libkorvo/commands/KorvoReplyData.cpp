// Looking up the parts of a firmware command's reply.
#include "korvo/KorvoReplyData.h"

#include "transport/KorvoJsonValue.h"

// command_ is the reply's "command" object and args_ its "args" object, each looked up with the
// type the accessors below expect.
KorvoReplyData::KorvoReplyData(yajl_val data)
    : command_(korvo_json::member(data, "command", yajl_t_object)),
      args_(korvo_json::member(command_, "args", yajl_t_object)) {}

yajl_val KorvoReplyData::return_value() const { return korvo_json::member(command_, "__return__", yajl_t_any); }

std::string KorvoReplyData::name() const {
    yajl_val name = korvo_json::member(command_, "name", yajl_t_string);
    return name ? std::string(name->u.string) : std::string();
}

int32_t KorvoReplyData::index() const {
    return static_cast<int32_t>(korvo_json::integer(korvo_json::member(command_, "idx", yajl_t_number)));
}

// A null args_ counts as no arguments, so arg and arg_key then give null and an empty string for
// every position.
size_t KorvoReplyData::arg_count() const { return args_ ? args_->u.object.len : 0; }

yajl_val KorvoReplyData::arg(size_t position) const {
    // Positions follow the order in which the reply listed its arguments; an out-of-range position
    // gives null.
    return position < arg_count() ? args_->u.object.values[position] : nullptr;
}

std::string KorvoReplyData::arg_key(size_t position) const {
    return position < arg_count() ? std::string(args_->u.object.keys[position]) : std::string();
}

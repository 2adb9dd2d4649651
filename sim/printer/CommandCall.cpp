// Reading a received firmware command and writing its reply.
#include "printer/CommandCall.h"
#include "printer/JsonTree.h"

#include <cstring>

namespace korvosim {

namespace {

using json::member;

using json::integerOf;

} // namespace

// "name" must be a string; "idx" is optional and stays 0 when it is not a number.
std::optional<CommandCall> CommandCall::parse(const std::string& requestData) {
    Tree tree(yajl_tree_parse(requestData.c_str(), nullptr, 0), yajl_tree_free);
    yajl_val command = member(tree.get(), "command");
    yajl_val name = member(command, "name");
    if (!YAJL_IS_STRING(name))
        return std::nullopt;
    CommandCall call;
    call.name_ = YAJL_GET_STRING(name);
    if (yajl_val index = member(command, "idx"); YAJL_IS_NUMBER(index))
        call.index_ = integerOf(index);
    call.args_ = member(command, "args");
    // args_ points into the parsed tree, so the tree moves into the call with it and lives as long
    // as the call does.
    call.tree_ = std::move(tree);
    return call;
}

yajl_val CommandCall::arg(const char* key) const {
    return member(args_, key);
}

long long CommandCall::integer(const char* key, long long fallback) const {
    yajl_val v = arg(key);
    return YAJL_IS_NUMBER(v) ? integerOf(v) : fallback;
}

double CommandCall::real(const char* key, double fallback) const {
    yajl_val v = arg(key);
    return YAJL_IS_NUMBER(v) ? YAJL_GET_DOUBLE(v) : fallback;
}

std::vector<uint8_t> CommandCall::bytes(const char* key) const {
    std::vector<uint8_t> out;
    yajl_val v = arg(key);
    if (!YAJL_IS_ARRAY(v))
        return out;
    for (size_t i = 0; i < v->u.array.len; ++i) {
        yajl_val element = v->u.array.values[i];
        // Elements that are not numbers become 0, and numbers keep only their low 8 bits, so 300
        // becomes 44.
        out.push_back(YAJL_IS_NUMBER(element) ? static_cast<uint8_t>(integerOf(element)) : 0);
    }
    return out;
}

// Copies bytes until the first zero; for example, [72, 105, 0, 65] gives "Hi".
std::string CommandCall::text(const char* key) const {
    const std::vector<uint8_t> raw = bytes(key);
    std::string out;
    for (uint8_t byte : raw) {
        if (byte == 0)
            break;
        out.push_back(static_cast<char>(byte));
    }
    return out;
}

// A later writer for the same key replaces the earlier one.
void CommandCall::echoAs(const char* key, std::function<void(JsonWriter&)> write) {
    echoes_[key] = std::move(write);
}

std::string CommandCall::reply(const std::function<void(JsonWriter&)>& writeResult) const {
    JsonWriter out;
    out.beginObject().key("command").beginObject();
    out.key("idx").integer(index_);
    out.key("name").string(name_);
    // Arguments are written in request order, each by its registered writer or else copied as
    // received; when args is missing or is not an object, no "args" key is written at all.
    if (YAJL_IS_OBJECT(args_)) {
        out.key("args").beginObject();
        for (size_t i = 0; i < args_->u.object.len; ++i) {
            const char* key = args_->u.object.keys[i];
            out.key(key);
            auto echo = echoes_.find(key);
            if (echo != echoes_.end())
                echo->second(out);
            else
                out.copy(args_->u.object.values[i]);
        }
        out.endObject();
    }
    // The result comes last in the command object; writeResult has to write exactly one JSON
    // value, or the object is malformed.
    out.key("__return__");
    writeResult(out);
    out.endObject().endObject();
    return out.str();
}

} // namespace korvosim

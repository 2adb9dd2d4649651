// Parsing requests and building responses for the stand-in printer (yajl).
#include "printer/JsonEnvelope.h"
#include "printer/JsonTree.h"

#include <yajl/yajl_gen.h>
#include <yajl/yajl_tree.h>

#include <cstring>
#include <memory>
#include <type_traits>

namespace korvosim {

namespace {

using json::Tree;
using Gen = std::unique_ptr<std::remove_pointer_t<yajl_gen>, decltype(&yajl_gen_free)>;

// Invalid JSON gives a null tree; callers pass it to `member`, which returns null for it.
Tree parse(const std::string& text) {
    return Tree(yajl_tree_parse(text.c_str(), nullptr, 0), yajl_tree_free);
}

Gen newGen() {
    return Gen(yajl_gen_alloc(nullptr), yajl_gen_free);
}

// Copies everything generated so far out of the generator's buffer.
std::string output(yajl_gen g) {
    const unsigned char* buf = nullptr;
    size_t len = 0;
    yajl_gen_get_buf(g, &buf, &len);
    return std::string(reinterpret_cast<const char*>(buf), len);
}

// The length comes from strlen, so the string ends at its first NUL byte.
void genString(yajl_gen g, const char* s) {
    yajl_gen_string(g, reinterpret_cast<const unsigned char*>(s), std::strlen(s));
}

using json::member;

// Writes v back out; numbers keep their original text. In the object `addReturnTo`, "__return__":0 is
// appended unless already present.
void emit(yajl_gen g, yajl_val v, yajl_val addReturnTo = nullptr) {
    if (YAJL_IS_STRING(v)) {
        genString(g, YAJL_GET_STRING(v));
    } else if (YAJL_IS_NUMBER(v)) {
        // The number's original text is passed through, so `1.50` or `1e3` comes out exactly as
        // received rather than reformatted.
        const char* raw = YAJL_GET_NUMBER(v);
        yajl_gen_number(g, raw, std::strlen(raw));
    } else if (YAJL_IS_TRUE(v)) {
        yajl_gen_bool(g, 1);
    } else if (YAJL_IS_FALSE(v)) {
        yajl_gen_bool(g, 0);
    } else if (YAJL_IS_ARRAY(v)) {
        yajl_gen_array_open(g);
        for (size_t i = 0; i < v->u.array.len; ++i)
            emit(g, v->u.array.values[i], addReturnTo);
        yajl_gen_array_close(g);
    } else if (YAJL_IS_OBJECT(v)) {
        yajl_gen_map_open(g);
        for (size_t i = 0; i < v->u.object.len; ++i) {
            genString(g, v->u.object.keys[i]);
            emit(g, v->u.object.values[i], addReturnTo);
        }
        // Only the object that is pointer-equal to `addReturnTo` gets the key, after its own
        // members. For example, `{"command":{"x":1}}` becomes
        // `{"command":{"x":1,"__return__":0}}`.
        if (v == addReturnTo && !member(v, "__return__")) {
            genString(g, "__return__");
            yajl_gen_integer(g, 0);
        }
        yajl_gen_map_close(g);
    } else {
        // A missing value (null pointer) also lands here, so an absent id or data is written as
        // `null`.
        yajl_gen_null(g);
    }
}

// Uses a fresh generator with default options, so the output has no whitespace.
std::string compact(yajl_val v, yajl_val addReturnTo = nullptr) {
    Gen g = newGen();
    emit(g.get(), v, addReturnTo);
    return output(g.get());
}

} // namespace

// Non-string elements of attrs yield a null string and are skipped; any element equal to "request"
// counts, wherever it stands.
std::optional<JsonEnvelope::Request> JsonEnvelope::parseRequest(const std::string& text) {
    Tree root = parse(text);
    yajl_val attrs = member(member(root.get(), "transport"), "attrs");
    if (!YAJL_IS_ARRAY(attrs))
        return std::nullopt;
    bool request = false;
    for (size_t i = 0; i < attrs->u.array.len; ++i) {
        const char* attr = YAJL_GET_STRING(attrs->u.array.values[i]);
        request = request || (attr && std::strcmp(attr, "request") == 0);
    }
    if (!request)
        return std::nullopt;
    Request out;
    // A missing id or data member becomes the text `null`.
    out.id = compact(member(member(root.get(), "transport"), "id"));
    out.data = compact(member(root.get(), "data"));
    return out;
}

std::string JsonEnvelope::defaultReplyData(const std::string& requestData) {
    Tree data = parse(requestData);
    // Data that is not JSON is echoed back unchanged.
    if (!data)
        return requestData;
    yajl_val command = member(data.get(), "command");
    // Only a "command" object directly under the top level gets the key; if the data is not an
    // object, `member` returns null and nothing is added.
    return compact(data.get(), YAJL_IS_OBJECT(command) ? command : nullptr);
}

// Neither argument is escaped or checked.
std::string JsonEnvelope::response(const std::string& id, const std::string& data) {
    // Assembled as text so a responder's data goes out exactly as written, even when it is not JSON.
    return "{\"transport\":{\"attrs\":[\"response\"],\"id\":" + id + "},\"data\":" + data + "}";
}

} // namespace korvosim

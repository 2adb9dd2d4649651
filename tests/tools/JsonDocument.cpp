// Parsed --json output for the tests.
#include "JsonDocument.h"

// On a parse failure node_ stays null, so valid() is false, every lookup gives its fallback, and
// error() holds yajl's message followed by the whole input.
JsonDocument::JsonDocument(const std::string& text) {
    char message[512] = "";
    yajl_val root = yajl_tree_parse(text.c_str(), message, sizeof message);
    if (!root) {
        error_ = std::string("not JSON (") + message + "): " + text;
        return;
    }
    // root_ owns the tree and frees it with yajl_tree_free once the last document sharing it is
    // gone.
    root_.reset(root, yajl_tree_free);
    node_ = root;
}

// Documents made by array() share root_, so an element stays usable after the document it came
// from is destroyed.
JsonDocument::JsonDocument(std::shared_ptr<yajl_val_s> root, yajl_val node) : root_(std::move(root)), node_(node) {}

bool JsonDocument::valid() const {
    return node_ != nullptr;
}

const std::string& JsonDocument::error() const {
    return error_;
}

// yajl_tree_get takes a null-terminated array of names; those pointers point into path, which
// outlives this call.
yajl_val JsonDocument::find(const std::vector<std::string>& path) const {
    if (!node_)
        return nullptr;
    std::vector<const char*> names;
    for (const std::string& name : path)
        names.push_back(name.c_str());
    names.push_back(nullptr);
    return yajl_tree_get(node_, names.data(), yajl_t_any);
}

std::string JsonDocument::text(const std::vector<std::string>& path, const std::string& fallback) const {
    yajl_val value = find(path);
    return value && YAJL_IS_STRING(value) ? YAJL_GET_STRING(value) : fallback;
}

int64_t JsonDocument::integer(const std::vector<std::string>& path, int64_t fallback) const {
    yajl_val value = find(path);
    return value && YAJL_IS_INTEGER(value) ? YAJL_GET_INTEGER(value) : fallback;
}

// YAJL_IS_NUMBER holds for integers as well, so a member such as 5 reads here as 5.0.
double JsonDocument::number(const std::vector<std::string>& path, double fallback) const {
    yajl_val value = find(path);
    return value && YAJL_IS_NUMBER(value) ? YAJL_GET_DOUBLE(value) : fallback;
}

// Only JSON true and false count; a string "true", a number or a missing member gives the
// fallback.
bool JsonDocument::flag(const std::vector<std::string>& path, bool fallback) const {
    yajl_val value = find(path);
    if (value && YAJL_IS_TRUE(value))
        return true;
    if (value && YAJL_IS_FALSE(value))
        return false;
    return fallback;
}

// A missing member gives false here, so this tells an explicit null apart from an absent member.
bool JsonDocument::isNull(const std::vector<std::string>& path) const {
    yajl_val value = find(path);
    return value && YAJL_IS_NULL(value);
}

bool JsonDocument::has(const std::vector<std::string>& path) const {
    return find(path) != nullptr;
}

// A missing or non-array member gives an empty vector, the same as an empty array.
std::vector<JsonDocument> JsonDocument::array(const std::vector<std::string>& path) const {
    std::vector<JsonDocument> elements;
    yajl_val value = find(path);
    if (value && YAJL_IS_ARRAY(value))
        for (size_t i = 0; i < value->u.array.len; ++i)
            elements.push_back(JsonDocument(root_, value->u.array.values[i]));
    return elements;
}

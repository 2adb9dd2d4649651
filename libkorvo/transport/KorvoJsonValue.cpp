// JSON helpers shared by the transport, the command codecs, the job channel and the events.
#include "transport/KorvoJsonValue.h"

#include <cmath>
#include <cstring>
#include <limits>

namespace korvo_json {

int64_t integer(yajl_val number) {
    if (!number || number->type != yajl_t_number)
        return 0;
    if (number->u.number.flags & YAJL_NUMBER_INT_VALID)
        return number->u.number.i;
    const double d = number->u.number.d;
    if (std::isnan(d))
        return 0;
    if (d >= 9.2e18)
        return std::numeric_limits<int64_t>::max();
    if (d <= -9.2e18)
        return std::numeric_limits<int64_t>::min();
    return static_cast<int64_t>(d);
}

// A null node or one that is not a number gives 0.0. When the double flag is not set, the parsed
// integer is converted instead.
double floating(yajl_val number) {
    if (!number || number->type != yajl_t_number)
        return 0.0;
    if (number->u.number.flags & YAJL_NUMBER_DOUBLE_VALID)
        return number->u.number.d;
    return static_cast<double>(number->u.number.i);
}

// Builds the null-terminated key array that yajl_tree_get expects. A null object gives null
// without calling yajl.
yajl_val member(yajl_val object, const char* key, yajl_type type) {
    const char* keys[] = {key, nullptr};
    return object ? yajl_tree_get(object, keys, type) : nullptr;
}

// This is the same lookup two levels deep. The type applies only to the final node.
yajl_val path(yajl_val object, const char* first, const char* second, yajl_type type) {
    const char* keys[] = {first, second, nullptr};
    return object ? yajl_tree_get(object, keys, type) : nullptr;
}

// This is the same lookup three levels deep.
yajl_val path(yajl_val object, const char* first, const char* second, const char* third, yajl_type type) {
    const char* keys[] = {first, second, third, nullptr};
    return object ? yajl_tree_get(object, keys, type) : nullptr;
}

// No error buffer is passed, so a parse failure shows only as a null Tree.
Tree parse(const char* text) { return Tree(yajl_tree_parse(text, nullptr, 0)); }

Generator::Generator() : gen_(yajl_gen_alloc(nullptr)) {}

Generator::~Generator() { yajl_gen_free(gen_); }

// Copies the generator's current buffer, so text() can also be called before the document is
// closed.
std::string Generator::text() const {
    const unsigned char* buffer = nullptr;
    size_t length = 0;
    yajl_gen_get_buf(gen_, &buffer, &length);
    return std::string(reinterpret_cast<const char*>(buffer), length);
}

// The name must be zero-terminated, because its length comes from strlen.
void Generator::key(const char* name) {
    yajl_gen_string(gen_, reinterpret_cast<const unsigned char*>(name), std::strlen(name));
}

// The length comes from size(), so a value containing zero bytes is emitted whole.
void Generator::string(const std::string& value) {
    yajl_gen_string(gen_, reinterpret_cast<const unsigned char*>(value.data()), value.size());
}

} // namespace korvo_json

// Reading numbers and building texts from yajl trees the way every decoder of the library does.
#pragma once

#include <yajl/yajl_gen.h>
#include <yajl/yajl_tree.h>

#include <cstdint>
#include <memory>
#include <string>

namespace korvo_json {

// The number's integer value: the parsed integer when the text is one, else the floating value
// truncated toward zero (saturated where it does not fit).
int64_t integer(yajl_val number);
double floating(yajl_val number);

// Member lookup; null when absent or of another type.
yajl_val member(yajl_val object, const char* key, yajl_type type);
yajl_val path(yajl_val object, const char* first, const char* second, yajl_type type);
yajl_val path(yajl_val object, const char* first, const char* second, const char* third, yajl_type type);

struct TreeDeleter {
    void operator()(yajl_val value) const { yajl_tree_free(value); }
};
using Tree = std::unique_ptr<yajl_val_s, TreeDeleter>;
// Parses zero-terminated text; null when it is not JSON.
Tree parse(const char* text);

// A compact generator that frees itself.
class Generator {
public:
    Generator();
    ~Generator();
    Generator(const Generator&) = delete;
    Generator& operator=(const Generator&) = delete;
    yajl_gen get() const { return gen_; }
    std::string text() const;
    void key(const char* name);
    void string(const std::string& value);

private:
    yajl_gen gen_;
};

} // namespace korvo_json

// Reading the yajl trees the stand-in printer parses: member lookup, integer values, owned trees.
#pragma once

#include <yajl/yajl_tree.h>

#include <cstring>
#include <memory>
#include <type_traits>

namespace korvosim::json {

using Tree = std::unique_ptr<std::remove_pointer_t<yajl_val>, decltype(&yajl_tree_free)>;

inline yajl_val member(yajl_val object, const char* key) {
    if (!YAJL_IS_OBJECT(object))
        return nullptr;
    for (size_t i = 0; i < object->u.object.len; ++i)
        if (std::strcmp(object->u.object.keys[i], key) == 0)
            return object->u.object.values[i];
    return nullptr;
}

inline long long integerOf(yajl_val number) {
    if (YAJL_IS_INTEGER(number))
        return YAJL_GET_INTEGER(number);
    return static_cast<long long>(YAJL_GET_DOUBLE(number));
}

} // namespace korvosim::json

// Read access to the "command" object of a firmware command's reply, for the command templates.
#pragma once

#include "korvo/KorvoExport.h"
#include "korvo/KorvoJson.h"

#include <cstddef>
#include <cstdint>
#include <string>

// A view over a reply's data object ({"command":{"idx":..,"name":..,"args":{..},"__return__":..}}).
// It does not own the tree, which lives only while the transport hands the reply over. Every accessor
// copes with a missing or malformed part by returning null, empty or 0.
class KORVO_EXPORT KorvoReplyData {
public:
    explicit KorvoReplyData(yajl_val data);

    // "__return__" of any JSON type; null when it or "command" is missing.
    yajl_val return_value() const;
    std::string name() const;
    int32_t index() const;
    // The echoed arguments, by position in the "args" object.
    size_t arg_count() const;
    yajl_val arg(size_t position) const;
    std::string arg_key(size_t position) const;

private:
    yajl_val command_;
    yajl_val args_;
};

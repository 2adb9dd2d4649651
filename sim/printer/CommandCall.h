// One firmware command as the printer received it: its name, its arguments, and how its reply is shaped.
#pragma once

#include "printer/JsonWriter.h"

#include <yajl/yajl_tree.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

namespace korvosim {

// Arguments are read leniently, as firmware reads a C struct filled from JSON: a missing argument or one
// of another JSON type reads as zero (or the fallback). The reply echoes every argument as received,
// except output buffers the command fills in (`echoAs`).
class CommandCall {
public:
    // Nothing when the data is not an object with a "command" object that has a string "name".
    static std::optional<CommandCall> parse(const std::string& requestData);

    const std::string& name() const { return name_; }
    long long index() const { return index_; }

    yajl_val arg(const char* key) const;
    long long integer(const char* key, long long fallback = 0) const;
    double real(const char* key, double fallback = 0.0) const;
    bool flag(const char* key) const { return integer(key) != 0; }
    template <class Enum> Enum enumeration(const char* key) const { return static_cast<Enum>(integer(key)); }
    // The bytes up to the first 0 (or all of them when there is none).
    std::string text(const char* key) const;
    std::vector<uint8_t> bytes(const char* key) const;
    // A record passed by value (an object); false when absent.
    template <class Record> bool record(const char* key, Record& out) const;
    // A record passed through a pointer: an array whose first object is the record; false when absent.
    template <class Record> bool firstRecord(const char* key, Record& out) const;

    // The argument is echoed as `write` writes it instead of as received.
    void echoAs(const char* key, std::function<void(JsonWriter&)> write);
    // Blocking commands answer only when done; the printer holds the reply this long (simulated seconds).
    void replyAfter(double seconds) { replyDelay_ = seconds; }
    double replyDelay() const { return replyDelay_; }

    // The reply's "command" object: "idx", "name", the echoed "args" (when the request had any), then
    // "__return__" as `writeResult` writes it.
    std::string reply(const std::function<void(JsonWriter&)>& writeResult) const;

private:
    using Tree = std::shared_ptr<std::remove_pointer_t<yajl_val>>;

    Tree tree_;
    yajl_val args_ = nullptr;
    std::string name_;
    long long index_ = 0;
    std::map<std::string, std::function<void(JsonWriter&)>> echoes_;
    double replyDelay_ = 0.0;
};

} // namespace korvosim

#include "printer/RecordJson.h"

namespace korvosim {

template <class Record> bool CommandCall::record(const char* key, Record& out) const {
    return RecordJson::read(arg(key), out);
}

template <class Record> bool CommandCall::firstRecord(const char* key, Record& out) const {
    yajl_val array = arg(key);
    if (!YAJL_IS_ARRAY(array) || array->u.array.len == 0)
        return false;
    return RecordJson::read(array->u.array.values[0], out);
}

} // namespace korvosim

// JSON for the host's answers (a small writer that escapes every string it is given, whatever its
// bytes) and for reading the small JSON bodies clients send (through yajl).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

class HostJsonWriter {
public:
    HostJsonWriter &begin_object();
    HostJsonWriter &end_object();
    HostJsonWriter &begin_array();
    HostJsonWriter &end_array();
    HostJsonWriter &key(const std::string &name);  // inside an object, before each value
    HostJsonWriter &value(const std::string &text);
    HostJsonWriter &value(const char *text);
    HostJsonWriter &value(bool flag);
    HostJsonWriter &value(int64_t number);
    HostJsonWriter &value(int number) { return value(static_cast<int64_t>(number)); }
    HostJsonWriter &value(double number);
    HostJsonWriter &null();

    const std::string &text() const { return out_; }

    // `text` as a JSON string: control characters escaped, bytes that are not UTF-8 replaced by U+FFFD.
    static std::string quote(const std::string &text);

private:
    void separate();
    std::string out_;
    bool need_comma_ = false;
};

// A parsed JSON object body; lookups of the top-level members a request carries.
class HostJsonObject {
public:
    // Nothing when `text` is not a JSON object.
    static std::optional<HostJsonObject> parse(const std::string &text);

    std::optional<std::string> string(const char *name) const;
    std::optional<bool> boolean(const char *name) const;
    bool has(const char *name) const;

private:
    struct Tree;
    std::shared_ptr<Tree> tree_;
};

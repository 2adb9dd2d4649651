// Builds one compact JSON document for the tool's --json output.
#pragma once

#include <yajl/yajl_gen.h>

#include <cstdint>
#include <string>

class JsonWriter {
public:
    JsonWriter();
    ~JsonWriter();
    JsonWriter(const JsonWriter&) = delete;
    JsonWriter& operator=(const JsonWriter&) = delete;

    JsonWriter& beginObject();
    JsonWriter& endObject();
    JsonWriter& beginArray();
    JsonWriter& endArray();
    JsonWriter& key(const std::string& name);

    JsonWriter& value(const std::string& text);
    JsonWriter& value(const char* text);
    JsonWriter& value(int64_t number);
    JsonWriter& value(int number) { return value(static_cast<int64_t>(number)); }
    JsonWriter& value(unsigned number) { return value(static_cast<int64_t>(number)); }
    JsonWriter& value(double number);
    JsonWriter& value(bool flag);
    JsonWriter& null();

    template <typename T> JsonWriter& field(const std::string& name, const T& v) {
        key(name);
        return value(v);
    }

    // The document so far; complete once every object and array is closed.
    std::string text() const;

private:
    yajl_gen gen_;
};

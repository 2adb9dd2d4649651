// A parsed JSON document from the tool's --json output, with lookups that fail the test on a missing
// or mistyped member instead of crashing it.
#pragma once

#include <yajl/yajl_tree.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

class JsonDocument {
public:
    // An invalid text gives a document whose valid() is false and whose error() says why.
    explicit JsonDocument(const std::string& text);

    bool valid() const;
    const std::string& error() const;

    // Members by path; the value when present with the right type, else the fallback.
    std::string text(const std::vector<std::string>& path, const std::string& fallback = "<missing>") const;
    int64_t integer(const std::vector<std::string>& path, int64_t fallback = -999999) const;
    double number(const std::vector<std::string>& path, double fallback = -999999.0) const;
    bool flag(const std::vector<std::string>& path, bool fallback = false) const;
    bool isNull(const std::vector<std::string>& path) const;
    bool has(const std::vector<std::string>& path) const;
    // The elements of an array member, each as a document of its own.
    std::vector<JsonDocument> array(const std::vector<std::string>& path) const;

private:
    JsonDocument(std::shared_ptr<yajl_val_s> root, yajl_val node);
    yajl_val find(const std::vector<std::string>& path) const;

    std::shared_ptr<yajl_val_s> root_;
    yajl_val node_ = nullptr;
    std::string error_;
};

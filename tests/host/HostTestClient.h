// Test-side HTTP: a Beast client for one request per connection, raw bytes for requests no client
// library would send, multipart bodies laid out as the slicers' libraries lay them out, and curl run
// as a process.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

struct TestReply {
    unsigned status = 0;
    std::string body;
    std::map<std::string, std::string> headers;  // lower-case names
    std::string header(const std::string &lower_name) const
    {
        auto it = headers.find(lower_name);
        return it == headers.end() ? std::string() : it->second;
    }
};

using TestHeaders = std::vector<std::pair<std::string, std::string>>;

TestReply http_request(uint16_t port, const std::string &method, const std::string &target,
                       const TestHeaders &headers = {}, const std::string &body = {});
// Writes `bytes` as they are and reads one response; status 0 when the host closed without one.
TestReply raw_request(uint16_t port, const std::string &bytes);

struct TestFormPart {
    TestFormPart(std::string n, std::string v, std::string file = {}, std::string type = {})
        : name(std::move(n)), value(std::move(v)), filename(std::move(file)), content_type(std::move(type))
    {
    }
    std::string name;
    std::string value;
    std::string filename;  // a file part when set
    std::string content_type;
};
// A multipart/form-data body with the given boundary.
std::string multipart_body(const std::string &boundary, const std::vector<TestFormPart> &parts);

struct CurlResult {
    int exit_code = -1;
    std::string output;  // what curl wrote to standard output
};
CurlResult run_curl(const std::vector<std::string> &args);

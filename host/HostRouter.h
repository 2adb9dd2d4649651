// Requests as the API areas see them, their answers, and the table of routes each area registers.
#pragma once

#include <boost/beast/http/fields.hpp>
#include <boost/beast/http/verb.hpp>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

struct HostRequest {
    boost::beast::http::verb method = boost::beast::http::verb::get;
    std::string path;  // below the printer's base address, percent-decoded: "/api/files/local/a.gcode"
    std::string rest;  // what a route's trailing "*" matched ("a.gcode")
    std::map<std::string, std::string> query;
    std::string body;
    std::optional<uint64_t> content_length;
    std::string printer_id;  // empty for a request to the host's root
    std::string base_url;    // "http://<host>/printer/<id>", no trailing slash
    const boost::beast::http::fields *headers = nullptr;

    std::string header(boost::beast::http::field name) const;
    bool query_flag(const std::string &name) const;  // "true", "1", "yes"
};

struct HostResponse {
    unsigned status = 200;
    std::string body;
    std::string content_type = "application/json";
    std::vector<std::pair<std::string, std::string>> headers;
    std::string file;  // when set, the response's body is this file, streamed from disk

    static HostResponse json(unsigned status, std::string body);
    static HostResponse empty(unsigned status);
    // {"error": message}, as OctoPrint words its refusals
    static HostResponse error(unsigned status, const std::string &message);
};

// A request whose body is read in pieces as it arrives (uploads).
class HostUpload {
public:
    virtual ~HostUpload() = default;
    // Each piece of the body; false stops reading and finish(false) gives the answer.
    virtual bool feed(const char *data, size_t size) = 0;
    // `complete`: the whole body was read. Whatever was not committed is removed on destruction.
    virtual HostResponse finish(bool complete) = 0;
};

enum class HostAccess { Open, Key };    // Key: needs a valid API key
enum class HostScope { Any, Printer };  // Printer: only below a printer's base address

class HostRouter {
public:
    using Handler = std::function<HostResponse(const HostRequest &)>;
    // Checks the request before its body is read; returns nothing and sets `refusal` to refuse it.
    using UploadStarter = std::function<std::unique_ptr<HostUpload>(const HostRequest &, HostResponse &refusal)>;

    struct Route {
        boost::beast::http::verb method;
        std::string pattern;  // exact, or ending in "/*" for a path below it
        HostAccess access;
        HostScope scope;
        Handler handler;
        UploadStarter upload;
    };

    void add(boost::beast::http::verb method, std::string pattern, HostAccess access, HostScope scope, Handler handler);
    void add_upload(boost::beast::http::verb method, std::string pattern, HostAccess access, HostScope scope,
                    UploadStarter starter);

    // The route for a request; `rest` gets the wildcard's part. Nothing when no route matches;
    // `path_known` then says whether another method would have matched (405 rather than 404).
    const Route *match(boost::beast::http::verb method, const std::string &path, std::string &rest,
                       bool &path_known) const;

private:
    std::vector<Route> routes_;
};

// Fuzzes what the print host reads from the network before any route runs: the HTTP request as
// Beast parses it with the host's limits, the request target's split and decoding, and a multipart
// body read in pieces of every size, which must give the same parts as when read whole. Also the JSON
// quoting every answer goes through: any bytes at all come out as one valid JSON string.
#include "HostJson.h"
#include "HostMultipart.h"
#include "HostSpool.h"
#include "HostTarget.h"

#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/http.hpp>
#include <yajl/yajl_tree.h>

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace http = boost::beast::http;

namespace {
struct Parts : HostMultipartSink {
    std::vector<std::string> seen;  // names, file names and data, in order
    bool part_begin(const HostFormPart &p) override
    {
        seen.push_back("begin " + p.name + "|" + p.filename + "|" + p.content_type);
        seen.emplace_back();
        return true;
    }
    bool part_data(const char *d, size_t n) override
    {
        seen.back().append(d, n);
        return true;
    }
    bool part_end() override
    {
        seen.push_back("end");
        return true;
    }
};

void read_multipart(const std::string &boundary, const std::string &body, size_t piece)
{
    Parts whole;
    HostMultipart a(boundary, whole);
    bool ok_whole = a.feed(body.data(), body.size());
    Parts cut;
    HostMultipart b(boundary, cut);
    bool ok_cut = true;
    for (size_t i = 0; i < body.size() && ok_cut; i += piece)
        ok_cut = b.feed(body.data() + i, std::min(piece, body.size() - i));
    if (ok_whole != ok_cut || a.complete() != b.complete())
        __builtin_trap();
    if (ok_whole && whole.seen != cut.seen)
        __builtin_trap();
    for (const auto &line : whole.seen) {
        if (line.rfind("begin ", 0) == 0) {
            std::string name = line.substr(6, line.find('|') - 6);
            auto clean = HostSpool::sanitize_name(name);
            if (clean && (clean->find('/') != std::string::npos || (*clean)[0] == '.'))
                __builtin_trap();
        }
    }
}
} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);

    // Whatever the bytes, the quoted form is a JSON string.
    std::string doc = "[" + HostJsonWriter::quote(input) + "]";
    yajl_val v = yajl_tree_parse(doc.c_str(), nullptr, 0);
    if (!v || !YAJL_IS_ARRAY(v) || v->u.array.len != 1 || !YAJL_IS_STRING(v->u.array.values[0]))
        __builtin_trap();
    yajl_tree_free(v);

    // The input as a request, parsed as the host parses one.
    http::request_parser<http::string_body> parser;
    parser.header_limit(16 * 1024);
    parser.body_limit(64 * 1024);
    parser.eager(true);
    boost::beast::error_code ec;
    parser.put(boost::asio::buffer(input), ec);
    if (parser.is_header_done()) {
        auto &req = parser.get();
        if (auto t = HostTarget::parse(std::string(req.target()))) {
            if (auto file = HostSpool::checked_path(t->path)) {
                if (file->find("..") == 0 || file->find("/.") != std::string::npos)
                    __builtin_trap();
            }
        }
        auto boundary = HostMultipart::boundary_of(std::string(req[http::field::content_type]));
        if (boundary && parser.is_done())
            read_multipart(*boundary, req.body(), 1 + (size % 7));
    }

    // The input as a multipart body on its own, with the boundary the seeds use.
    read_multipart("b0undary", input, 1 + (size % 5));
    if (auto folder = HostSpool::sanitize_folder(input)) {
        if (folder->find("..") != std::string::npos && folder->find("../") == 0)
            __builtin_trap();
    }
    return 0;
}

// Route matching and the answer shapes shared by every API area.
#include "HostRouter.h"

#include "HostJson.h"

std::string HostRequest::header(boost::beast::http::field name) const
{
    // Without a header set, and for an absent field, the result is the empty string, so neither
    // can be told apart from an empty value.
    if (!headers)
        return {};
    auto it = headers->find(name);
    return it == headers->end() ? std::string() : std::string(it->value());
}

bool HostRequest::query_flag(const std::string &name) const
{
    auto it = query.find(name);
    // The match is case-sensitive: "TRUE", or an absent name, gives false.
    return it != query.end() && (it->second == "true" || it->second == "1" || it->second == "yes");
}

HostResponse HostResponse::json(unsigned status, std::string body)
{
    HostResponse r;
    r.status = status;
    r.body = std::move(body);
    return r;
}

HostResponse HostResponse::empty(unsigned status)
{
    HostResponse r;
    r.status = status;
    // With no content type, respond() sets no Content-Type header.
    r.content_type.clear();
    return r;
}

HostResponse HostResponse::error(unsigned status, const std::string &message)
{
    HostJsonWriter w;
    w.begin_object().key("error").value(message).end_object();
    return json(status, w.text());
}

void HostRouter::add(boost::beast::http::verb method, std::string pattern, HostAccess access, HostScope scope,
                     Handler handler)
{
    // A route carries either a handler or an upload starter, with the other left empty; routes are
    // tried in the order they were added.
    routes_.push_back({method, std::move(pattern), access, scope, std::move(handler), {}});
}

void HostRouter::add_upload(boost::beast::http::verb method, std::string pattern, HostAccess access,
                            HostScope scope, UploadStarter starter)
{
    routes_.push_back({method, std::move(pattern), access, scope, {}, std::move(starter)});
}

const HostRouter::Route *HostRouter::match(boost::beast::http::verb method, const std::string &path,
                                           std::string &rest, bool &path_known) const
{
    path_known = false;
    for (const auto &route : routes_) {
        const std::string &p = route.pattern;
        bool matches;
        std::string tail;
        if (p.size() >= 2 && p.compare(p.size() - 2, 2, "/*") == 0) {
            std::string prefix = p.substr(0, p.size() - 1);  // keeps the slash
            matches = path.size() > prefix.size() && path.compare(0, prefix.size(), prefix) == 0;
            if (matches)
                tail = path.substr(prefix.size());
        } else {
            // This is an exact match, or the pattern plus one trailing slash, so "/api/job/"
            // matches "/api/job".
            matches = path == p || (path.size() == p.size() + 1 && path.back() == '/' && path.compare(0, p.size(), p) == 0);
        }
        if (!matches)
            continue;
        // The path fits but the method does not, so the search goes on: a later route with the
        // same pattern may take this method.
        if (route.method != method) {
            path_known = true;
            continue;
        }
        rest = tail;
        return &route;
    }
    return nullptr;
}

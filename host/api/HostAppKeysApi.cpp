// The request and the poll need no key (the client has none yet); the poll's token is only known to
// the client that asked, and a refused or forgotten request is 404, as OctoPrint answers.
#include "api/HostAppKeysApi.h"

#include "HostJson.h"

namespace http = boost::beast::http;

// The lambdas keep a reference to `context`, so it must outlive the router.
void HostAppKeysApi::register_routes(HostRouter &router, HostContext &context)
{
    // Lets a client find out that application keys are offered here: 204 with no body.
    router.add(http::verb::get, "/plugin/appkeys/probe", HostAccess::Open, HostScope::Any,
               [](const HostRequest &) { return HostResponse::empty(204); });

    // The app name must be 1 to 200 bytes; a user name longer than 200 is sent on as empty rather
    // than refused.
    router.add(http::verb::post, "/plugin/appkeys/request", HostAccess::Open, HostScope::Any,
               [&context](const HostRequest &r) {
                   auto body = HostJsonObject::parse(r.body);
                   auto app = body ? body->string("app") : std::nullopt;
                   if (!app || app->empty() || app->size() > 200)
                       return HostResponse::error(400, "Expected a JSON object with the app's name");
                   std::string user = body->string("user").value_or("");
                   std::string token = context.keys.request(*app, user.size() > 200 ? std::string() : user);
                   // An empty token from HostKeys means it took no new request, answered as 429;
                   // otherwise 201 with a Location pointing at the poll route below.
                   if (token.empty())
                       return HostResponse::error(429, "Too many key requests wait for the owner's answer");
                   HostJsonWriter w;
                   w.begin_object().key("app_token").value(token).end_object();
                   HostResponse response = HostResponse::json(201, w.text());
                   response.headers.emplace_back("Location", r.base_url + "/plugin/appkeys/request/" + token);
                   return response;
               });

    // The part after the route's prefix is the token; 404 covers both unknown and refused, 202
    // with "{}" means pending, and 200 carries the key once granted.
    router.add(http::verb::get, "/plugin/appkeys/request/*", HostAccess::Open, HostScope::Any,
               [&context](const HostRequest &r) {
                   auto request = context.keys.poll(r.rest);
                   if (!request || request->decision == HostKeys::Decision::Refused)
                       return HostResponse::error(404, "No such request, or it was refused");
                   if (request->decision == HostKeys::Decision::Pending)
                       return HostResponse::json(202, "{}");
                   HostJsonWriter w;
                   w.begin_object().key("api_key").value(request->key).end_object();
                   return HostResponse::json(200, w.text());
               });
}

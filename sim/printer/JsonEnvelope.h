// Reads requests and writes responses in the JSON envelopes the stand-in printer exchanges with the host.
// An envelope: {"transport":{"attrs":[...],"id":N},"data":{...}}.
#pragma once

#include <optional>
#include <string>

namespace korvosim {

class JsonEnvelope {
public:
    // What a request carries, both as compact JSON texts.
    struct Request {
        std::string id;
        std::string data;
    };

    // The request in an envelope text; nothing when the text is not JSON or its transport attrs lack
    // "request".
    static std::optional<Request> parseRequest(const std::string& text);
    // The reply data a printer without a responder sends: the request's data with "__return__":0 added
    // to its "command" object, or the data unchanged when it has no such object.
    static std::string defaultReplyData(const std::string& requestData);
    // {"transport":{"attrs":["response"],"id":<id>},"data":<data>}, both inserted as given.
    static std::string response(const std::string& id, const std::string& data);
};

} // namespace korvosim

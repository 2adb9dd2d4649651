// A multipart/form-data body read as it arrives, in pieces of any size: each part's headers are
// parsed and its bytes handed on at once, so a file part is never held in memory whole.
#pragma once

#include <cstddef>
#include <optional>
#include <string>

struct HostFormPart {
    std::string name;      // the form field's name
    std::string filename;  // as the client sent it (not yet sanitised); empty for plain fields
    bool has_filename = false;
    std::string content_type;
};

class HostMultipartSink {
public:
    virtual ~HostMultipartSink() = default;
    // Each returns false to stop reading (the sink says why through its own answer).
    virtual bool part_begin(const HostFormPart &part) = 0;
    virtual bool part_data(const char *data, size_t size) = 0;
    virtual bool part_end() = 0;
};

class HostMultipart {
public:
    HostMultipart(const std::string &boundary, HostMultipartSink &sink);

    // The boundary parameter of a multipart/form-data Content-Type; nothing for another type or a
    // boundary that RFC 2046 does not allow.
    static std::optional<std::string> boundary_of(const std::string &content_type);

    // Reads the next piece of the body. False once the body is malformed or the sink stopped;
    // error() then says why (empty when the sink stopped).
    bool feed(const char *data, size_t size);
    // True once the closing boundary has been read.
    bool complete() const { return state_ == State::Epilogue; }
    const std::string &error() const { return error_; }

private:
    enum class State { Preamble, AfterDelimiter, Headers, Body, Epilogue, Failed };

    bool fail(const char *why);
    bool parse_headers(const std::string &block);
    bool step();

    HostMultipartSink &sink_;
    std::string delimiter_;  // CRLF "--" boundary
    std::string pending_;    // bytes not yet consumed: at most a header block or a delimiter's length
    State state_ = State::Preamble;
    std::string error_;
    HostFormPart part_;
    int parts_ = 0;
};

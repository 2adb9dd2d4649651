// The push channel, GET <printer>/sockjs/websocket: plain JSON text frames as OctoPrint's socket
// sends them. After {"auth":"<name>:<session>"} (the session from POST /api/login) the client gets a
// {"current":{state, job, progress, temps, ...}} message whenever the printer's state changes and at
// least every few seconds.
#pragma once

#include "HostContext.h"

#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/message.hpp>

#include <string>

class HostPushSocket {
public:
    // Takes over the connection whose upgrade request was read; the socket then lives on its own.
    static void start(boost::beast::tcp_stream stream, boost::beast::http::request<boost::beast::http::empty_body> request,
                      HostContext &context, const std::string &printer_id);
    // The "current" message for a printer, without its time stamp (so that two can be compared).
    static std::string current_message(HostContext &context, const HostPrinterInfo &printer, double server_time);
};

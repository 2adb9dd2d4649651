// The printer's state. OctoPrint answers 409 while no printer is connected; we do the same for a
// printer that is known but offline.
#include "api/HostPrinterApi.h"

#include "HostStateTable.h"

namespace http = boost::beast::http;

// Answers GET /api/printer with one printer's temperatures, SD status and state, and writes the
// {text, flags} state that the push socket reuses. write_state takes the state's text and flags
// from HostStateTable and writes them into an object the caller has opened. The route builds the
// outer object and skips any part named in the exclude query.
void HostPrinterApi::write_state(HostJsonWriter &w, const HostPrinterInfo &printer)
{
    const HostStateEntry &e = HostStateTable::entry(printer.state);
    std::string text = e.text;
    // Only an Error state that has a message gets it appended, giving "<table text>: <message>".
    if (printer.state == HostPrinterState::Error && !printer.error.empty())
        text += ": " + printer.error;
    const HostStateFlags &f = e.flags;
    w.key("text").value(text);
    w.key("flags").begin_object();
    w.key("operational").value(f.operational).key("printing").value(f.printing).key("paused").value(f.paused);
    w.key("pausing").value(f.pausing).key("resuming").value(f.resuming).key("cancelling").value(f.cancelling);
    w.key("finishing").value(f.finishing).key("error").value(f.error).key("ready").value(f.ready);
    w.key("closedOrError").value(f.closed_or_error).key("sdReady").value(false);
    w.end_object();
}

void HostPrinterApi::register_routes(HostRouter &router, HostContext &context)
{
    router.add(http::verb::get, "/api/printer", HostAccess::Key, HostScope::Printer, [&context](const HostRequest &r) {
        auto p = context.printers.printer(r.printer_id);
        if (!p || p->state == HostPrinterState::Offline)
            return HostResponse::error(409, "Printer is not operational");
        // exclude is a comma list. Wrapping both it and the part in commas matches whole names
        // only, so "temperature,sd" excludes "sd" but would not exclude a part named "sdcard".
        // Spaces after the commas are not trimmed, so "temperature, sd" does not exclude "sd".
        std::string exclude = r.query.count("exclude") ? r.query.at("exclude") : std::string();
        auto excluded = [&](const std::string &part) {
            return ("," + exclude + ",").find("," + part + ",") != std::string::npos;
        };
        HostJsonWriter w;
        w.begin_object();
        if (!excluded("temperature")) {
            auto temperature = [&](const HostTemperature &t) {
                w.begin_object().key("actual").value(t.actual).key("target").value(t.target).key("offset").value(0)
                    .end_object();
            };
            w.key("temperature").begin_object().key("tool0");
            temperature(p->nozzle);
            // The bed entry is written only for printers that report one, and the offset is always
            // 0.
            if (p->bed) {
                w.key("bed");
                temperature(*p->bed);
            }
            w.end_object();
        }
        if (!excluded("sd"))
            w.key("sd").begin_object().key("ready").value(false).end_object();
        if (!excluded("state")) {
            w.key("state").begin_object();
            write_state(w, *p);
            w.end_object();
        }
        w.end_object();
        return HostResponse::json(200, w.text());
    });
}

// The current job. Completion is in percent as OctoPrint gives it; times in whole seconds, null
// while unknown.
#include "api/HostJobApi.h"

#include "HostJson.h"
#include "HostStateTable.h"

#include <cmath>

namespace http = boost::beast::http;

// Serves the current job as OctoPrint-shaped JSON and turns printer actions into OctoPrint's
// answers. write_job writes the "job" and "progress" members into an object the caller has already
// opened, so the GET route and the push socket share one layout. In that layout, negative times
// and progress count as unknown and become null. The POST route turns the command into either a
// start of the selected spool file or a job action on context.printers. answer maps the resulting
// HostOutcome to 204 or 409, and Busy, Refused or any other kind gives 409 with the outcome's
// reason or a default text.
HostResponse HostJobApi::answer(const HostOutcome &outcome)
{
    switch (outcome.kind) {
    case HostOutcome::Done:
    case HostOutcome::Queued:  // accepted: a client treats it as a started print
        return HostResponse::empty(204);
    case HostOutcome::Busy:
        return HostResponse::error(409, outcome.reason.empty() ? "Printer is busy" : outcome.reason);
    case HostOutcome::Refused:
        break;
    }
    return HostResponse::error(409, outcome.reason.empty() ? "Printer refused" : outcome.reason);
}

void HostJobApi::write_job(HostJsonWriter &w, HostContext &context, const HostPrinterInfo &p)
{
    // Negative seconds mean unknown and are written as null rather than as a number.
    auto optional_seconds = [&w](int64_t s) {
        if (s < 0)
            w.null();
        else
            w.value(s);
    };
    w.key("job").begin_object().key("file").begin_object();
    if (p.job_name.empty()) {
        w.key("name").null().key("path").null().key("origin").null().key("size").null().key("date").null();
    } else {
        // The job path falls back to the job's name. Size and date come from the spool only when
        // that path is stored there; otherwise both are null.
        std::string path = p.job_path.empty() ? p.job_name : p.job_path;
        w.key("name").value(p.job_name).key("path").value(path).key("display").value(p.job_name)
            .key("origin").value("local");
        if (auto stored = context.spool.stat(p.id, path))
            w.key("size").value(static_cast<int64_t>(stored->size)).key("date").value(stored->date);
        else
            w.key("size").null().key("date").null();
    }
    w.end_object();
    w.key("estimatedPrintTime");
    // The estimate is elapsed plus remaining, written only when both are known: 600 s printed and
    // 1200 s left give 1800.
    if (p.print_time >= 0 && p.print_time_left >= 0)
        w.value(p.print_time + p.print_time_left);
    else
        w.null();
    w.key("filament").null().key("user").value("owner").end_object();
    w.key("progress").begin_object().key("completion");
    // Progress is a fraction; multiplying by 1000, rounding and dividing by 10 gives percent to
    // one decimal, so 0.4567 becomes 457 and then 45.7. With no job the completion is null even if
    // progress is set.
    if (p.progress >= 0 && !p.job_name.empty())
        w.value(std::round(p.progress * 1000.0) / 10.0);
    else
        w.null();
    w.key("filepos").null().key("printTime");
    optional_seconds(p.print_time);
    w.key("printTimeLeft");
    optional_seconds(p.print_time_left);
    w.key("printTimeLeftOrigin").value(p.print_time_left >= 0 ? "estimate" : "");
    w.end_object();
}

void HostJobApi::register_routes(HostRouter &router, HostContext &context)
{
    router.add(http::verb::get, "/api/job", HostAccess::Key, HostScope::Printer, [&context](const HostRequest &r) {
        auto p = context.printers.printer(r.printer_id);
        if (!p)
            return HostResponse::error(404, "No such printer");
        HostJsonWriter w;
        w.begin_object();
        write_job(w, context, *p);
        w.key("state").value(HostStateTable::entry(p->state).text);
        w.end_object();
        return HostResponse::json(200, w.text());
    });

    router.add(http::verb::post, "/api/job", HostAccess::Key, HostScope::Printer, [&context](const HostRequest &r) {
        auto body = HostJsonObject::parse(r.body);
        auto command = body ? body->string("command") : std::nullopt;
        if (!command)
            return HostResponse::error(400, "Expected a JSON object with a command");
        const std::string &id = r.printer_id;
        if (*command == "start") {
            std::string selected = context.selected_file(id);
            // An empty selection and a selected file that is no longer in the spool both give 409
            // before the printer is asked anything.
            auto file = selected.empty() ? std::nullopt : context.spool.stat(id, selected);
            if (!file)
                return HostResponse::error(409, "No file is selected for printing");
            return answer(context.printers.start_print(id, context.spool.absolute(id, file->path), file->name));
        }
        if (*command == "cancel")
            return answer(context.printers.job_action(id, HostJobAction::Cancel));
        if (*command == "pause") {
            // Without an action the pause command toggles: a printer in Paused is resumed, and any
            // other state, or a missing printer, is paused.
            std::string action = body->string("action").value_or("toggle");
            if (action == "toggle") {
                auto p = context.printers.printer(id);
                bool paused = p && p->state == HostPrinterState::Paused;
                action = paused ? "resume" : "pause";
            }
            if (action == "pause")
                return answer(context.printers.job_action(id, HostJobAction::Pause));
            if (action == "resume")
                return answer(context.printers.job_action(id, HostJobAction::Resume));
            return HostResponse::error(400, "Unknown pause action");
        }
        if (*command == "restart")
            return HostResponse::error(409, "Restarting a print is not supported; start it again");
        return HostResponse::error(400, "Unknown job command");
    });
}

// korvo status and korvo version.
#include "StatusCommand.h"

#include "CliError.h"
#include "JsonWriter.h"
#include "Output.h"
#include "PrinterSession.h"
#include "StatusFollower.h"
#include "StatusView.h"

#include <ctime>
#include <tuple>

namespace {

using StatusMsg = KorvoJobInterface::StatusMsg;

// Reports that differ only in their clocks (time since boot, idle, elapsed) are not news.
bool sameNews(const StatusMsg& a, const StatusMsg& b) {
    // std::tie holds references, and tuple comparison checks each field in turn; the clock fields
    // are left out.
    auto news = [](const StatusMsg& s) {
        return std::tie(s.model_name, s.cpu_id, s.firmware_name, s.firmware_version, s.accept_version, s.state,
                        s.build_plate, s.filament, s.extruder_temperature, s.job_id, s.progress, s.file, s.error);
    };
    return news(a) == news(b);
}

// UTC in ISO 8601 form, e.g. 2000-01-01T00:00:00Z, which is 20 characters and fits the 32-byte
// buffer; gmtime_r writes to the local tm.
std::string isoTime() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    gmtime_r(&now, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%SZ", &utc);
    return text;
}

} // namespace

StatusCommand::StatusCommand(PrinterSession& session, Output& output) : session_(session), output_(output) {}

// Three forms: one JSON object per report, one timestamped line per report when watching, or the
// full multi-line description.
void StatusCommand::show(const StatusMsg& status, bool timestamped) {
    const uint8_t port = session_.port();
    if (output_.json()) {
        JsonWriter json;
        json.beginObject();
        if (timestamped)
            json.field("time", isoTime());
        json.field("port", unsigned{port});
        StatusView::writeFields(json, status);
        json.endObject();
        output_.document(json);
    } else if (timestamped) {
        output_.line(StatusView::wallClock() + "  port " + std::to_string(port) + "  " + StatusView::summary(status));
    } else {
        for (const std::string& line : StatusView::describe(port, status))
            output_.line(line);
    }
}

void StatusCommand::status() {
    show(session_.requestStatus(), false);
}

void StatusCommand::watch() {
    std::optional<StatusMsg> shown;
    // Ctrl-C ends a watch as it ends any wait: with the interrupted exit code, so that a script
    // can tell it from the printer going away or the watch running out of reports.
    StatusFollower(session_).follow(
        [&](const StatusMsg& status) {
            // The first report is always shown; after that, only a report whose non-clock fields
            // differ from the last shown one.
            if (!shown || !sameNews(status, *shown)) {
                shown = status;
                show(status, true);
            }
            // Returning false keeps following; the watch stops when output_.broken() returns true.
            return false;
        },
        [this] { return output_.broken(); });
}

void StatusCommand::version() {
    PrinterClient& client = session_.client();
    const uint8_t port = session_.port();
    const std::shared_ptr<char> reported = client.bio_get_version(port);
    // The reply is checked before the status request, so a version question the printer does not
    // answer stops here.
    session_.requireReply("bio_get_version");
    // A null reply becomes an empty version, which the text form shows as a dash.
    const std::string bio = reported ? reported.get() : "";
    const StatusMsg status = session_.requestStatus();
    if (output_.json()) {
        JsonWriter json;
        json.beginObject()
            .field("port", unsigned{port})
            .field("version", bio)
            .field("firmware_name", status.firmware_name)
            .field("firmware_version", status.firmware_version)
            .field("model", status.model_name)
            .field("accept_version", status.accept_version)
            .endObject();
        output_.document(json);
        return;
    }
    // Empty fields show as a dash, so every line has a value; the text form leaves out
    // accept_version.
    auto orDash = [](const std::string& text) { return text.empty() ? std::string("-") : text; };
    output_.line("Firmware version:  " + orDash(bio));
    output_.line("Status reports:    " + orDash(status.firmware_name) + " " + orDash(status.firmware_version));
    output_.line("Model:             " + orDash(status.model_name));
}

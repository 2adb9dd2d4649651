// Answers shaped as OctoPrint gives them. The version text must start with "OctoPrint": the slicers
// check it. No `capabilities.upload-by-put`: we take uploads as multipart POSTs only.
#include "api/HostServerApi.h"

#include "HostJson.h"
#include "HostStateTable.h"

namespace http = boost::beast::http;

namespace {
// Registers the OctoPrint version, user, settings, profile and connection routes. One fixed user
// answers for every key. Printer details come from context.printers through printer_or_blank, so
// an unknown printer id still gets a 200 built from a default HostPrinterInfo. Only /api/version
// is open without a key, and only /api/login asks the context for a new session.
const char *owner_name = "owner";  // never "_api": clients read that as a key without a user

// Writes the user's members into an object the caller has opened: an admin in both groups, with a
// fixed role list and no permissions.
void write_user(HostJsonWriter &w, HostContext &context, bool with_session)
{
    w.key("name").value(owner_name);
    w.key("active").value(true);
    w.key("admin").value(true);
    w.key("user").value(true);
    w.key("groups").begin_array().value("admins").value("users").end_array();
    w.key("permissions").begin_array().end_array();
    w.key("needs").begin_object();
    w.key("group").begin_array().value("admins").value("users").end_array();
    w.key("role").begin_array().value("admin").value("files_upload").value("files_list").value("files_download")
        .value("files_delete").value("files_select").value("print").value("status").value("connection")
        .value("control").end_array();
    w.end_object();
    // Only the login answer passes true, and each call takes a new value from
    // context.new_session().
    if (with_session)
        w.key("session").value(context.new_session());
    w.key("_is_external_client").value(false);
    w.key("_login_mechanism").value("apikey");
}

// An unknown printer gives a default HostPrinterInfo with only its id set, so its model, volume
// and bed are the defaults.
HostPrinterInfo printer_or_blank(HostContext &context, const HostRequest &request)
{
    if (auto p = context.printers.printer(request.printer_id))
        return *p;
    HostPrinterInfo blank;
    blank.id = request.printer_id;
    return blank;
}
} // namespace

void HostServerApi::register_routes(HostRouter &router, HostContext &context)
{
    router.add(http::verb::get, "/api/version", HostAccess::Open, HostScope::Any, [&context](const HostRequest &) {
        HostJsonWriter w;
        // The version route needs no key. Its text puts "OctoPrint " before the configured
        // version, so a version V reads "OctoPrint V".
        w.begin_object().key("api").value("0.1").key("server").value(context.config.server_version);
        w.key("text").value("OctoPrint " + context.config.server_version).end_object();
        return HostResponse::json(200, w.text());
    });

    router.add(http::verb::get, "/api/server", HostAccess::Key, HostScope::Any, [&context](const HostRequest &) {
        HostJsonWriter w;
        w.begin_object().key("version").value(context.config.server_version).key("safemode").null().end_object();
        return HostResponse::json(200, w.text());
    });

    router.add(http::verb::get, "/api/settings", HostAccess::Key, HostScope::Any, [&context](const HostRequest &r) {
        // This route has scope Any, yet it still reads the request's printer for the appearance
        // name.
        HostPrinterInfo p = printer_or_blank(context, r);
        HostJsonWriter w;
        w.begin_object();
        w.key("api").begin_object().key("allowCrossOrigin").value(false).end_object();
        // The appearance name is the printer's model, and SD, the G-code viewer and the webcam are
        // reported as off.
        w.key("appearance").begin_object().key("name").value(p.model).end_object();
        w.key("feature").begin_object().key("sdSupport").value(false).key("temperatureGraph").value(true)
            .key("gcodeViewer").value(false).end_object();
        w.key("folder").begin_object().key("uploads").value("").end_object();
        w.key("plugins").begin_object().end_object();
        w.key("webcam").begin_object().key("webcamEnabled").value(false).key("streamUrl").value("")
            .key("snapshotUrl").value("").key("flipH").value(false).key("flipV").value(false)
            .key("rotate90").value(false).end_object();
        w.end_object();
        return HostResponse::json(200, w.text());
    });

    router.add(http::verb::post, "/api/login", HostAccess::Key, HostScope::Any, [&context](const HostRequest &) {
        // Only the passive login (the key identifies the caller); there are no passwords here.
        HostJsonWriter w;
        w.begin_object();
        write_user(w, context, true);
        w.end_object();
        return HostResponse::json(200, w.text());
    });

    // Logout removes nothing: sessions made at login are not touched here.
    router.add(http::verb::post, "/api/logout", HostAccess::Key, HostScope::Any,
               [](const HostRequest &) { return HostResponse::empty(204); });

    router.add(http::verb::get, "/api/currentuser", HostAccess::Key, HostScope::Any, [&context](const HostRequest &) {
        HostJsonWriter w;
        w.begin_object();
        // The same user as at login, but without a session.
        write_user(w, context, false);
        w.end_object();
        return HostResponse::json(200, w.text());
    });

    router.add(http::verb::get, "/api/printerprofiles", HostAccess::Key, HostScope::Printer,
               [&context](const HostRequest &r) {
                   // Only the one _default profile is returned, built from the printer. heatedBed
                   // follows whether the printer reports a bed, and the volume is the printer's
                   // own.
                   HostPrinterInfo p = printer_or_blank(context, r);
                   HostJsonWriter w;
                   w.begin_object().key("profiles").begin_object().key("_default").begin_object();
                   w.key("id").value("_default").key("name").value(p.model).key("model").value(p.model);
                   w.key("default").value(true).key("current").value(true);
                   w.key("heatedBed").value(p.bed.has_value()).key("heatedChamber").value(false);
                   w.key("volume").begin_object().key("width").value(p.volume.width)
                       .key("depth").value(p.volume.depth).key("height").value(p.volume.height)
                       .key("formFactor").value("rectangular").key("origin").value("lowerleft").end_object();
                   // The nozzle diameter comes from the printer, and the one extruder has a single
                   // [0.0, 0.0] offset pair.
                   w.key("extruder").begin_object().key("count").value(1)
                       .key("nozzleDiameter").value(p.nozzle_diameter)
                       .key("offsets").begin_array().begin_array().value(0.0).value(0.0).end_array().end_array()
                       .key("sharedNozzle").value(false).end_object();
                   w.end_object().end_object().end_object();
                   return HostResponse::json(200, w.text());
               });

    router.add(http::verb::get, "/api/connection", HostAccess::Key, HostScope::Printer,
               [&context](const HostRequest &r) {
                   HostPrinterInfo p = printer_or_blank(context, r);
                   const auto &entry = HostStateTable::entry(p.state);
                   HostJsonWriter w;
                   // The port, and the only port offered below, is the printer's id. The baudrate
                   // is 0 and the list of baudrates is empty.
                   w.begin_object().key("current").begin_object().key("state").value(entry.text)
                       .key("port").value(p.id).key("baudrate").value(0).key("printerProfile").value("_default")
                       .end_object();
                   // The only printer profile listed is _default, named after the model, matching
                   // /api/printerprofiles.
                   w.key("options").begin_object().key("ports").begin_array().value(p.id).end_array()
                       .key("baudrates").begin_array().end_array()
                       .key("printerProfiles").begin_array().begin_object().key("id").value("_default")
                       .key("name").value(p.model).end_object().end_array()
                       .key("portPreference").value(p.id).key("baudratePreference").null()
                       .key("printerProfilePreference").value("_default").key("autoconnect").value(true)
                       .end_object();
                   w.end_object();
                   return HostResponse::json(200, w.text());
               });

    router.add(http::verb::post, "/api/connection", HostAccess::Key, HostScope::Printer, [](const HostRequest &r) {
        // The printer is attached over USB for as long as it is plugged in: connect and disconnect
        // have nothing to do, but a client's unknown command is still an error.
        auto body = HostJsonObject::parse(r.body);
        auto command = body ? body->string("command") : std::nullopt;
        // A missing or non-JSON body counts as an unknown command. The three known commands all
        // answer 204 and do nothing else.
        if (!command || (*command != "connect" && *command != "disconnect" && *command != "fake_ack"))
            return HostResponse::error(400, "Unknown connection command");
        return HostResponse::empty(204);
    });
}

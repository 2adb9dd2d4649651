// Uploads go to a hidden temporary file in the printer's folder as they arrive and are renamed into
// place only once the whole body has been read, so a broken upload never replaces a good file.
#include "api/HostFilesApi.h"

#include "HostJson.h"
#include "HostMultipart.h"
#include "api/HostJobApi.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace http = boost::beast::http;

// Percent-encodes every byte except letters, digits, "-_.~" and '/', so "my part.gcode" becomes
// "my%20part.gcode" and the byte 0xC3 becomes "%C3".
std::string HostFilesApi::url_path(const std::string &path)
{
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned char c : path) {
        if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~' || c == '/') {
            out += static_cast<char>(c);
        } else {
            out += '%';
            // High nibble first: for 0x20 this writes '2' and then '0'.
            out += hex[c >> 4];
            out += hex[c & 0xF];
        }
    }
    return out;
}

namespace {
// Cap on each non-file form field such as "path", "select" or "print".
constexpr size_t max_field = 4096;
// Free disk space is checked again after every 4 MiB of file data written.
constexpr uint64_t disk_check_interval = 4 * 1024 * 1024;

std::string resource_url(const HostRequest &r, const std::string &path)
{
    return r.base_url + "/api/files/local/" + HostFilesApi::url_path(path);
}

// Expects an object already open in `w`; adds the "refs" member with the file's API and download
// URLs.
void write_refs(HostJsonWriter &w, const HostRequest &r, const std::string &path)
{
    w.key("refs").begin_object().key("resource").value(resource_url(r, path));
    w.key("download").value(r.base_url + "/downloads/files/local/" + HostFilesApi::url_path(path)).end_object();
}

void write_file(HostJsonWriter &w, const HostRequest &r, const HostStoredFile &f)
{
    w.begin_object();
    w.key("name").value(f.name).key("display").value(f.name).key("path").value(f.path);
    w.key("type").value("machinecode").key("typePath").begin_array().value("machinecode").value("gcode").end_array();
    // Every file is reported as G-code from the local origin, since uploads accept only G-code
    // names.
    w.key("origin").value("local").key("size").value(static_cast<int64_t>(f.size)).key("date").value(f.date);
    write_refs(w, r, f.path);
    w.end_object();
}

bool field_true(const std::string &v)
{
    return v == "true" || v == "1" || v == "yes" || v == "on";
}

// True when `path` is the file the printer is working on; it must not be replaced or deleted.
bool in_use(HostContext &context, const std::string &printer_id, const std::string &path)
{
    auto p = context.printers.printer(printer_id);
    if (!p || p->job_name.empty())
        return false;
    // A job counts only in the states that can have one running; Idle, Offline and Error free the
    // file.
    bool job_on = p->state != HostPrinterState::Idle && p->state != HostPrinterState::Offline
                  && p->state != HostPrinterState::Error;
    // A job with no recorded path is matched by its name against the stored path.
    return job_on && (p->job_path == path || (p->job_path.empty() && p->job_name == path));
}

// select/print of a stored file, from an upload or a later command.
HostOutcome select_and_print(HostContext &context, const std::string &id, const HostStoredFile &file, bool print)
{
    // The file is selected even when printing is not asked for; when it is, the printer gets the
    // absolute spool path and the display name.
    context.select(id, file.path);
    if (!print)
        return HostOutcome::done();
    return context.printers.start_print(id, context.spool.absolute(id, file.path), file.name);
}

// The router hands body chunks to feed and then calls finish once; the multipart parser calls back
// part_begin, part_data and part_end, and a callback returning false stops parsing with the reason
// kept in refusal_.
class HostFileUpload : public HostUpload, private HostMultipartSink {
public:
    HostFileUpload(HostContext &context, const HostRequest &request, const std::string &boundary)
        : context_(context), request_(request), multipart_(boundary, *this)
    {
        request_.headers = nullptr;  // the session's headers do not outlive the first read
    }

    ~HostFileUpload() override
    {
        // A non-empty temp_ means the upload was never renamed into place, so its partial file is
        // deleted here, whether the body broke or the server stopped.
        if (fd_ >= 0)
            ::close(fd_);
        if (!temp_.empty())
            ::unlink(temp_.c_str());
    }

    bool feed(const char *data, size_t size) override
    {
        if (multipart_.feed(data, size))
            return true;
        // Parsing may stop because a callback refused, with its own status such as 413 already
        // set; only otherwise does the parser's error become a 400.
        if (refusal_.status == 200)
            refusal_ = HostResponse::error(400, "Malformed upload: " + multipart_.error());
        return false;
    }

    // The checks run in order: earlier refusal, complete body, a file part, a folder inside the
    // spool, and the target not in use; only then are the folders made and the temporary file
    // renamed.
    HostResponse finish(bool complete) override
    {
        if (refusal_.status != 200)
            return refusal_;
        if (!complete || !multipart_.complete())
            return HostResponse::error(400, "Malformed upload: the body ends before its closing boundary");
        if (!have_file_)
            return HostResponse::error(400, "No file included");
        auto folder = HostSpool::sanitize_folder(fields_["path"]);
        if (!folder)
            return HostResponse::error(400, "The folder path leaves the upload folder");
        const std::string &id = request_.printer_id;
        // Folder "pla/small" and name "cube.gcode" give "pla/small/cube.gcode".
        std::string relative = folder->empty() ? name_ : *folder + "/" + name_;
        if (in_use(context_, id, relative))
            return HostResponse::error(409, "Trying to overwrite the file that is being printed");
        std::string dir = context_.spool.printer_dir(id);
        std::string partial;
        // Each ancestor is made in turn: "a/b" makes "a" and then "a/b"; errors are ignored here,
        // and a missing folder shows as a failed rename.
        for (size_t start = 0; start < folder->size();) {
            size_t slash = folder->find('/', start);
            if (slash == std::string::npos)
                slash = folder->size();
            partial = folder->substr(0, slash);
            ::mkdir((dir + "/" + partial).c_str(), 0700);
            start = slash + 1;
        }
        // The data is flushed before the rename, and both fsync and close must succeed, so a file
        // that replaces an existing one is complete on disk.
        bool closed = ::fsync(fd_) == 0;
        closed = ::close(fd_) == 0 && closed;
        fd_ = -1;
        // The temporary file sits in the printer's folder on the same file system, so rename moves
        // it into place in one step and replaces any file with the target name.
        if (!closed || std::rename(temp_.c_str(), (dir + "/" + relative).c_str()) != 0)
            return HostResponse::error(500, "Could not store the upload");
        // Cleared so the destructor does not delete the file that now holds the upload.
        temp_.clear();

        bool print = field_true(fields_["print"]);
        // Asking to print implies selecting.
        bool select = print || field_true(fields_["select"]);
        auto stored = context_.spool.stat(id, relative);
        if (!stored)
            return HostResponse::error(500, "Could not store the upload");
        if (select) {
            HostOutcome outcome = select_and_print(context_, id, *stored, print);
            // A selection or print that fails still leaves the file stored; the job API's answer
            // replaces the 201.
            if (outcome.kind != HostOutcome::Done && outcome.kind != HostOutcome::Queued)
                return HostJobApi::answer(outcome);
        }
        HostJsonWriter w;
        w.begin_object().key("files").begin_object().key("local").begin_object();
        w.key("name").value(stored->name).key("display").value(stored->name).key("path").value(stored->path);
        w.key("origin").value("local");
        write_refs(w, request_, stored->path);
        w.end_object().end_object();
        w.key("done").value(true).key("effectiveSelect").value(select).key("effectivePrint").value(print);
        w.end_object();
        HostResponse r = HostResponse::json(201, w.text());
        r.headers.emplace_back("Location", resource_url(request_, stored->path));
        return r;
    }

private:
    bool refuse(unsigned status, const std::string &why)
    {
        refusal_ = HostResponse::error(status, why);
        return false;
    }

    // Any part that is not a "file" part with a filename is kept as a plain form field under its
    // name.
    bool part_begin(const HostFormPart &part) override
    {
        in_file_ = false;
        field_.clear();
        if (part.name != "file" || !part.has_filename) {
            field_name_ = part.name;
            return true;
        }
        if (have_file_)
            return refuse(400, "More than one file in the upload");
        auto name = HostSpool::sanitize_name(part.filename);
        if (!name)
            return refuse(400, "The file name is not allowed: " + part.filename);
        if (!HostSpool::is_gcode_name(*name))
            return refuse(415, "Only G-code files (.gcode, .gco, .g) can be uploaded");
        name_ = *name;
        // The temporary file is a dot file in the printer's top folder, so list and checked_path
        // never show it; mkostemp replaces the XXXXXX with a unique suffix.
        std::string pattern = context_.spool.printer_dir(request_.printer_id) + "/.upload-XXXXXX";
        fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
        if (fd_ < 0)
            return refuse(500, "Could not create the upload file");
        temp_ = pattern;
        have_file_ = true;
        in_file_ = true;
        return true;
    }

    bool part_data(const char *data, size_t size) override
    {
        if (!in_file_) {
            if (field_.size() + size > max_field)
                return refuse(400, "A form field is too long");
            field_.append(data, size);
            return true;
        }
        // Bytes are counted against the limit before they are written, so an upload is refused as
        // soon as it goes over, without writing that chunk.
        written_ += size;
        if (written_ > context_.config.upload_limit)
            return refuse(413, "The file is larger than the host accepts");
        // With the 4 MiB interval the checks fall near 4,194,304 bytes, 8,388,608 bytes and so on,
        // each compared with the configured reserve.
        if (written_ - last_disk_check_ >= disk_check_interval) {
            last_disk_check_ = written_;
            if (context_.spool.free_bytes() < context_.config.disk_reserve)
                return refuse(413, "Not enough free disk space for the upload");
        }
        // Loops over short writes and retries when interrupted; ENOSPC is answered as 413 and any
        // other failure as 500.
        while (size > 0) {
            ssize_t n = ::write(fd_, data, size);
            if (n < 0 && errno == EINTR)
                continue;
            if (n <= 0)
                return refuse(errno == ENOSPC ? 413 : 500, errno == ENOSPC ? "Not enough free disk space for the upload"
                                                                            : "Could not write the upload");
            data += n;
            size -= static_cast<size_t>(n);
        }
        return true;
    }

    bool part_end() override
    {
        // Fields without a name are dropped, and a repeated name keeps its last value.
        if (!in_file_ && !field_name_.empty())
            fields_[field_name_] = field_;
        in_file_ = false;
        field_name_.clear();
        return true;
    }

    HostContext &context_;
    HostRequest request_;
    HostMultipart multipart_;
    HostResponse refusal_;  // status 200 until something is refused
    std::map<std::string, std::string> fields_;
    std::string field_name_;
    std::string field_;
    std::string name_;
    std::string temp_;
    int fd_ = -1;
    bool have_file_ = false;
    bool in_file_ = false;
    uint64_t written_ = 0;
    uint64_t last_disk_check_ = 0;
};

// The query flag "recursive" selects the full tree; free and total describe the spool's file
// system, not this printer's folder alone.
HostResponse list_files(HostContext &context, const HostRequest &r)
{
    HostJsonWriter w;
    w.begin_object().key("files").begin_array();
    for (const auto &f : context.spool.list(r.printer_id, r.query_flag("recursive")))
        write_file(w, r, f);
    w.end_array();
    w.key("free").value(static_cast<int64_t>(context.spool.free_bytes()));
    w.key("total").value(static_cast<int64_t>(context.spool.total_bytes()));
    w.end_object();
    return HostResponse::json(200, w.text());
}
} // namespace

void HostFilesApi::register_routes(HostRouter &router, HostContext &context)
{
    auto list = [&context](const HostRequest &r) { return list_files(context, r); };
    // Both paths give the same listing.
    router.add(http::verb::get, "/api/files", HostAccess::Key, HostScope::Printer, list);
    router.add(http::verb::get, "/api/files/local", HostAccess::Key, HostScope::Printer, list);

    // Runs before any of the body is read; it refuses at once rather than storing first.
    router.add_upload(http::verb::post, "/api/files/local", HostAccess::Key, HostScope::Printer,
                      [&context](const HostRequest &r, HostResponse &refusal) -> std::unique_ptr<HostUpload> {
                          auto boundary = HostMultipart::boundary_of(r.header(http::field::content_type));
                          if (!boundary) {
                              refusal = HostResponse::error(400, "Expected a multipart/form-data upload");
                              return nullptr;
                          }
                          // The allowance of 1 MiB over the limit covers multipart headers and
                          // boundaries: with a 100 MiB limit, bodies up to 101 MiB pass here and
                          // part_data enforces the exact limit on the file bytes.
                          if (r.content_length && *r.content_length > context.config.upload_limit + 1024 * 1024) {
                              refusal = HostResponse::error(413, "The file is larger than the host accepts");
                              return nullptr;
                          }
                          // Without a Content-Length only the reserve is required here, and the
                          // periodic check in part_data does the rest.
                          uint64_t needed = r.content_length.value_or(0) + context.config.disk_reserve;
                          if (context.spool.free_bytes() < needed) {
                              refusal = HostResponse::error(413, "Not enough free disk space for the upload");
                              return nullptr;
                          }
                          return std::make_unique<HostFileUpload>(context, r, *boundary);
                      });

    router.add(http::verb::get, "/api/files/local/*", HostAccess::Key, HostScope::Printer,
               [&context](const HostRequest &r) {
                   // The path goes through stat and so through checked_path; anything rejected or
                   // missing is 404.
                   auto file = context.spool.stat(r.printer_id, r.rest);
                   if (!file)
                       return HostResponse::error(404, "File not found");
                   HostJsonWriter w;
                   write_file(w, r, *file);
                   return HostResponse::json(200, w.text());
               });

    router.add(http::verb::post, "/api/files/local/*", HostAccess::Key, HostScope::Printer,
               [&context](const HostRequest &r) {
                   auto body = HostJsonObject::parse(r.body);
                   auto command = body ? body->string("command") : std::nullopt;
                   // The body is checked before the file exists, and the file before the command,
                   // so a bad command on a missing file is answered 404.
                   if (!command)
                       return HostResponse::error(400, "Expected a JSON object with a command");
                   auto file = context.spool.stat(r.printer_id, r.rest);
                   if (!file)
                       return HostResponse::error(404, "File not found");
                   if (*command != "select")
                       return HostResponse::error(400, "Unknown file command");
                   bool print = body->boolean("print").value_or(false);
                   return HostJobApi::answer(select_and_print(context, r.printer_id, *file, print));
               });

    router.add(http::verb::delete_, "/api/files/local/*", HostAccess::Key, HostScope::Printer,
               [&context](const HostRequest &r) {
                   auto file = context.spool.stat(r.printer_id, r.rest);
                   if (!file)
                       return HostResponse::error(404, "File not found");
                   // Deleting the file the printer is working on is refused with 409, matching the
                   // upload check.
                   if (in_use(context, r.printer_id, file->path))
                       return HostResponse::error(409, "Trying to delete the file that is being printed");
                   if (!context.spool.remove(r.printer_id, file->path))
                       return HostResponse::error(500, "Could not delete the file");
                   return HostResponse::empty(204);
               });

    router.add(http::verb::get, "/downloads/files/local/*", HostAccess::Key, HostScope::Printer,
               [&context](const HostRequest &r) {
                   auto file = context.spool.stat(r.printer_id, r.rest);
                   if (!file)
                       return HostResponse::error(404, "File not found");
                   HostResponse response;
                   // The response names a file for the server to send instead of a body.
                   response.file = context.spool.absolute(r.printer_id, file->path);
                   response.content_type = "application/octet-stream";
                   std::string quoted;
                   // Quotes and backslashes become '_' so the file name cannot end or escape the
                   // quoted header value.
                   for (char c : file->name)
                       quoted += (c == '"' || c == '\\') ? '_' : c;
                   response.headers.emplace_back("Content-Disposition", "attachment; filename=\"" + quoted + "\"");
                   return response;
               });
}

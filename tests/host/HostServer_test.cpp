// The print host on loopback, driven by real HTTP clients the way the slicers drive it: PrusaSlicer's
// and OrcaSlicer's "Upload and print", Cura's upload then select through Location and its
// application-key flow, and the curl command owners use; then keys, path escapes, oversize and
// malformed requests, which get their 4xx while the host keeps serving.
#include "HostServer.h"
#include "HostTestClient.h"

#include <gtest/gtest.h>
#include <yajl/yajl_tree.h>

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <limits>
#include <memory>
#include <mutex>
#include <thread>

namespace fs = std::filesystem;

namespace {
// The one printer the fake holds. Every printer call goes under /printer/<id>, and the same id
// names its folder in the spool.
const std::string printer_id = "CPU0001";
const std::string base = "/printer/" + printer_id;
// Small G-code that the upload tests send and then compare with what the fake printer read back
// from the spool.
const std::string gcode = ";FLAVOR:Marlin\nG28\nG1 X10 Y10 Z0.2 F3000\nG1 X20 E1\n";

// A parsed answer with lookups by path ({"files", "local", "name"}).
class Json {
public:
    // A parse failure is reported but the object stays usable: with a null root, every lookup
    // answers null.
    explicit Json(const std::string &text) : root_(yajl_tree_parse(text.c_str(), nullptr, 0))
    {
        EXPECT_NE(root_, nullptr) << "not JSON: " << text;
    }
    ~Json() { yajl_tree_free(root_); }
    Json(const Json &) = delete;
    Json &operator=(const Json &) = delete;

    // yajl_tree_get wants a null-terminated array of keys, so a copy of the path gets a trailing
    // nullptr.
    yajl_val at(std::initializer_list<const char *> path) const
    {
        std::vector<const char *> p(path);
        p.push_back(nullptr);
        return root_ ? yajl_tree_get(root_, p.data(), yajl_t_any) : nullptr;
    }
    std::string str(std::initializer_list<const char *> path) const
    {
        yajl_val v = at(path);
        return v && YAJL_IS_STRING(v) ? YAJL_GET_STRING(v) : "<missing>";
    }
    double num(std::initializer_list<const char *> path) const
    {
        yajl_val v = at(path);
        // -12345 for a missing or non-number field, so a missing field fails an equality check
        // instead of quietly matching 0.
        return v && YAJL_IS_NUMBER(v) ? YAJL_GET_DOUBLE(v) : -12345;
    }
    bool flag(std::initializer_list<const char *> path) const
    {
        yajl_val v = at(path);
        // A missing or non-boolean field fails the test here and then reads as false.
        EXPECT_TRUE(v && (YAJL_IS_TRUE(v) || YAJL_IS_FALSE(v)));
        return v && YAJL_IS_TRUE(v);
    }
    size_t length(std::initializer_list<const char *> path) const
    {
        yajl_val v = at(path);
        // A missing or non-array field gives length 0.
        return v && YAJL_IS_ARRAY(v) ? v->u.array.len : 0;
    }
    yajl_val root() const { return root_; }

private:
    yajl_val root_;
};

// Printer list kept in memory. The mutex guards every member, because both the host and the test
// thread reach this object.
class FakePrinters : public HostPrinters {
public:
    struct Start {
        std::string id, file, name, contents;
    };

    void add(const std::string &id, HostPrinterState state)
    {
        std::lock_guard<std::mutex> lock(mutex_);
        HostPrinterInfo p;
        p.id = id;
        // The quotes and angle brackets are there so the settings test can check that they survive
        // as JSON text and that no raw markup is sent.
        p.model = "Vantix \"One\" <mini>";
        p.state = state;
        // Nozzle at 205.5 with target 210. The printer, push-socket and profile tests read these
        // numbers back.
        p.nozzle = {205.5, 210};
        p.bed = HostTemperature{60, 60};
        p.volume = {180, 180, 200};
        list_[id] = p;
    }
    void set(const std::string &id, HostPrinterState state, const std::string &job = {})
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Changes only state and job name. Progress and times left by an earlier start stay as
        // they were.
        list_[id].state = state;
        list_[id].job_name = job;
    }
    // From now on a start on a printer that is not Idle is recorded in queued() and answered as
    // queued instead of busy.
    void queue_when_busy() { queue_when_busy_ = true; }
    // Both getters return copies taken under the lock, so the test reads a consistent list while
    // the host may still be calling in.
    std::vector<Start> queued()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return queued_;
    }
    std::vector<Start> starts()
    {
        std::lock_guard<std::mutex> lock(mutex_);
        return starts_;
    }

    std::vector<HostPrinterInfo> printers() override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        std::vector<HostPrinterInfo> out;
        for (const auto &[id, p] : list_)
            out.push_back(p);
        return out;
    }

    // A printer that is not Idle is refused as busy unless queueing is on. An accepted start reads
    // the spooled file, so tests can compare what would be printed with what was uploaded.
    HostOutcome start_print(const std::string &id, const std::string &file, const std::string &name) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto it = list_.find(id);
        if (it == list_.end())
            return HostOutcome::refused("No such printer");
        if (it->second.state != HostPrinterState::Idle) {
            if (!queue_when_busy_)
                return HostOutcome::busy("The printer is busy with another job");
            // Queued entries keep no contents; the tests check only id, name and file.
            queued_.push_back({id, file, name, {}});
            return HostOutcome::queued();
        }
        std::ifstream in(file, std::ios::binary);
        std::string contents((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        starts_.push_back({id, file, name, contents});
        auto &p = it->second;
        // After a start the printer reports Printing, progress 0.25 and 180 s left. The job answer
        // shows these as completion 25 and printTimeLeft 180.
        p.state = HostPrinterState::Printing;
        p.job_name = name;
        p.job_path = name;
        p.progress = 0.25;
        p.print_time = 60;
        p.print_time_left = 180;
        return HostOutcome::done();
    }

    // Pause works only from Printing, Resume only from Paused, and Cancel from either. Any other
    // pair is refused, which the job test expects as 409 on the second cancel.
    HostOutcome job_action(const std::string &id, HostJobAction action) override
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto &p = list_[id];
        if (action == HostJobAction::Pause && p.state == HostPrinterState::Printing)
            p.state = HostPrinterState::Paused;
        else if (action == HostJobAction::Resume && p.state == HostPrinterState::Paused)
            p.state = HostPrinterState::Printing;
        else if (action == HostJobAction::Cancel
                 && (p.state == HostPrinterState::Printing || p.state == HostPrinterState::Paused))
        {
            // Cancel goes straight to Idle with no job and progress -1, so the job answer
            // afterwards has a null file name.
            p.state = HostPrinterState::Idle;
            p.job_name.clear();
            p.job_path.clear();
            p.progress = -1;
        }
        else
            return HostOutcome::refused("There is no print to do that with");
        return HostOutcome::done();
    }

private:
    std::mutex mutex_;
    std::map<std::string, HostPrinterInfo> list_;
    std::vector<Start> starts_;
    std::vector<Start> queued_;
    bool queue_when_busy_ = false;
};

// Each test gets a fresh temp folder for the key file and the spool, one idle printer, one key
// named "tests", and a host with an 8 MiB upload limit.
class HostServerTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // mkdtemp replaces the XXXXXX in place, so pattern holds the created folder's name
        // afterwards.
        char pattern[] = "/tmp/korvo-host-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        dir_ = pattern;
        printers_.add(printer_id, HostPrinterState::Idle);
        keys_ = std::make_unique<HostKeys>(dir_ + "/keys");
        key_ = keys_->add("tests");
        start_host(8 * 1024 * 1024);
    }

    void TearDown() override
    {
        // The server is destroyed before the folder it spools into is removed, so the host is no
        // longer using it when it goes.
        server_.reset();
        fs::remove_all(dir_);
    }

    // The old server is dropped first. Port 0 lets the system choose a free port, which is read
    // back after start, so port_ follows each restart.
    void start_host(uint64_t upload_limit, uint64_t disk_reserve = 0)
    {
        server_.reset();
        HostConfig config;
        config.port = 0;
        config.spool_dir = dir_ + "/spool";
        config.upload_limit = upload_limit;
        // disk_reserve is the free space the host keeps. The oversize test sets it to half the
        // uint64 range, so any upload would cut into it.
        config.disk_reserve = disk_reserve;
        server_ = std::make_unique<HostServer>(config, printers_, *keys_);
        server_->start();
        port_ = server_->port();
    }

    TestHeaders key() const { return {{"X-Api-Key", key_}}; }
    TestReply get(const std::string &target) { return http_request(port_, "GET", target, key()); }
    TestReply post_json(const std::string &target, const std::string &json)
    {
        return http_request(port_, "POST", target, {{"X-Api-Key", key_}, {"Content-Type", "application/json"}}, json);
    }
    // By default the boundary goes in unquoted. Passing content_type lets a test quote it in the
    // header while the body still uses the bare value.
    TestReply upload(const std::string &boundary, const std::vector<TestFormPart> &parts,
                     const std::string &content_type = {})
    {
        return http_request(port_, "POST", base + "/api/files/local",
                            {{"X-Api-Key", key_},
                             {"Content-Type", content_type.empty() ? "multipart/form-data; boundary=" + boundary
                                                                   : content_type}},
                            multipart_body(boundary, parts));
    }
    // Every entry under the printer's spool folder, hidden ones included.
    std::vector<std::string> stored()
    {
        // Names are relative to the printer's folder and sorted. Folders count as entries: a file
        // in parts/v_2 lists "parts", "parts/v_2" and the file. Temporary ".upload-" files show up
        // too.
        std::vector<std::string> out;
        fs::path root = dir_ + "/spool/" + printer_id;
        if (fs::exists(root)) {
            for (const auto &e : fs::recursive_directory_iterator(root))
                out.push_back(fs::relative(e.path(), root).string());
        }
        std::sort(out.begin(), out.end());
        return out;
    }
    // Run after each bad request to show the listener still answers. /api/version needs no key.
    void expect_serving()
    {
        TestReply r = http_request(port_, "GET", base + "/api/version");
        EXPECT_EQ(r.status, 200u) << "the host stopped serving";
    }
    // The absolute address the host is expected to put in Location headers and download refs,
    // built from loopback and the bound port.
    std::string url(const std::string &path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }

    std::string dir_;
    FakePrinters printers_;
    std::unique_ptr<HostKeys> keys_;
    std::string key_;
    std::unique_ptr<HostServer> server_;
    uint16_t port_ = 0;
};
} // namespace

TEST_F(HostServerTest, PrusaSlicerUploadAndPrint)
{
    // The version probe: PrusaSlicer and OrcaSlicer check "api" and that "text" starts with OctoPrint.
    TestReply version = http_request(port_, "GET", base + "/api/version", key());
    ASSERT_EQ(version.status, 200u);
    Json v(version.body);
    EXPECT_EQ(v.str({"api"}), "0.1");
    EXPECT_EQ(v.str({"text"}).rfind("OctoPrint", 0), 0u) << version.body;
    // The version answer must not list upload-by-put among its capabilities; the lookup must find
    // nothing.
    EXPECT_EQ(v.at({"capabilities", "upload-by-put"}), nullptr);

    // Their upload as libcurl's form lays it out: print, path, then the file.
    TestReply r = upload("------------------------d74496d66958873e",
                         {{"print", "true"}, {"path", ""},
                          {"file", gcode, "Benchy 0.2mm PLA.gcode", "application/octet-stream"}});
    ASSERT_EQ(r.status, 201u) << r.body;
    // The stored name has spaces turned into underscores: "Benchy 0.2mm PLA.gcode" becomes
    // "Benchy_0.2mm_PLA.gcode".
    const std::string stored_name = "Benchy_0.2mm_PLA.gcode";
    // Location points at the file's resource under api/files, while refs.download points under
    // downloads/files.
    EXPECT_EQ(r.header("location"), url(base + "/api/files/local/" + stored_name));
    Json j(r.body);
    EXPECT_EQ(j.str({"files", "local", "name"}), stored_name);
    EXPECT_EQ(j.str({"files", "local", "path"}), stored_name);
    EXPECT_EQ(j.str({"files", "local", "origin"}), "local");
    EXPECT_EQ(j.str({"files", "local", "refs", "download"}), url(base + "/downloads/files/local/" + stored_name));
    EXPECT_TRUE(j.flag({"done"}));
    // effectivePrint reports that the print part actually started the job, not just that it was
    // asked for.
    EXPECT_TRUE(j.flag({"effectivePrint"}));

    auto starts = printers_.starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].id, printer_id);
    EXPECT_EQ(starts[0].name, stored_name);
    // The fake read the spooled file when the print started, so this shows the stored bytes equal
    // the upload.
    EXPECT_EQ(starts[0].contents, gcode);
    EXPECT_EQ(stored(), std::vector<std::string>{stored_name}) << "no partial upload left behind";

    Json job(get(base + "/api/job").body);
    EXPECT_EQ(job.str({"state"}), "Printing");
    EXPECT_EQ(job.str({"job", "file", "name"}), stored_name);
    // Progress 0.25 from the printer is reported as a percentage, 25.
    EXPECT_EQ(job.num({"progress", "completion"}), 25);
    EXPECT_EQ(job.num({"progress", "printTimeLeft"}), 180);
    // The file size reported for the job equals the G-code's length in bytes.
    EXPECT_EQ(job.num({"job", "file", "size"}), static_cast<double>(gcode.size()));
}

TEST_F(HostServerTest, CuraUploadsThenSelectsAndPrintsThroughLocation)
{
    // Qt's multipart writer quotes its boundary, which holds base64 characters.
    const std::string boundary = "boundary_.oOo._MTIzNDU2Nzg5MA==/+YWJj";
    // The header quotes the boundary while the body's delimiters use it bare, so the host must
    // take the unquoted value.
    TestReply r = upload(boundary, {{"file", gcode, "cube.gcode"}},
                         "multipart/form-data; boundary=\"" + boundary + "\"");
    ASSERT_EQ(r.status, 201u) << r.body;
    EXPECT_FALSE(Json(r.body).flag({"effectivePrint"}));
    // No print part was sent, so the upload is stored and nothing starts.
    EXPECT_TRUE(printers_.starts().empty()) << "an upload without print=true prints nothing";

    std::string location = r.header("location");
    // Location must be absolute on this host. Its path part is then reused as the target of the
    // select command.
    ASSERT_EQ(location.rfind(url(""), 0), 0u) << location;
    // Select with print true, posted to the file's own resource, starts the job and answers 204
    // with no body.
    TestReply select = post_json(location.substr(url("").size()), R"({"command":"select","print":true})");
    EXPECT_EQ(select.status, 204u) << select.body;
    auto starts = printers_.starts();
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].name, "cube.gcode");
    EXPECT_EQ(starts[0].contents, gcode);

    Json printer(get(base + "/api/printer").body);
    // Printing is shown as its text and as flags, with ready false while a print runs.
    EXPECT_EQ(printer.str({"state", "text"}), "Printing");
    EXPECT_TRUE(printer.flag({"state", "flags", "printing"}));
    EXPECT_FALSE(printer.flag({"state", "flags", "ready"}));
    // The temperatures come straight from the fake's nozzle pair {205.5, 210}.
    EXPECT_EQ(printer.num({"temperature", "tool0", "actual"}), 205.5);
    EXPECT_EQ(printer.num({"temperature", "tool0", "target"}), 210);
}

TEST_F(HostServerTest, CuraApplicationKeyFlow)
{
    std::mutex m;
    std::vector<std::string> asked;
    // Records each app that asked. The handler may run on another thread than the test, hence the
    // mutex around asked.
    keys_->set_request_handler([&](const HostKeys::Request &request) {
        std::lock_guard<std::mutex> lock(m);
        asked.push_back(request.app);
    });

    // The probe needs no key and answers 204 with no body.
    EXPECT_EQ(http_request(port_, "GET", base + "/plugin/appkeys/probe").status, 204u);
    // Asks for a key without any API key. The answer is 201 with an app_token, and a Location that
    // ends with that token. The lambda returns the Location's path for polling.
    auto request_key = [&] {
        TestReply r = http_request(port_, "POST", base + "/plugin/appkeys/request",
                                   {{"Content-Type", "application/json"}}, R"({"app":"Cura","user":"maker"})");
        EXPECT_EQ(r.status, 201u) << r.body;
        std::string location = r.header("location");
        EXPECT_EQ(location, url(base + "/plugin/appkeys/request/" + Json(r.body).str({"app_token"})));
        return location.substr(url("").size());
    };

    std::string poll = request_key();
    // The poll answers 202 for as long as the request waits on decide.
    EXPECT_EQ(http_request(port_, "GET", poll).status, 202u) << "pending until the owner decides";
    {
        std::lock_guard<std::mutex> lock(m);
        ASSERT_EQ(asked, std::vector<std::string>{"Cura"});
    }
    // The one pending request is approved through its token. The next poll then answers 200 with
    // the new key.
    ASSERT_EQ(keys_->pending().size(), 1u);
    ASSERT_TRUE(keys_->decide(keys_->pending()[0].token, true));
    TestReply allowed = http_request(port_, "GET", poll);
    ASSERT_EQ(allowed.status, 200u);
    std::string api_key = Json(allowed.body).str({"api_key"});
    EXPECT_EQ(http_request(port_, "GET", base + "/api/settings", {{"X-Api-Key", api_key}}).status, 200u);
    // A second HostKeys loaded from the same file knows the key, so the approval was written to
    // disk.
    EXPECT_TRUE(HostKeys(dir_ + "/keys").check(api_key)) << "the key is saved";
    // The key file is readable and writable by its owner only.
    EXPECT_EQ(fs::status(dir_ + "/keys").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    fs::permissions(dir_ + "/keys", fs::perms::group_read | fs::perms::others_read, fs::perm_options::add);
    EXPECT_TRUE(HostKeys(dir_ + "/keys").check(api_key));
    EXPECT_EQ(fs::status(dir_ + "/keys").permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write)
        << "a key file others can read is closed to them when it is loaded";

    std::string refused = request_key();
    // The first request was already decided, so index 0 is the new one. Refusing it makes its poll
    // address answer 404, like an unknown token.
    ASSERT_TRUE(keys_->decide(keys_->pending()[0].token, false));
    EXPECT_EQ(http_request(port_, "GET", refused).status, 404u);
    EXPECT_EQ(http_request(port_, "GET", base + "/plugin/appkeys/request/NOSUCHTOKEN").status, 404u);

    // Requests nobody answers are capped, so a client cannot flood the owner with questions.
    unsigned status = 0;
    // Stops at the first 429, with at most 40 tries. The handler must have been asked at most 20
    // times in all, counting the two earlier requests.
    for (int i = 0; i < 40 && status != 429; ++i)
        status = http_request(port_, "POST", base + "/plugin/appkeys/request", {{"Content-Type", "application/json"}},
                              R"({"app":"Flood"})")
                     .status;
    EXPECT_EQ(status, 429u);
    std::lock_guard<std::mutex> lock(m);
    EXPECT_LE(asked.size(), 20u);
}

TEST_F(HostServerTest, CurlCommandOwnersUse)
{
#ifndef KORVO_CURL
    // Without KORVO_CURL the test is skipped.
    GTEST_SKIP() << "curl is not installed";
#endif
    // Large enough that curl asks for "100 Continue" before it sends the body.
    std::string big;
    // Lines are added until the body reaches 2 MiB. The X value follows the size so far modulo
    // 200, so a misplaced chunk would change the bytes.
    while (big.size() < 2 * 1024 * 1024)
        big += "G1 X" + std::to_string(big.size() % 200) + " Y10 E0.1\n";
    std::string path = dir_ + "/My Part.gcode";
    std::ofstream(path, std::ios::binary) << big;
    std::string answer = dir_ + "/answer";
    // -w prints only the status code to stdout, and -o puts the answer body in a file that is
    // shown on failure. -F lays out the form with the file before print.
    CurlResult c = run_curl({"-sS", "-o", answer, "-w", "%{http_code}", "-H", "X-Api-Key: " + key_, "-F",
                             "file=@" + path, "-F", "print=true", url(base + "/api/files/local")});
    ASSERT_EQ(c.exit_code, 0);
    EXPECT_EQ(c.output, "201") << std::ifstream(answer).rdbuf();
    auto starts = printers_.starts();
    ASSERT_EQ(starts.size(), 1u);
    // "My Part.gcode" is stored as "My_Part.gcode", with the same space rule as the other uploads.
    EXPECT_EQ(starts[0].name, "My_Part.gcode");
    // Compared with == so that a mismatch does not print both 2 MiB strings.
    EXPECT_TRUE(starts[0].contents == big) << "the file arrived changed";

    c = run_curl({"-sS", "-o", answer, "-w", "%{http_code}", "-H", "X-Api-Key: wrong", "-F", "file=@" + path,
                  url(base + "/api/files/local")});
    // A wrong key answers 403, while a missing key answers 401.
    EXPECT_EQ(c.output, "403");
}

TEST_F(HostServerTest, EveryCallButTheOpenOnesNeedsAValidKey)
{
    // A key that was added and then revoked must be refused like one never issued.
    std::string revoked = keys_->add("old");
    ASSERT_TRUE(keys_->revoke(revoked));
    // No key at all gives 401. A key that is not an exact match gives 403, including its prefix
    // and the key with one extra character. The Bearer header and the apikey query are also
    // accepted ways to send a key.
    const struct {
        const char *what;
        std::string target;
        TestHeaders headers;
        unsigned status;
    } cases[] = {
        {"version probe without key", base + "/api/version", {}, 200},
        {"app-key probe without key", base + "/plugin/appkeys/probe", {}, 204},
        {"no key", base + "/api/printer", {}, 401},
        {"wrong key", base + "/api/printer", {{"X-Api-Key", "0123456789ABCDEF0123456789ABCDEF"}}, 403},
        {"key's prefix", base + "/api/printer", {{"X-Api-Key", key_.substr(0, 10)}}, 403},
        {"key and more", base + "/api/printer", {{"X-Api-Key", key_ + "0"}}, 403},
        {"revoked key", base + "/api/printer", {{"X-Api-Key", revoked}}, 403},
        {"bearer key", base + "/api/printer", {{"Authorization", "Bearer " + key_}}, 200},
        {"key in the query", base + "/api/printer?apikey=" + key_, {}, 200},
        {"files without key", base + "/api/files/local", {}, 401},
        {"download without key", base + "/downloads/files/local/a.gcode", {}, 401},
        {"settings without key", base + "/api/settings", {}, 401},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(http_request(port_, "GET", c.target, c.headers).status, c.status);
    }
    // An upload without a key is refused before its body is read, and nothing is stored.
    TestReply r = http_request(port_, "POST", base + "/api/files/local",
                               {{"Content-Type", "multipart/form-data; boundary=b"}},
                               multipart_body("b", {{"file", gcode, "a.gcode"}, {"print", "true"}}));
    // Beyond the 401 the spool stays empty. stored() would list even a hidden temporary file.
    EXPECT_EQ(r.status, 401u);
    EXPECT_TRUE(stored().empty());
    EXPECT_TRUE(printers_.starts().empty());
}

TEST_F(HostServerTest, PathEscapesAreRefused)
{
    // Each upload would put a file outside the printer's folder or use a dot segment, and each
    // must get 400.
    const struct {
        const char *what;
        std::vector<TestFormPart> parts;
    } uploads[] = {
        {"parent in the file name", {{"file", gcode, "../../escape.gcode"}}},
        {"backslashes in the file name", {{"file", gcode, "..\\\\..\\\\escape.gcode"}}},
        {"dots as the file name", {{"file", gcode, ".."}}},
        {"parent in the folder path", {{"path", "../.."}, {"file", gcode, "escape.gcode"}}},
        {"dot folder", {{"path", "a/./b"}, {"file", gcode, "escape.gcode"}}},
    };
    for (const auto &u : uploads) {
        SCOPED_TRACE(u.what);
        EXPECT_EQ(upload("b0undary", u.parts).status, 400u);
    }
    EXPECT_TRUE(stored().empty());
    // The only thing under the spool is the printer's own folder; nothing landed beside it.
    EXPECT_EQ(fs::directory_iterator(dir_ + "/spool")->path().filename(), printer_id);
    EXPECT_FALSE(fs::exists(dir_ + "/escape.gcode"));

    // A folder path is kept below the printer's folder, each segment cleaned.
    TestReply r = upload("b0undary", {{"path", "/parts/v 2/"}, {"file", gcode, "x.gcode"}});
    ASSERT_EQ(r.status, 201u) << r.body;
    // The leading and trailing slashes are dropped and the space becomes an underscore: "/parts/v
    // 2/" gives "parts/v_2/x.gcode".
    EXPECT_EQ(Json(r.body).str({"files", "local", "path"}), "parts/v_2/x.gcode");

    // Encoded and plain parent segments, and a hidden name starting ".upload-", must all answer
    // 404. They reach neither the key file nor a temporary upload.
    for (const std::string &target :
         {base + "/api/files/local/..%2F..%2Fkeys", base + "/downloads/files/local/../../keys",
          base + "/downloads/files/local/parts/../../../keys", base + "/downloads/files/local/.upload-x"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(get(target).status, 404u);
    }
    // A printer id made of encoded parent segments is treated as an unknown printer.
    EXPECT_EQ(get("/printer/..%2F..%2Fetc/api/files").status, 404u) << "an unknown printer";
    // The nested file downloads by its cleaned path and gives back the bytes that were sent.
    EXPECT_EQ(get(base + "/downloads/files/local/parts/v_2/x.gcode").body, gcode);
}

TEST_F(HostServerTest, OversizeUploadsAreRefusedAndTheHostKeepsServing)
{
    // A 64 KiB limit. The host restarts, so port_ changes.
    start_host(64 * 1024);
    std::string big(200 * 1024, 'G');
    // With a Content-Length the host refuses before reading the body.
    TestReply r = upload("b0undary", {{"file", big, "big.gcode"}, {"print", "true"}});
    EXPECT_EQ(r.status, 413u) << r.body;
    // Chunked, it refuses once the file passes the limit.
    std::string body = multipart_body("b0undary", {{"file", big, "big.gcode"}});
    // The same body is sent chunked, with no Content-Length, so the host can find the size only
    // while reading.
    std::string raw = "POST " + base + "/api/files/local HTTP/1.1\r\nHost: x\r\nX-Api-Key: " + key_
                      + "\r\nContent-Type: multipart/form-data; boundary=b0undary\r\nTransfer-Encoding: chunked\r\n\r\n";
    // Chunks of 8192 bytes, each led by its size in hex: 8192 becomes "2000". The last chunk may
    // be shorter, and "0" followed by an empty line ends the body.
    for (size_t i = 0; i < body.size(); i += 8192) {
        std::string piece = body.substr(i, 8192);
        char size[16];
        std::snprintf(size, sizeof size, "%zx", piece.size());
        raw += std::string(size) + "\r\n" + piece + "\r\n";
    }
    raw += "0\r\n\r\n";
    EXPECT_EQ(raw_request(port_, raw).status, 413u);
    EXPECT_TRUE(stored().empty()) << "the partial upload is removed";
    EXPECT_TRUE(printers_.starts().empty());
    expect_serving();
    // Below the limit uploads still work.
    EXPECT_EQ(upload("b0undary", {{"file", gcode, "small.gcode"}}).status, 201u);

    // An upload that would leave less free space than the host keeps is refused before it is read.
    start_host(64 * 1024, std::numeric_limits<uint64_t>::max() / 2);
    // Half the uint64 range as reserve is more free space than any disk has, so even the small
    // G-code file gets 413.
    r = upload("b0undary", {{"file", gcode, "other.gcode"}});
    EXPECT_EQ(r.status, 413u);
    EXPECT_EQ(Json(r.body).str({"error"}), "Not enough free disk space for the upload");
    // small.gcode from before the restart remains, and the refused upload left nothing behind.
    EXPECT_EQ(stored(), std::vector<std::string>{"small.gcode"});
}

TEST_F(HostServerTest, MalformedRequestsGetTheirStatusAndTheHostKeepsServing)
{
    // Raw requests with an exact Content-Length, so malformed bodies reach the host byte for byte
    // as written.
    auto upload_raw = [&](const std::string &content_type, const std::string &body) {
        return "POST " + base + "/api/files/local HTTP/1.1\r\nHost: x\r\nX-Api-Key: " + key_
               + "\r\nContent-Type: " + content_type + "\r\nContent-Length: " + std::to_string(body.size())
               + "\r\n\r\n" + body;
    };
    auto post_raw = [&](const std::string &target, const std::string &body) {
        return "POST " + target + " HTTP/1.1\r\nHost: x\r\nX-Api-Key: " + key_
               + "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size())
               + "\r\n\r\n" + body;
    };
    std::string whole = multipart_body("b0undary", {{"file", gcode, "a.gcode"}});
    const std::string multipart = "multipart/form-data; boundary=b0undary";
    // Each case gets its own status. After each one the spool must still be empty and the host
    // must still answer.
    const struct {
        const char *what;
        std::string request;
        unsigned status;
    } cases[] = {
        {"not HTTP", "GARBAGE\r\n\r\n", 400},
        {"header too large", "GET " + base + "/api/version HTTP/1.1\r\nX-Big: " + std::string(20000, 'a') + "\r\n\r\n", 431},
        {"broken escape in the path", "GET " + base + "/api/files/local/%zz HTTP/1.1\r\nHost: x\r\n\r\n", 400},
        {"upload cut before its closing boundary", upload_raw(multipart, whole.substr(0, whole.size() - 14)), 400},
        {"upload that is not multipart", upload_raw("application/json", "{}"), 400},
        {"multipart without boundary", upload_raw("multipart/form-data", whole), 400},
        {"part without a name", upload_raw(multipart, "--b0undary\r\nContent-Disposition: form-data\r\n\r\nx\r\n--b0undary--\r\n"), 400},
        {"upload without a file", upload_raw(multipart, multipart_body("b0undary", {{"print", "true"}})), 400},
        {"two files", upload_raw(multipart, multipart_body("b0undary", {{"file", "a", "a.gcode"}, {"file", "b", "b.gcode"}})), 400},
        {"not G-code", upload_raw(multipart, multipart_body("b0undary", {{"file", "solid x", "model.stl"}})), 415},
        {"job command not JSON", post_raw(base + "/api/job", "{command"), 400},
        {"unknown job command", post_raw(base + "/api/job", R"({"command":"explode"})"), 400},
        {"JSON body too large", post_raw(base + "/api/job", std::string(100 * 1024, ' ')), 413},
        {"unknown path", "GET " + base + "/api/nothing HTTP/1.1\r\nHost: x\r\n\r\n", 404},
        {"wrong method", "PUT " + base + "/api/version HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n", 405},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TestReply r = raw_request(port_, c.request);
        EXPECT_EQ(r.status, c.status) << r.body;
        EXPECT_TRUE(stored().empty());
        expect_serving();
    }
    // None of these requests may reach a print, even the ones whose body holds a file.
    EXPECT_TRUE(printers_.starts().empty());
}

TEST_F(HostServerTest, BusyPrinterAnswersConflict)
{
    // The printer is busy with running.gcode, so a new upload of that name would replace the file
    // in use.
    printers_.set(printer_id, HostPrinterState::Printing, "running.gcode");
    TestReply running = upload("b0undary", {{"file", gcode, "running.gcode"}});
    EXPECT_EQ(running.status, 409u) << "the file being printed is not replaced";
    TestReply r = upload("b0undary", {{"file", gcode, "next.gcode"}, {"print", "true"}});
    EXPECT_EQ(r.status, 409u);
    EXPECT_EQ(Json(r.body).str({"error"}), "The printer is busy with another job");
    // The refused print still keeps the file: the upload got 409 with the busy error, but
    // next.gcode is in the spool.
    EXPECT_EQ(stored(), std::vector<std::string>{"next.gcode"}) << "the upload is kept for later";
    // Selecting the kept file for print is refused the same way while the printer is busy.
    EXPECT_EQ(post_json(base + "/api/files/local/next.gcode", R"({"command":"select","print":true})").status, 409u);
    EXPECT_TRUE(printers_.starts().empty());

    printers_.set(printer_id, HostPrinterState::Printing, "next.gcode");
    // Deleting the file being printed gets 409. Once the printer is Idle the same delete gets 204
    // and empties the spool.
    EXPECT_EQ(http_request(port_, "DELETE", base + "/api/files/local/next.gcode", key()).status, 409u);
    printers_.set(printer_id, HostPrinterState::Idle);
    EXPECT_EQ(http_request(port_, "DELETE", base + "/api/files/local/next.gcode", key()).status, 204u);
    EXPECT_TRUE(stored().empty());
}

TEST_F(HostServerTest, BusyPrinterWithAQueueAcceptsThePrintForLater)
{
    // With queueing on, a busy printer accepts the print as queued.
    printers_.queue_when_busy();
    printers_.set(printer_id, HostPrinterState::Printing, "running.gcode");
    TestReply r = upload("b0undary", {{"file", gcode, "next.gcode"}, {"print", "true"}});
    ASSERT_EQ(r.status, 201u) << r.body;
    EXPECT_TRUE(Json(r.body).flag({"effectivePrint"}));
    EXPECT_EQ(stored(), std::vector<std::string>{"next.gcode"}) << "the queued file stays in the spool";
    EXPECT_EQ(post_json(base + "/api/files/local/next.gcode", R"({"command":"select","print":true})").status, 204u);
    auto queued = printers_.queued();
    // Two entries: the upload's print and the later select. Both point at the same spooled file.
    ASSERT_EQ(queued.size(), 2u);
    EXPECT_EQ(queued[0].name, "next.gcode");
    EXPECT_EQ(queued[0].file, queued[1].file);
    EXPECT_TRUE(printers_.starts().empty());
}

TEST_F(HostServerTest, JobCommandsReachThePrinter)
{
    // A select part stores and selects the file without printing. The start command then prints
    // the selected file.
    ASSERT_EQ(upload("b0undary", {{"file", gcode, "a.gcode"}, {"select", "true"}}).status, 201u);
    EXPECT_TRUE(printers_.starts().empty()) << "select alone does not print";
    EXPECT_EQ(post_json(base + "/api/job", R"({"command":"start"})").status, 204u);
    ASSERT_EQ(printers_.starts().size(), 1u);

    // The steps run in order on one job, and each is checked through the printer's state text and
    // paused flag. A pause with no action toggles, and an unknown action gets 400 with no change.
    // A cancel with no print left gets 409. An idle printer shows as Operational.
    const struct {
        const char *body;
        unsigned status;
        const char *state;
        bool paused_flag;
    } steps[] = {
        {R"({"command":"pause","action":"pause"})", 204, "Paused", true},
        {R"({"command":"pause","action":"resume"})", 204, "Printing", false},
        {R"({"command":"pause"})", 204, "Paused", true},  // toggles
        {R"({"command":"pause","action":"sideways"})", 400, "Paused", true},
        {R"({"command":"cancel"})", 204, "Operational", false},
        {R"({"command":"cancel"})", 409, "Operational", false},
    };
    for (const auto &s : steps) {
        SCOPED_TRACE(s.body);
        EXPECT_EQ(post_json(base + "/api/job", s.body).status, s.status);
        Json printer(get(base + "/api/printer").body);
        EXPECT_EQ(printer.str({"state", "text"}), s.state);
        EXPECT_EQ(printer.flag({"state", "flags", "paused"}), s.paused_flag);
    }
    Json job(get(base + "/api/job").body);
    // After the cancel, job.file.name is present but null.
    EXPECT_EQ(job.at({"job", "file", "name"})->type, yajl_t_null) << "no job after cancel";

    // An offline printer makes the printer call answer 409.
    printers_.set(printer_id, HostPrinterState::Offline);
    EXPECT_EQ(get(base + "/api/printer").status, 409u);
}

TEST_F(HostServerTest, FilesAreListedDownloadedAndDeleted)
{
    ASSERT_EQ(upload("b0undary", {{"file", gcode, "b.gcode"}}).status, 201u);
    // a.gcode is 4 bytes longer ("M84\n"), so the two files differ in size.
    ASSERT_EQ(upload("b0undary", {{"file", gcode + "M84\n", "a.gcode"}}).status, 201u);
    TestReply list = get(base + "/api/files/local?recursive=false");
    ASSERT_EQ(list.status, 200u);
    Json j(list.body);
    // Although a.gcode was uploaded second, it is expected first, so the list comes in name order.
    ASSERT_EQ(j.length({"files"}), 2u);
    yajl_val first = j.at({"files"})->u.array.values[0];
    // yajl_tree_get on the array element needs its own null-terminated key path.
    const char *name_path[] = {"name", nullptr};
    EXPECT_STREQ(YAJL_GET_STRING(yajl_tree_get(first, name_path, yajl_t_string)), "a.gcode");
    EXPECT_GT(j.num({"free"}), 0);

    TestReply download = get(base + "/downloads/files/local/a.gcode");
    EXPECT_EQ(download.status, 200u);
    EXPECT_EQ(download.body, gcode + "M84\n");
    Json one(get(base + "/api/files/local/a.gcode").body);
    // The size of a.gcode is the G-code's length plus the 4 bytes of "M84\n".
    EXPECT_EQ(one.num({"size"}), static_cast<double>(gcode.size() + 4));

    EXPECT_EQ(http_request(port_, "DELETE", base + "/api/files/local/a.gcode", key()).status, 204u);
    EXPECT_EQ(get(base + "/api/files/local/a.gcode").status, 404u);
    // A second delete of the same file answers 404.
    EXPECT_EQ(http_request(port_, "DELETE", base + "/api/files/local/a.gcode", key()).status, 404u);
    // The list without a location still finds b.gcode, the one file left.
    EXPECT_EQ(Json(get(base + "/api/files").body).length({"files"}), 1u);
}

TEST_F(HostServerTest, DiscoveryCallsAnswerAsOctoPrintDoes)
{
    TestReply login = post_json(base + "/api/login", R"({"passive":true})");
    ASSERT_EQ(login.status, 200u);
    Json user(login.body);
    // The user name must be something other than "_api", and a session must be present. The
    // push-socket tests later sign in with that session.
    EXPECT_NE(user.str({"name"}), "_api");
    EXPECT_NE(user.str({"session"}), "<missing>");
    EXPECT_GT(user.length({"needs", "group"}), 0u);
    // currentuser names the same user that login returned.
    EXPECT_EQ(Json(get(base + "/api/currentuser").body).str({"name"}), user.str({"name"}));

    // The printer's model holds quotes and markup: the answers stay JSON and carry no markup.
    TestReply settings = get(base + "/api/settings");
    EXPECT_EQ(Json(settings.body).str({"appearance", "name"}), "Vantix \"One\" <mini>");
    // The parser reads the model back with its angle brackets, yet the raw body holds no '<', so
    // they are sent escaped.
    EXPECT_EQ(settings.body.find('<'), std::string::npos);
    // The server call reports the same version as the server field of the version probe.
    EXPECT_EQ(Json(get(base + "/api/server").body).str({"version"}), Json(get(base + "/api/version").body).str({"server"}));
    Json profiles(get(base + "/api/printerprofiles").body);
    // Height 200 comes from the fake's volume {180, 180, 200}. heatedBed is true and the fake
    // gives a bed temperature.
    EXPECT_EQ(profiles.num({"profiles", "_default", "volume", "height"}), 200);
    EXPECT_TRUE(profiles.flag({"profiles", "_default", "heatedBed"}));
    // An idle printer is reported as an Operational connection, and connect answers 204 with
    // nothing to do.
    EXPECT_EQ(Json(get(base + "/api/connection").body).str({"current", "state"}), "Operational");
    EXPECT_EQ(post_json(base + "/api/connection", R"({"command":"connect"})").status, 204u);

    // The host's root answers the version probe; printer calls need a printer's address.
    EXPECT_EQ(http_request(port_, "GET", "/api/version").status, 200u);
    // File calls at the host's root answer 404, with an error text that holds the printer's base
    // address.
    TestReply root = get("/api/files/local");
    EXPECT_EQ(root.status, 404u);
    EXPECT_NE(Json(root.body).str({"error"}).find(url(base + "/")), std::string::npos) << root.body;
    // An unknown printer id answers 404 even for the version probe.
    EXPECT_EQ(get("/printer/NOSUCH/api/version").status, 404u);
}

TEST_F(HostServerTest, StopEndsAnUploadInProgressAndRemovesIt)
{
    namespace net = boost::asio;
    // A raw socket lets the body stay unfinished: the head declares 100000 bytes but sends only a
    // part header and 200 bytes.
    net::io_context ioc;
    net::ip::tcp::socket socket(ioc);
    socket.connect({net::ip::make_address("127.0.0.1"), port_});
    std::string head = "POST " + base + "/api/files/local HTTP/1.1\r\nHost: x\r\nX-Api-Key: " + key_
                       + "\r\nContent-Type: multipart/form-data; boundary=b0undary\r\nContent-Length: 100000\r\n\r\n"
                       + "--b0undary\r\nContent-Disposition: form-data; name=\"file\"; filename=\"a.gcode\"\r\n\r\n"
                       + std::string(200, 'G');
    net::write(socket, net::buffer(head));
    // Wait for the host to have begun storing the file.
    auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // Yields until a spool entry appears or 20 seconds pass.
    while (stored().empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::yield();
    ASSERT_EQ(stored().size(), 1u);
    // While the upload is in progress, the file sits under a hidden name starting ".upload-".
    EXPECT_EQ(stored()[0].rfind(".upload-", 0), 0u);
    // Stop is called while the connection still waits for the rest of the body.
    server_->stop();
    EXPECT_TRUE(stored().empty()) << "the partial upload is removed when the host stops";
    server_->stop();  // idempotent
}

TEST_F(HostServerTest, PushSocketSendsTheCurrentStateAfterAuthAndOnEachChange)
{
    namespace net = boost::asio;
    namespace websocket = boost::beast::websocket;
    // The session from a passive login is what the socket's auth message carries.
    std::string session = Json(post_json(base + "/api/login", R"({"passive":true})").body).str({"session"});

    net::io_context ioc;
    websocket::stream<net::ip::tcp::socket> ws(ioc);
    ws.next_layer().connect({net::ip::make_address("127.0.0.1"), port_});
    ws.handshake("127.0.0.1", base + "/sockjs/websocket");
    auto next = [&ws] {
        boost::beast::flat_buffer buffer;
        ws.read(buffer);
        return boost::beast::buffers_to_string(buffer.data());
    };
    // The first message, sent before auth, holds a connected key.
    EXPECT_NE(Json(next()).at({"connected"}), nullptr);

    // The auth message is "owner:" followed by the session.
    ws.write(net::buffer(R"({"auth":"owner:)" + session + R"("})"));
    // The first message after auth is the whole current state.
    Json first(next());
    EXPECT_EQ(first.str({"current", "state", "text"}), "Operational");
    EXPECT_TRUE(first.flag({"current", "state", "flags", "ready"}));
    yajl_val temps = first.at({"current", "temps"});
    // The temps array has one entry, whose tool0.actual is the fake's 205.5.
    ASSERT_TRUE(temps && YAJL_IS_ARRAY(temps) && temps->u.array.len == 1);
    const char *actual[] = {"tool0", "actual", nullptr};
    EXPECT_EQ(YAJL_GET_DOUBLE(yajl_tree_get(temps->u.array.values[0], actual, yajl_t_number)), 205.5);

    // Only the fake's state changes; the host must push the new state without the test asking.
    printers_.set(printer_id, HostPrinterState::Finishing, "a.gcode");
    Json change(next());
    EXPECT_EQ(change.str({"current", "state", "text"}), "Finishing");
    EXPECT_TRUE(change.flag({"current", "state", "flags", "finishing"}));
    EXPECT_EQ(change.str({"current", "job", "file", "name"}), "a.gcode");

    // The host stops with the socket open.
    server_.reset();
    boost::beast::flat_buffer buffer;
    boost::beast::error_code ec;
    ws.read(buffer, ec);
    // Reading after the host is gone must end with an error.
    EXPECT_TRUE(ec) << "the socket ends with the host";
}

// A farm manager closes its job only on the print events, and joins its base address and the channel's path
// without a slash.
TEST_F(HostServerTest, PushSocketTellsPrintEventsAtTheAddressFarmManagersBuild)
{
    namespace net = boost::asio;
    namespace websocket = boost::beast::websocket;
    std::string session = Json(post_json(base + "/api/login", R"({"passive":true})").body).str({"session"});

    net::io_context ioc;
    websocket::stream<net::ip::tcp::socket> ws(ioc);
    ws.next_layer().connect({net::ip::make_address("127.0.0.1"), port_});
    // Both this unslashed path and the slashed one from the previous test must reach the push
    // channel.
    ws.handshake("127.0.0.1", base + "sockjs/websocket");
    // The next event message, passing over the state messages between.
    auto next_event = [&ws] {
        // Skips state messages and returns the first one with an event key, as type:name with the
        // reason in brackets after the name.
        for (;;) {
            boost::beast::flat_buffer buffer;
            ws.read(buffer);
            Json message(boost::beast::buffers_to_string(buffer.data()));
            if (message.at({"event"}))
                return message.str({"event", "type"}) + ":" + message.str({"event", "payload", "name"}) +
                       (message.at({"event", "payload", "reason"})
                            ? "(" + message.str({"event", "payload", "reason"}) + ")"
                            : "");
        }
    };
    boost::beast::flat_buffer buffer;
    ws.read(buffer);  // connected
    ws.write(net::buffer(R"({"auth":"owner:)" + session + R"("})"));
    buffer.clear();
    // This state message sets the starting point against which the host tells later events.
    ws.read(buffer);  // the state the events are told against
    EXPECT_EQ(Json(boost::beast::buffers_to_string(buffer.data())).str({"current", "state", "text"}), "Operational");

    // Operational to Printing gives PrintStarted.
    printers_.set(printer_id, HostPrinterState::Printing, "a.gcode");
    EXPECT_EQ(next_event(), "PrintStarted:a.gcode");
    printers_.set(printer_id, HostPrinterState::Cancelling, "a.gcode");
    EXPECT_EQ(next_event(), "PrintCancelling:a.gcode");
    // Cancelling to Idle, with the job's name gone, gives PrintFailed with reason cancelled, then
    // PrintCancelled. This is the same order the print events test expects.
    printers_.set(printer_id, HostPrinterState::Idle);
    EXPECT_EQ(next_event(), "PrintFailed:a.gcode(cancelled)");
    EXPECT_EQ(next_event(), "PrintCancelled:a.gcode");
}

TEST(HostServerStartTest, APortInUseIsReportedWithTheReason)
{
    char pattern[] = "/tmp/korvo-host-XXXXXX";
    ASSERT_NE(::mkdtemp(pattern), nullptr);
    FakePrinters printers;
    HostKeys keys;
    HostConfig config;
    config.port = 0;
    config.spool_dir = std::string(pattern) + "/spool";
    HostServer first(config, printers, keys);
    first.start();
    // The second server is set up on the port the first one bound.
    config.port = first.port();
    HostServer second(config, printers, keys);
    // start must throw runtime_error, and its text must name the port.
    try {
        second.start();
        ADD_FAILURE() << "two hosts on one port";
    } catch (const std::runtime_error &e) {
        EXPECT_NE(std::string(e.what()).find(std::to_string(config.port)), std::string::npos) << e.what();
    }
    // There is no fixture here, so the test stops the first host and removes its folder itself.
    first.stop();
    fs::remove_all(pattern);
}

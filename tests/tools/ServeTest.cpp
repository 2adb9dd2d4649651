// korvo serve on the simulated bus: the slicers' exact requests print on the stand-in printer, a busy
// printer's print waits in the queue, and a second serving process is told who has the printers.
#include "CliFixture.h"
#include "JsonDocument.h"
#include "SimTrace.h"

#include "HostTestClient.h"

#include <algorithm>
#include <csignal>
#include <memory>
#include <regex>

namespace {

// lastJobSent takes the last job-channel write that begins with this prefix as the start of an
// upload and joins the writes that come after it.
const std::string kUploadHeader = "{\"metadata\":{\"version\":1,\"type\":\"file_push\"}";
// A short Marlin-flavoured job that each client case uploads as part.gcode; lastJobSent must
// return exactly these bytes, and the queue test appends one line to make a second, distinct job.
const std::string kJob = ";FLAVOR:Marlin\nG28\nG1 X10 Y10 Z0.2 F3000\nG1 X20 E1\nG1 X30 E2\n";

// Runs one korvo serve process per test. serve() fills port_, key_ and base_, which every request
// helper below needs, so serve() comes first and a fatal failure inside it must end the test.
class Serve : public CliFixture {
protected:
    // A test that never called serve() leaves server_ null and skips the stop; otherwise the
    // server must leave with exit code 0 and its "Stopped serving" line before the base fixture
    // tears down.
    void TearDown() override {
        if (server_) {
            server_->signal(SIGTERM);
            const auto result = server_->finish();
            EXPECT_EQ(result.exitCode, 0) << describe(result);
            EXPECT_NE(result.out.find("Stopped serving"), std::string::npos) << describe(result);
        }
        CliFixture::TearDown();
    }

    // Config, data and the printer lock point at scratch paths. A second serve and the owner's
    // keys and queue commands are started with this same environment, so they share the lock, the
    // config and the data with the server.
    KorvoProcess::Environment environment() const {
        KorvoProcess::Environment e = simEnvironment("1");
        e["KORVO_SIM_AUTO_START"] = std::string("1");
        e["KORVO_SIM_SPEED"] = std::string("100");
        e["XDG_CONFIG_HOME"] = scratch("config");
        e["XDG_DATA_HOME"] = scratch("data");
        e["KORVO_PRINTER_LOCK"] = scratch("printers.lock");
        return e;
    }

    // Starts korvo serve and reads the port, the key and the printer's base path from what it prints.
    void serve() {
        // Port 0 lets the system pick a free port, which is why the port is read back from the
        // output.
        server_ = std::make_unique<KorvoProcess>(command({"serve", "--port", "0"}), environment());
        std::string out;
        // Waits until "/printer/" is followed by a newline, so the whole URL line is there before
        // the regexes run; out keeps the last text seen for the failure message.
        ASSERT_TRUE(server_->waitForOutput(
            [&out](const std::string& text) {
                out = text;
                return text.find("/printer/") != std::string::npos && text.find('\n', text.find("/printer/")) !=
                                                                          std::string::npos;
            },
            std::chrono::seconds(30)))
            << out;
        std::smatch m;
        ASSERT_TRUE(std::regex_search(out, m, std::regex("API key: ([0-9A-F]+)\n"))) << out;
        key_ = m[1];
        ASSERT_TRUE(std::regex_search(out, m, std::regex("on port 1: http://127\\.0\\.0\\.1:([0-9]+)(/printer/[0-9A-F]+)/\n")))
            << out;
        port_ = static_cast<uint16_t>(std::stoi(m[1]));
        base_ = m[2];
    }

    // get and upload put base_ before their path, while postJson takes a full target so it can
    // follow a Location header. All three send key_ as X-Api-Key.
    TestReply get(const std::string& path) const {
        return http_request(port_, "GET", base_ + path, {{"X-Api-Key", key_}});
    }
    TestReply postJson(const std::string& target, const std::string& json) const {
        return http_request(port_, "POST", target, {{"X-Api-Key", key_}, {"Content-Type", "application/json"}}, json);
    }
    TestReply upload(const std::string& contentType, const std::string& body) const {
        return http_request(port_, "POST", base_ + "/api/files/local",
                            {{"X-Api-Key", key_}, {"Content-Type", contentType}}, body);
    }
    // This is the absolute form that the Cura case compares against the Location header.
    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + base_ + path;
    }

    // Follows the printer's state until it says `text`; false when it never does.
    bool reaches(const std::string& text, std::string& seen) const {
        // Polls /api/printer with no pause for up to 60 s. seen keeps the last state text, so a
        // failing assertion shows where the printer stopped.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < deadline) {
            const TestReply r = get("/api/printer");
            seen = JsonDocument(r.body).text({"state", "text"});
            if (seen == text)
                return true;
        }
        return false;
    }

    // The bytes that followed the last upload header on the printer's job channel.
    std::string lastJobSent() const {
        // Reads the trace at tracePath and keeps only the host's writes to endpoint 0x04 on port
        // 1, in their order.
        const std::vector<std::string> writes = SimTrace::read(tracePath()).writes(1, 0x04);
        // Searching from the end means that after a second upload only that upload's bytes are
        // returned.
        auto header = std::find_if(writes.rbegin(), writes.rend(),
                                   [](const std::string& w) { return w.rfind(kUploadHeader, 0) == 0; });
        std::string sent;
        // With no upload header the result is empty, which then fails any comparison with a job.
        if (header == writes.rend())
            return sent;
        // header.base() points one past the header in forward order, so the header itself is left
        // out.
        for (auto w = header.base(); w != writes.end(); ++w)
            if (w->rfind("{\"metadata\"", 0) != 0)  // status requests go on while the job prints
                sent += *w;
        return sent;
    }

    std::unique_ptr<KorvoProcess> server_;
    std::string key_;
    uint16_t port_ = 0;
    std::string base_;
};

// Each value selects the request form of one client in PrintsTheUploadOnTheStandIn.
enum class Client { PrusaSlicer, Cura, Curl };

// name becomes the test's suffix through the naming lambda of INSTANTIATE_TEST_SUITE_P, so it must
// be a valid gtest name.
struct ClientCase {
    const char* name;
    Client client;
};

class ServeClient : public Serve, public ::testing::WithParamInterface<ClientCase> {};

// Whichever way the file arrives, the printer must go to Printing and then Operational and report
// part.gcode as its job, and the job channel must carry kJob byte for byte.
TEST_P(ServeClient, PrintsTheUploadOnTheStandIn) {
    serve();
    // An ASSERT inside serve() only returns from serve(), so the test checks HasFatalFailure
    // itself before using port_ or key_.
    if (HasFatalFailure())
        return;
    switch (GetParam().client) {
    case Client::PrusaSlicer: {
        // The version probe, then libcurl's form: print, path, then the file.
        const TestReply version = http_request(port_, "GET", base_ + "/api/version", {{"X-Api-Key", key_}});
        ASSERT_EQ(version.status, 200u);
        EXPECT_EQ(JsonDocument(version.body).text({"text"}).rfind("OctoPrint", 0), 0u) << version.body;
        const std::string boundary = "------------------------d74496d66958873e";
        // Sends print=true and an empty path ahead of the file. The effectivePrint flag in the 201
        // reply must be set.
        const TestReply r = upload("multipart/form-data; boundary=" + boundary,
                                   multipart_body(boundary, {{"print", "true"},
                                                             {"path", ""},
                                                             {"file", kJob, "part.gcode", "application/octet-stream"}}));
        ASSERT_EQ(r.status, 201u) << r.body;
        EXPECT_TRUE(JsonDocument(r.body).flag({"effectivePrint"}));
        break;
    }
    case Client::Cura: {
        // Qt's multipart writer quotes its boundary; select and print follow through Location.
        const std::string boundary = "boundary_.oOo._MTIzNDU2Nzg5MA==/+YWJj";
        const TestReply r = upload("multipart/form-data; boundary=\"" + boundary + "\"",
                                   multipart_body(boundary, {{"file", kJob, "part.gcode"}}));
        ASSERT_EQ(r.status, 201u) << r.body;
        const std::string location = r.header("location");
        ASSERT_EQ(location, url("/api/files/local/part.gcode"));
        const std::string origin = "http://127.0.0.1:" + std::to_string(port_);
        const TestReply select = postJson(location.substr(origin.size()), R"({"command":"select","print":true})");
        ASSERT_EQ(select.status, 204u) << select.body;
        break;
    }
    case Client::Curl: {
        const std::string file = scratch("part.gcode");
        writeFile(file, kJob);
        // -f makes curl exit non-zero on an HTTP error status. An exit code of -1 from run_curl
        // skips the case rather than failing it.
        const CurlResult r = run_curl(
            {"-s", "-f", "-H", "X-Api-Key: " + key_, "-F", "file=@" + file, "-F", "print=true", url("/api/files/local")});
        if (r.exit_code == -1)
            GTEST_SKIP() << "curl is not installed";
        ASSERT_EQ(r.exit_code, 0) << r.output;
        break;
    }
    }
    std::string seen;
    EXPECT_TRUE(reaches("Printing", seen)) << seen;
    EXPECT_EQ(JsonDocument(get("/api/job").body).text({"job", "file", "name"}), "part.gcode");
    // Waiting for Operational means the print has ended before the trace is read, so lastJobSent
    // sees the whole file.
    EXPECT_TRUE(reaches("Operational", seen)) << "the print never ended: " << seen;
    EXPECT_EQ(lastJobSent(), kJob) << "the printer did not receive the file as uploaded";
}

INSTANTIATE_TEST_SUITE_P(Clients, ServeClient,
                         ::testing::Values(ClientCase{"PrusaSlicer", Client::PrusaSlicer}, ClientCase{"Cura", Client::Cura},
                                           ClientCase{"curl", Client::Curl}),
                         [](const auto& info) { return std::string(info.param.name); });

// The second process uses environment() and so the same lock file. It must exit with 9 and name
// the holder's process id on stderr, while the first keeps serving until TearDown.
TEST_F(Serve, ASecondProcessIsToldWhoHasThePrinters) {
    serve();
    if (HasFatalFailure())
        return;
    const auto second = korvo({"serve", "--port", "0"}, environment());
    EXPECT_EQ(second.exitCode, 9) << describe(second);
    EXPECT_TRUE(std::regex_search(second.err, std::regex("The printers are taken by korvo serve \\(process [0-9]+\\)")))
        << describe(second);
}

// The app asks for a key without any API key, and the owner decides through korvo serve keys in
// separate processes. The serving process must pass each decision back through the poll endpoint:
// allow gives 200 with an api_key, refuse gives 404, and revoke makes the key get 403.
TEST_F(Serve, TheOwnerAnswersAnAppsKeyRequestAndRevokesTheKey) {
    serve();
    if (HasFatalFailure())
        return;
    KorvoProcess::Environment owner = environment();
    owner["LD_PRELOAD"] = std::nullopt;  // the keys commands never touch the printers
    auto requestKey = [&] {
        const TestReply r = http_request(port_, "POST", base_ + "/plugin/appkeys/request",
                                         {{"Content-Type", "application/json"}}, R"({"app":"Cura","user":"maker"})");
        EXPECT_EQ(r.status, 201u) << r.body;
        return JsonDocument(r.body).text({"app_token"});
    };
    auto poll = [&](const std::string& token) {
        return http_request(port_, "GET", base_ + "/plugin/appkeys/request/" + token);
    };
    // The request shows in the list once the serving korvo has written it out.
    auto listed = [&](const std::string& token) {
        // Runs keys list again and again for up to 30 s, until the line with token, app and user
        // appears. A decision given earlier could name a token the owner's side does not know yet,
        // and an unknown token fails, as the NOSUCHTOKEN check shows.
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (std::chrono::steady_clock::now() < deadline) {
            const auto list = korvo({"serve", "keys", "list"}, owner);
            if (list.out.find("request " + token + " Cura (user maker)") != std::string::npos)
                return true;
        }
        return false;
    };

    const std::string allowed = requestKey();
    // 202 is the pending answer before any decision.
    EXPECT_EQ(poll(allowed).status, 202u);
    ASSERT_TRUE(listed(allowed));
    const auto allow = korvo({"serve", "keys", "allow", allowed}, owner);
    ASSERT_EQ(allow.exitCode, 0) << describe(allow);
    std::string apiKey;
    // Polls until 200 arrives; any status other than 200 or 202 stops the test at once.
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         apiKey.empty() && std::chrono::steady_clock::now() < deadline;) {
        const TestReply r = poll(allowed);
        if (r.status == 200u)
            apiKey = JsonDocument(r.body).text({"api_key"});
        else
            ASSERT_EQ(r.status, 202u) << r.body;
    }
    ASSERT_FALSE(apiKey.empty()) << "the serving korvo never passed the decision on";
    EXPECT_EQ(http_request(port_, "GET", base_ + "/api/printer", {{"X-Api-Key", apiKey}}).status, 200u);

    const std::string refused = requestKey();
    ASSERT_TRUE(listed(refused));
    ASSERT_EQ(korvo({"serve", "keys", "refuse", refused}, owner).exitCode, 0);
    // Starting at 202 makes the loop poll at least once and stop on the first other status.
    unsigned status = 202;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         status == 202 && std::chrono::steady_clock::now() < deadline;)
        status = poll(refused).status;
    EXPECT_EQ(status, 404u);
    EXPECT_NE(korvo({"serve", "keys", "allow", "NOSUCHTOKEN"}, owner).exitCode, 0);

    ASSERT_EQ(korvo({"serve", "keys", "revoke", apiKey}, owner).exitCode, 0);
    // Starting at 200 keeps polling until the server stops taking the key, which gives the revoke
    // time to reach the serving process.
    status = 200;
    for (auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         status == 200 && std::chrono::steady_clock::now() < deadline;)
        status = http_request(port_, "GET", base_ + "/api/printer", {{"X-Api-Key", apiKey}}).status;
    EXPECT_EQ(status, 403u) << "a revoked key still works";
}

#ifdef KORVO_WITH_QUEUE
// With the queue, a print=true upload during a print gets 201 and is queued. It must not start
// when the first print ends, but only after korvo queue plate-clear names this printer.
TEST_F(Serve, ABusyPrintersUploadIsQueuedAndStartsOnceThePlateIsClear) {
    serve();
    if (HasFatalFailure())
        return;
    const std::string boundary = "b0undary";
    auto send = [&](const std::string& name, const std::string& content) {
        return upload("multipart/form-data; boundary=" + boundary,
                      multipart_body(boundary, {{"print", "true"}, {"file", content, name}}));
    };
    ASSERT_EQ(send("first.gcode", kJob).status, 201u);
    std::string seen;
    ASSERT_TRUE(reaches("Printing", seen)) << seen;
    // The extra line makes the second job's bytes differ from kJob, so lastJobSent can tell which
    // file reached the printer.
    const std::string second = kJob + "G1 X40 E3\n";
    const TestReply queued = send("second.gcode", second);
    ASSERT_EQ(queued.status, 201u) << queued.body;
    EXPECT_TRUE(JsonDocument(queued.body).flag({"effectivePrint"}));
    ASSERT_TRUE(server_->waitForOutput(
        [](const std::string& out) { return out.find("Queued second.gcode") != std::string::npos; },
        std::chrono::seconds(30)));
    // The queued upload must not replace the running job.
    EXPECT_EQ(JsonDocument(get("/api/job").body).text({"job", "file", "name"}), "first.gcode");

    // The first part is still on the plate: the queued job waits for the owner's word.
    ASSERT_TRUE(reaches("Operational", seen)) << seen;
    // Still kJob after the first print ends shows that the queued file has not been sent yet.
    ASSERT_EQ(lastJobSent(), kJob);
    KorvoProcess::Environment owner = environment();
    // The owner's command gets an empty KORVO_SIM_PRINTERS and its own trace file.
    owner["KORVO_SIM_PRINTERS"] = std::string("");
    owner["KORVO_SIM_TRACE"] = scratch("owner-trace.txt");
    // The printer id is base_ without its "/printer/" prefix: "/printer/AB12" gives "AB12".
    const auto clear = korvo({"queue", "plate-clear", base_.substr(std::string("/printer/").size())}, owner);
    ASSERT_EQ(clear.exitCode, 0) << describe(clear);

    ASSERT_TRUE(server_->waitForOutput(
        [](const std::string& out) { return out.find("Started queued job") != std::string::npos; },
        std::chrono::seconds(30)));
    // Operational again means the queued job has finished, so its bytes are complete in the trace.
    EXPECT_TRUE(reaches("Operational", seen)) << seen;
    EXPECT_EQ(lastJobSent(), second) << "the queued file did not reach the printer";
}
#else
// Without the queue, a second print=true upload during a print gets 409, yet the file must still
// show in the local file list.
TEST_F(Serve, ABusyPrinterRefusesASecondPrintAndKeepsTheFile) {
    serve();
    if (HasFatalFailure())
        return;
    const std::string boundary = "b0undary";
    auto send = [&](const std::string& name) {
        return upload("multipart/form-data; boundary=" + boundary,
                      multipart_body(boundary, {{"print", "true"}, {"file", kJob, name}}));
    };
    ASSERT_EQ(send("first.gcode").status, 201u);
    std::string seen;
    ASSERT_TRUE(reaches("Printing", seen)) << seen;
    EXPECT_EQ(send("second.gcode").status, 409u);
    EXPECT_NE(get("/api/files/local").body.find("second.gcode"), std::string::npos);
}
#endif

} // namespace

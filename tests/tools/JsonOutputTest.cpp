// korvo --json for every command: each line of standard output is a JSON document a parser takes,
// also when file names, G-code or network names are not UTF-8 (their stray bytes become U+FFFD).
#include "CliFixture.h"
#include "DfuImage.h"
#include "JsonDocument.h"

namespace {

const std::string kStray = "\xff\xfe";                    // no UTF-8 sequence starts with these
const std::string kReplaced = "\xEF\xBF\xBD\xEF\xBF\xBD"; // U+FFFD for each

struct JsonCase {
    const char* name;
    std::string rig;               // "" for one plain stand-in printer
    std::vector<std::string> args; // "{job}" and "{image}" stand for files named with stray bytes
    int exitCode;
    std::vector<std::string> member; // a text member of the last document (none: no check)...
    std::string expected;            // ...and its value
};

void PrintTo(const JsonCase& c, std::ostream* out) {
    *out << c.name;
}

class JsonOutput : public CliFixture, public ::testing::WithParamInterface<JsonCase> {};

TEST_P(JsonOutput, EveryLineIsAValidDocument) {
    const JsonCase& c = GetParam();
    const std::string job = scratch("job" + kStray + ".gcode");
    writeFile(job, readFile(sampleJob()));
    const std::string image = scratch("fw" + kStray + ".dfu");
    writeFile(image, DfuImage::make(2048));

    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
        if (arg == "{job}")
            arg = job;
        if (arg == "{image}")
            arg = image;
    }
    args.push_back("--json");
    auto environment = c.rig.empty() ? simEnvironment("1") : rigEnvironment(c.rig);
    if (c.rig.empty()) {
        // The rig runs jobs of its own and presses the button itself.
        environment["KORVO_SIM_AUTO_START"] = std::string("1");
        environment["KORVO_SIM_SPEED"] = std::string("100");
    }
    environment["KORVO_DFU_UTIL"] = std::string(KORVO_DFU_STANDIN);
    environment["KORVO_DFU_STANDIN_DEVICES"] = std::string("7b4e:0003:AB12");
    const auto result = korvo(args, environment);
    ASSERT_EQ(result.exitCode, c.exitCode) << describe(result);

    const auto lines = result.outLines();
    ASSERT_FALSE(lines.empty()) << describe(result);
    for (const std::string& line : lines) {
        const JsonDocument doc(line);
        EXPECT_TRUE(doc.valid()) << doc.error() << "\n" << line;
    }
    if (c.member.empty())
        return;
    const JsonDocument last(lines.back());
    std::string expected = c.expected;
    for (const auto& [marker, value] : {std::pair<std::string, std::string>{"{job}", job}, {"{image}", image}})
        if (expected == marker)
            expected =
                value.substr(0, value.find(kStray)) + kReplaced + value.substr(value.find(kStray) + kStray.size());
    EXPECT_EQ(last.text(c.member), expected) << lines.back();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, JsonOutput,
    ::testing::Values(
        JsonCase{"List", "", {"list"}, 0, {}, ""}, JsonCase{"Status", "", {"status"}, 0, {"state"}, "Idle"},
        JsonCase{"Version", "", {"version"}, 0, {"firmware_version"}, "1.4.0"},
        JsonCase{"PrintNoFollow", "", {"print", "{job}", "--no-follow"}, 0, {"file"}, "{job}"},
        JsonCase{"PrintFollowed", "", {"print", "{job}"}, 0, {"file"}, "{job}"},
        JsonCase{"Pause", "1:printer,printing", {"pause"}, 0, {"done"}, "paused"},
        JsonCase{"Abort", "1:printer,printing", {"abort"}, 0, {"done"}, "aborted"},
        JsonCase{"Gcode", "", {"gcode", "G1 X5 ;" + kStray}, 0, {"command"}, "G1 X5 ;" + kReplaced},
        JsonCase{"Load", "1:printer,unloaded", {"load"}, 0, {"operation"}, "load"},
        JsonCase{"Unload", "", {"unload"}, 0, {"operation"}, "unload"},
        JsonCase{"WifiStatus", "", {"wifi", "status"}, 0, {}, ""},
        JsonCase{"WifiScan", "", {"wifi", "scan"}, 0, {}, ""},
        JsonCase{"WifiConnect", "", {"wifi", "connect", "Net" + kStray, "secret123"}, 9, {"ssid"}, "Net" + kReplaced},
        JsonCase{"WifiDisconnect", "", {"wifi", "disconnect"}, 0, {"result_text"}, "done"},
        JsonCase{"DfuList", "", {"dfu", "list"}, 0, {}, ""},
        JsonCase{"DfuFlash", "", {"dfu", "flash", "{image}"}, 0, {"image"}, "{image}"},
        JsonCase{"FailureNamingAFile",
                 "",
                 {"print", "missing" + kStray},
                 7,
                 {"error", "message"},
                 "cannot use job file \"missing" + kReplaced + "\": No such file or directory"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

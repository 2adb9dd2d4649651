// korvo gcode: one line of G-code run on the printer, what the firmware said, and what went on the wire.
#include "CliFixture.h"
#include "JsonDocument.h"
#include "SimTrace.h"

#include <regex>

namespace {

// The fixture adds nothing to CliFixture; it only gives these tests a suite name of their own.
class Gcode : public CliFixture {};

// One row of the table below: the rig string handed to rigEnvironment, the G-code line sent, and
// the exit code, result number and result text the run must give.
struct GcodeCase {
    const char* name;
    std::string rig;
    std::string line;
    int exitCode;
    int result;
    std::string resultText;
};

// gtest prints a parameter through this overload, so a failing case is named rather than dumped
// byte by byte.
void PrintTo(const GcodeCase& c, std::ostream* out) {
    *out << c.name;
}

class GcodeCases : public Gcode, public ::testing::WithParamInterface<GcodeCase> {};

TEST_P(GcodeCases, ReportsTheFirmwaresResult) {
    const GcodeCase& c = GetParam();
    // The whole G-code line is a single argument, so its spaces reach korvo intact; --json makes
    // the output one JSON document.
    const auto result = korvo({"gcode", c.line, "--json"}, rigEnvironment(c.rig));
    ASSERT_EQ(result.exitCode, c.exitCode) << describe(result);
    // A second line on standard output would be a second document, so exactly one is required
    // before parsing.
    ASSERT_EQ(result.outLines().size(), 1u) << describe(result);
    const JsonDocument doc(result.out);
    ASSERT_TRUE(doc.valid()) << doc.error();
    // Every rig in the table starts with "1:", so the command always goes to port 1.
    EXPECT_EQ(doc.integer({"port"}), 1);
    EXPECT_EQ(doc.text({"command"}), c.line);
    EXPECT_EQ(doc.integer({"result"}), c.result);
    EXPECT_EQ(doc.text({"result_text"}), c.resultText);

    // The writes the trace recorded under 1 and 0x02 are joined in order, so a message spread over
    // several writes is still found whole.
    std::string sent;
    for (const std::string& write : SimTrace::read(tracePath()).writes(1, 0x02))
        sent += write;
    // Text travels as its character codes with the terminating zero.
    std::string codes;
    // Each byte becomes its decimal code and a comma, read as unsigned so bytes above 127 give 128
    // to 255; "G28" gives "71,50,56," and the expected array is [71,50,56,0].
    for (unsigned char ch : c.line)
        codes += std::to_string(ch) + ",";
    // The codes must sit inside one gcode_process_command call, closed by the 0, so a cut-short or
    // unterminated command does not match.
    EXPECT_NE(sent.find("\"name\":\"gcode_process_command\",\"args\":{\"command\":[" + codes + "0]}"),
              std::string::npos)
        << sent;
}

// Test names come from the case names; WhilePrinting adds "printing" to the rig, so the same G28
// that succeeds in Home must fail with exit 9 and result 2, "busy".
INSTANTIATE_TEST_SUITE_P(Cases, GcodeCases,
                         ::testing::Values(GcodeCase{"Home", "1:printer", "G28", 0, 0, "ok"},
                                           GcodeCase{"Move", "1:printer", "G1 X10 Y20 F3000", 0, 0, "ok"},
                                           GcodeCase{"Unknown", "1:printer", "M999", 9, 3, "unknown command"},
                                           GcodeCase{"WhilePrinting", "1:printer,printing", "G28", 9, 2, "busy"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A report command and the pattern its one line of plain output must match in full.
struct ReportCase {
    const char* name;
    std::string line;
    std::string shown; // the whole line korvo prints, as a regular expression
};

void PrintTo(const ReportCase& c, std::ostream* out) {
    *out << c.name;
}

class GcodeReports : public Gcode, public ::testing::WithParamInterface<ReportCase> {};

// A report command's result alone says nothing; what it asked the printer for is shown beside it.
TEST_P(GcodeReports, ShowThePrintersAnswer) {
    const ReportCase& c = GetParam();
    // The same line runs twice, once as text and once with --json, and both runs must match the
    // one pattern.
    const auto text = korvo({"gcode", c.line}, rigEnvironment("1:printer"));
    ASSERT_EQ(text.exitCode, 0) << describe(text);
    ASSERT_EQ(text.outLines().size(), 1u) << describe(text);
    EXPECT_TRUE(std::regex_match(text.outLines()[0], std::regex(c.shown))) << text.outLines()[0];

    const auto json = korvo({"gcode", c.line, "--json"}, rigEnvironment("1:printer"));
    ASSERT_EQ(json.exitCode, 0) << describe(json);
    const JsonDocument doc(json.out);
    ASSERT_TRUE(doc.valid()) << doc.error();
    // The line is rebuilt from the JSON members with the same separators, ": " and two spaces, so
    // the text output must be exactly the command, result_text and answer in that order.
    EXPECT_TRUE(
        std::regex_match(c.line + ": " + doc.text({"result_text"}) + "  " + doc.text({"answer"}), std::regex(c.shown)))
        << json.out;
}

// LowerCaseWithComment expects the line echoed exactly as typed, case and comment included.
INSTANTIATE_TEST_SUITE_P(Cases, GcodeReports,
                         ::testing::Values(ReportCase{"Temperature", "M105", R"(M105: ok  nozzle [0-9]+\.[0-9] C)"},
                                           ReportCase{"LowerCaseWithComment", "m105 ; how hot",
                                                      R"(m105 ; how hot: ok  nozzle [0-9]+\.[0-9] C)"},
                                           ReportCase{"Position", "M114",
                                                      R"(M114: ok  X:-?[0-9]+\.[0-9]{2} Y:-?[0-9]+\.[0-9]{2} )"
                                                      R"(Z:-?[0-9]+\.[0-9]{2} E:-?[0-9]+\.[0-9]{2})"},
                                           ReportCase{"Firmware", "M115",
                                                      R"(M115: ok  firmware .+ 1\.4\.0, model .+)"}),
                         [](const auto& info) { return std::string(info.param.name); });

// isNull is false for a missing member, so this demands an answer that is present and null, not
// one left out.
TEST_F(Gcode, OtherCommandsHaveNoAnswer) {
    const auto json = korvo({"gcode", "G28", "--json"}, rigEnvironment("1:printer"));
    ASSERT_EQ(json.exitCode, 0) << describe(json);
    const JsonDocument doc(json.out);
    ASSERT_TRUE(doc.valid()) << doc.error();
    EXPECT_TRUE(doc.isNull({"answer"})) << json.out;
}

// The line is 205 bytes, "M999 " plus 200 letters; the message quotes only its first 40 bytes
// ("M999 " and 35 letters) followed by "...".
TEST_F(Gcode, RefusedLineIsQuotedOnceAndShortened) {
    const std::string line = "M999 " + std::string(200, 'A');
    const auto result = korvo({"gcode", line}, rigEnvironment("1:printer"));
    ASSERT_EQ(result.exitCode, 9) << describe(result);
    // A refused line writes nothing to standard output; the whole report goes to standard error.
    EXPECT_TRUE(result.out.empty()) << describe(result);
    EXPECT_EQ(result.err, "korvo: the printer on port 1 did not run \"M999 " + std::string(35, 'A') +
                              "...\" (205 bytes): unknown command\n")
        << describe(result);
}

} // namespace

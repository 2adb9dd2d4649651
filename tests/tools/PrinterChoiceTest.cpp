// Which printer korvo talks to: the device list, no printer, several printers, --port, and the help.
#include "CliFixture.h"
#include "JsonDocument.h"
#include "SimTrace.h"

#include <optional>
#include <regex>
#include <set>

namespace {

// Fixture for the tests that pick which attached device korvo talks to.
class PrinterChoice : public CliFixture {};

// Concatenates every recorded write on a channel, so a command split over several writes can still
// be found by one search.
std::string joined(const std::vector<std::string>& parts) {
    std::string all;
    for (const std::string& part : parts)
        all += part;
    return all;
}

// The printers are given as "7,3" but listed as 3 then 7, so the JSON list is ordered by port. The
// plain-text form is a two-column table with a header row.
TEST_F(PrinterChoice, ListShowsEachAttachedPrinterWithItsPort) {
    const auto json = korvo({"list", "--json"}, simEnvironment("7,3"));
    ASSERT_EQ(json.exitCode, 0) << describe(json);
    const JsonDocument doc(json.out);
    ASSERT_TRUE(doc.valid()) << doc.error();
    const auto devices = doc.array({"devices"});
    ASSERT_EQ(devices.size(), 2u) << json.out;
    EXPECT_EQ(devices[0].integer({"port"}), 3);
    EXPECT_EQ(devices[1].integer({"port"}), 7);
    for (const JsonDocument& device : devices)
        EXPECT_EQ(device.text({"kind"}), "printer");

    const auto text = korvo({"list"}, simEnvironment("5"));
    ASSERT_EQ(text.exitCode, 0) << describe(text);
    EXPECT_EQ(text.outLines(), (std::vector<std::string>{"PORT  KIND", "5     printer"}));
}

// Each device kind the rig sets up is printed by name in the KIND column, one row per port in port
// order.
TEST_F(PrinterChoice, ListNamesEachKindOfDevice) {
    const auto result = korvo({"list"}, rigEnvironment("1:printer;2:dfu;3:other"));
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_EQ(result.outLines(), (std::vector<std::string>{"PORT  KIND", "1     printer", "2     dfu", "3     other"}));
}

// An empty bus is not an error: exit code 0, and a "devices" key holding an empty array.
TEST_F(PrinterChoice, ListOfAnEmptyBusIsEmptyAndNoFailure) {
    const auto json = korvo({"list", "--json"}, simEnvironment(""));
    ASSERT_EQ(json.exitCode, 0) << describe(json);
    const JsonDocument doc(json.out);
    ASSERT_TRUE(doc.valid()) << doc.error();
    EXPECT_TRUE(doc.has({"devices"}));
    EXPECT_TRUE(doc.array({"devices"}).empty());
}

// One printer-selection case: which printers exist, the command line, and the exit code, message
// and port expected.
struct ChoiceCase {
    const char* name;
    std::optional<std::string> printers; // nullopt: KORVO_SIM_PRINTERS not set at all
    std::vector<std::string> args;
    int exitCode;
    std::string message; // expected on standard error when the run fails
    int commandedPort;   // the port whose printer must have received the command, 0 for none
};

void PrintTo(const ChoiceCase& c, std::ostream* out) {
    *out << c.name;
}

class PrinterChoiceCases : public PrinterChoice, public ::testing::WithParamInterface<ChoiceCase> {};

// The variable is set from the optional, which leaves it unset for nullopt, then korvo is run.
// Afterwards the trace must show the gcode_process_command call on the expected port only.
TEST_P(PrinterChoiceCases, ChoosesThePrinterOrSaysWhyNot) {
    const ChoiceCase& c = GetParam();
    auto environment = simEnvironment("");
    environment["KORVO_SIM_PRINTERS"] = c.printers;
    const auto result = korvo(c.args, environment);
    ASSERT_EQ(result.exitCode, c.exitCode) << describe(result);
    if (!c.message.empty()) {
        EXPECT_NE(result.err.find(c.message), std::string::npos) << describe(result);
    }

    const SimTrace trace = SimTrace::read(tracePath());
    // Every port that any case uses. A commandedPort of 0 matches none of them, so that case
    // demands no command anywhere.
    for (int port : {3, 5, 7}) {
        const std::string sent = joined(trace.writes(port, 0x02));
        const bool commanded = sent.find("\"name\":\"gcode_process_command\"") != std::string::npos;
        EXPECT_EQ(commanded, port == c.commandedPort) << "port " << port << ": " << sent;
    }
}

// In these cases, exit code 3 means no usable printer and 4 means several printers without --port.
// "--timeout 0.5" keeps the failing cases from waiting long.
INSTANTIATE_TEST_SUITE_P(
    Cases, PrinterChoiceCases,
    ::testing::Values(
        ChoiceCase{
            "NoPrinterVariable", std::nullopt, {"gcode", "G28", "--timeout", "0.5"}, 3, "no printer attached", 0},
        ChoiceCase{"EmptyBus", std::string(""), {"gcode", "G28", "--timeout", "0.5"}, 3, "no printer attached", 0},
        ChoiceCase{"TheOnlyPrinter", std::string("5"), {"gcode", "G28"}, 0, "", 5},
        ChoiceCase{"SeveralWithoutPort",
                   std::string("3,7"),
                   {"gcode", "G28"},
                   4,
                   "several printers attached, choose one with --port",
                   0},
        ChoiceCase{"PortBeforeCommand", std::string("3,7"), {"--port", "7", "gcode", "G28"}, 0, "", 7},
        ChoiceCase{"PortAfterCommand", std::string("3,7"), {"gcode", "G28", "--port", "3"}, 0, "", 3},
        ChoiceCase{"PortWithoutPrinter",
                   std::string("3,7"),
                   {"--port", "5", "--timeout", "0.5", "gcode", "G28"},
                   3,
                   "no printer on port 5 (only printers on ports 3 and 7)",
                   0},
        ChoiceCase{"PortWithoutPrinterBesideOne",
                   std::string("3"),
                   {"--port", "5", "--timeout", "0.5", "gcode", "G28"},
                   3,
                   "no printer on port 5 (only the printer on port 3)",
                   0}),
    [](const auto& info) { return std::string(info.param.name); });

// A printer that opens a scan later still counts. Without --port the run sees two printers and
// exits with 4, and --port 7 reaches the late one.
TEST_F(PrinterChoice, PrinterOpenedAScanLaterStillCounts) {
    const auto several = korvo({"gcode", "G28"}, rigEnvironment("3:printer;7:printer,late"));
    EXPECT_EQ(several.exitCode, 4) << describe(several);
    const auto chosen = korvo({"--port", "7", "gcode", "G28"}, rigEnvironment("3:printer;7:printer,late"));
    EXPECT_EQ(chosen.exitCode, 0) << describe(chosen);
}

// A printer that is found but cannot be opened gives exit code 3 and is named by its port.
TEST_F(PrinterChoice, PrinterThatCannotBeOpenedIsNamed) {
    const auto result = korvo({"status", "--timeout", "1"}, rigEnvironment("4:printer,open-fails"));
    ASSERT_EQ(result.exitCode, 3) << describe(result);
    EXPECT_NE(result.err.find("the printer on port 4 is attached but could not be opened"), std::string::npos)
        << describe(result);
}

// Under --json a failure is exactly one line: a document with the exit code and message under
// "error". The message also goes to standard error.
TEST_F(PrinterChoice, FailureUnderJsonIsStillOneDocument) {
    const auto result = korvo({"status", "--json", "--timeout", "0.5"}, simEnvironment(""));
    ASSERT_EQ(result.exitCode, 3) << describe(result);
    ASSERT_EQ(result.outLines().size(), 1u) << describe(result);
    const JsonDocument doc(result.out);
    ASSERT_TRUE(doc.valid()) << doc.error();
    EXPECT_EQ(doc.integer({"error", "exit_code"}), 3);
    EXPECT_EQ(doc.text({"error", "message"}), "no printer attached");
    EXPECT_NE(result.err.find("no printer attached"), std::string::npos) << describe(result);
}

// The top-level help must list the exit code table. Each subcommand's help must show the shared
// options but not repeat that table.
TEST_F(PrinterChoice, HelpDocumentsTheExitCodes) {
    const auto result = korvo({"--help"}, simEnvironment(""));
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    for (const char* line :
         {"3    no printer attached", "4    several printers attached", "6    the printer did not answer",
          "7    a file named on the command line cannot be used", "130  interrupted"})
        EXPECT_NE(result.out.find(line), std::string::npos) << line << "\n" << result.out;

    // A command's own help adds the shared options and leaves the table to korvo --help.
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"print", "--help"}, {"wifi", "scan", "--help"}, {"dfu", "flash", "--help"}}) {
        const auto help = korvo(args, simEnvironment(""));
        ASSERT_EQ(help.exitCode, 0) << describe(help);
        for (const char* shared : {"--port N", "--json", "--timeout S"})
            EXPECT_NE(help.out.find(shared), std::string::npos) << args[0] << ": " << shared << "\n" << help.out;
        EXPECT_EQ(help.out.find("130  interrupted"), std::string::npos) << help.out;
    }
}

// Every option the top-level help names, in the exit codes and notes too, is one korvo takes there.
TEST_F(PrinterChoice, HelpNamesOnlyOptionsKorvoTakes) {
    const auto result = korvo({"--help"}, simEnvironment(""));
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    std::set<std::string> offered;
    for (const std::string& line : result.outLines()) {
        std::smatch match;
        // Counts as offered any option that begins a line after two spaces, optionally preceded by
        // a short form such as "-p,".
        if (std::regex_search(line, match, std::regex(R"(^  (?:-[a-z],)?(--[a-z-]+))")))
            offered.insert(match[1]);
    }
    ASSERT_TRUE(offered.count("--port")) << result.out;
    // Every "--word" anywhere in the help, including the exit codes and notes, must be among the
    // offered ones.
    const std::regex named(R"(--[a-z][a-z-]*)");
    for (auto it = std::sregex_iterator(result.out.begin(), result.out.end(), named); it != std::sregex_iterator();
         ++it)
        EXPECT_TRUE(offered.count(it->str())) << it->str() << " is named but not offered\n" << result.out;
}

// --version needs no printer. It prints exactly "korvo X.Y.Z" and a newline, writes nothing to
// standard error, and --help mentions it.
TEST_F(PrinterChoice, VersionIsKorvosOwnWithoutAPrinter) {
    const auto result = korvo({"--version"}, simEnvironment(""));
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_TRUE(std::regex_match(result.out, std::regex("korvo [0-9]+\\.[0-9]+\\.[0-9]+\n"))) << describe(result);
    EXPECT_TRUE(result.err.empty()) << describe(result);
    EXPECT_NE(korvo({"--help"}, simEnvironment("")).out.find("--version"), std::string::npos);
}

} // namespace

// korvo load and korvo unload: the printer's filament sequence followed to its end, and each way it
// can refuse or fail.
#include "CliFixture.h"
#include "JsonDocument.h"

namespace {

class Filament : public CliFixture {};

// rig reaches the rig library as KORVO_CLI_RIG, and command is both the korvo subcommand and the
// expected "operation" field.
struct FilamentCase {
    const char* name;
    std::string rig;
    std::string command;
    int exitCode;
    std::string failure;  // a piece of stderr when the command fails
    std::string filament; // what the printer reports at the end of a success
};

void PrintTo(const FilamentCase& c, std::ostream* out) {
    *out << c.name;
}

class FilamentCases : public Filament, public ::testing::WithParamInterface<FilamentCase> {};

TEST_P(FilamentCases, FollowsTheSequenceOrNamesTheError) {
    const FilamentCase& c = GetParam();
    const auto result = korvo({c.command, "--json"}, rigEnvironment(c.rig));
    ASSERT_EQ(result.exitCode, c.exitCode) << describe(result);
    // A failed run is judged by stderr only, and returning here keeps its stdout from being parsed
    // as JSON.
    if (c.exitCode != 0) {
        EXPECT_NE(result.err.find(c.failure), std::string::npos) << describe(result);
        return;
    }
    const JsonDocument doc(result.out);
    ASSERT_TRUE(doc.valid()) << doc.error();
    EXPECT_EQ(doc.text({"operation"}), c.command);
    EXPECT_EQ(doc.text({"status", "state"}), "Idle");
    EXPECT_EQ(doc.text({"status", "filament"}), c.filament);
    EXPECT_EQ(doc.integer({"status", "error"}), 0);
}

// Every refusal or failure reported by the printer exits with 9. The error number in the message
// varies by case: a load that never heats reports 8, and one that never feeds reports 9.
INSTANTIATE_TEST_SUITE_P(
    Cases, FilamentCases,
    ::testing::Values(
        FilamentCase{"Load", "1:printer,unloaded", "load", 0, "", "LOADED"},
        FilamentCase{"Unload", "1:printer", "unload", 0, "", "UNLOADED"},
        FilamentCase{"AlreadyLoaded", "1:printer", "load", 9, "filament already loaded (error 6)", ""},
        FilamentCase{"AlreadyUnloaded", "1:printer,unloaded", "unload", 9, "filament already unloaded (error 11)", ""},
        FilamentCase{"LoadNeverHot", "1:printer,unloaded,fail-load=8", "load", 9, "filament load timed out (error 8)",
                     ""},
        FilamentCase{"LoadNeverFed", "1:printer,unloaded,fail-load=9", "load", 9, "filament load timed out (error 9)",
                     ""},
        FilamentCase{"UnloadStuck", "1:printer,fail-unload", "unload", 9, "filament unload timed out (error 13)", ""},
        FilamentCase{"WhilePrinting", "1:printer,printing", "unload", 9, "is busy", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Filament, ShowsEachStateOfTheSequence) {
    const auto result = korvo({"load"}, rigEnvironment("1:printer,unloaded"));
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    // The exact list means each state is printed once and in order, even if the printer is asked
    // several times while loading, and nothing else goes to stdout.
    EXPECT_EQ(result.outLines(),
              (std::vector<std::string>{"State: Loading filament", "State: Idle", "Filament loaded."}));
}

} // namespace

// korvo status, status --watch and version, and the two ways a printer can leave korvo waiting: no
// status report, and no reply to a command.
#include "CliFixture.h"
#include "JsonDocument.h"

#include <signal.h>

#include <algorithm>

namespace {

class Status : public CliFixture {};

// The state in the words the text output uses, under --json too; the names behind them in fields of their own.
TEST_F(Status, ReportsTheStateInWordsAndItsNamesApart) {
    const auto json = korvo({"status", "--json"}, rigEnvironment("1:printer,printing"));
    ASSERT_EQ(json.exitCode, 0) << describe(json);
    const JsonDocument doc(json.out);
    ASSERT_TRUE(doc.valid()) << doc.error();
    EXPECT_EQ(doc.integer({"port"}), 1);
    EXPECT_EQ(doc.text({"state"}), "Printing");
    EXPECT_EQ(doc.text({"state_text"}), "Printing");
    EXPECT_EQ(doc.text({"state_name"}), "Building");
    EXPECT_EQ(doc.text({"state_raw"}), "PRNST_BUILDING");
    EXPECT_EQ(doc.text({"firmware_version"}), "1.4.0");
    EXPECT_GT(doc.number({"temperature"}), 100.0);
    EXPECT_EQ(doc.integer({"error"}), 0);
    // No error is reported as 0 with a null error_text, not as an empty string.
    EXPECT_TRUE(doc.isNull({"error_text"}));

    // The plain simulated printer is idle here. Whole lines are compared exactly, so the column
    // padding after each label counts.
    const auto text = korvo({"status"}, simEnvironment("1"));
    ASSERT_EQ(text.exitCode, 0) << describe(text);
    const auto lines = text.outLines();
    for (const char* line : {"Port:         1", "State:        Idle", "Error:        none", "Filament:     Loaded"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), line), lines.end()) << line << "\n" << text.out;
}

TEST_F(Status, WatchPrintsOneDocumentPerChangeUntilCtrlC) {
    // Once three newline-ended documents have arrived, SIGINT must give exit code 130, the usual
    // 128 plus SIGINT's number 2, and only "korvo: interrupted" on stderr.
    KorvoProcess watch(command({"status", "--watch", "--json"}), rigEnvironment("1:printer,printing"));
    ASSERT_TRUE(
        watch.waitForOutput([](const std::string& out) { return std::count(out.begin(), out.end(), '\n') >= 3; },
                            std::chrono::seconds(30)));
    watch.signal(SIGINT);
    const auto result = watch.finish();
    ASSERT_EQ(result.exitCode, 130) << describe(result);
    EXPECT_EQ(result.err, "korvo: interrupted\n") << describe(result);
    const auto lines = result.outLines();
    ASSERT_GE(lines.size(), 3u) << describe(result);
    // Both start below any real reading, so the first line always counts as a change.
    int64_t progress = -1;
    double temperature = -1.0;
    for (const std::string& line : lines) {
        const JsonDocument doc(line);
        ASSERT_TRUE(doc.valid()) << doc.error();
        EXPECT_NE(doc.text({"time"}), "<missing>") << line;
        EXPECT_EQ(doc.text({"state"}), "Printing") << line;
        // Each line is news: the build moved on, or the extruder's temperature did.
        EXPECT_GE(doc.integer({"progress"}), progress) << line;
        // Progress may repeat from one line to the next only when the temperature changed.
        EXPECT_TRUE(doc.integer({"progress"}) != progress || doc.number({"temperature"}) != temperature) << line;
        progress = doc.integer({"progress"});
        temperature = doc.number({"temperature"});
    }
}

TEST_F(Status, WatchEndsWhenThePrinterIsUnplugged) {
    // With unplug-after=1, watch must print at least one Idle line before ending with exit code 8
    // and naming port 1 as disconnected.
    const auto result = korvo({"status", "--watch"}, rigEnvironment("1:printer,unplug-after=1"));
    ASSERT_EQ(result.exitCode, 8) << describe(result);
    EXPECT_NE(result.err.find("the printer on port 1 was disconnected"), std::string::npos) << describe(result);
    EXPECT_NE(result.out.find("port 1  Idle"), std::string::npos) << describe(result);
}

TEST_F(Status, PrinterThatSendsNoReportTimesOut) {
    // With --timeout 1, a muted printer must fail with exit code 5 and name the 1 s limit in the
    // message.
    const auto result = korvo({"status", "--timeout", "1"}, rigEnvironment("1:printer,muted"));
    ASSERT_EQ(result.exitCode, 5) << describe(result);
    EXPECT_NE(result.err.find("the printer on port 1 did not report its status within 1 s"), std::string::npos)
        << describe(result);
}

TEST_F(Status, CommandWithoutReplyIsReportedAsSuch) {
    // The library waits its fixed 15 s for the reply.
    const auto result = korvo({"gcode", "G28"}, rigEnvironment("1:printer,no-replies"));
    // Exit code 6 for a missing reply is kept apart from the 5 of a missing status report.
    ASSERT_EQ(result.exitCode, 6) << describe(result);
    EXPECT_NE(result.err.find("the printer on port 1 did not answer gcode_process_command"), std::string::npos)
        << describe(result);
}

TEST_F(Status, VersionComesFromTheFirmwareAndItsReport) {
    // Runs on the plain simulated printer rather than a rig. Both version and firmware_version
    // must read 1.4.0, and the model must read M1.
    const auto result = korvo({"version", "--json"}, simEnvironment("1"));
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    const JsonDocument doc(result.out);
    ASSERT_TRUE(doc.valid()) << doc.error();
    EXPECT_EQ(doc.text({"version"}), "1.4.0");
    EXPECT_EQ(doc.text({"firmware_version"}), "1.4.0");
    EXPECT_EQ(doc.text({"model"}), "M1");
}

} // namespace

// korvo pause and korvo abort on a printer that is busy with a job of its own, and on one that is not.
#include "CliFixture.h"
#include "JsonDocument.h"
#include "SimTrace.h"

namespace {

class JobControl : public CliFixture {};

struct ControlCase {
    const char* name;
    std::string rig;
    std::string command;
    int exitCode;
    std::string outcome;  // stdout for a success, a piece of stderr for a failure
    std::string endState; // the printer's state in the JSON result of a success
    std::string sentType; // the job-channel message that must have gone out, empty for none
};

void PrintTo(const ControlCase& c, std::ostream* out) {
    *out << c.name;
}

class ControlCases : public JobControl, public ::testing::WithParamInterface<ControlCase> {};

TEST_P(ControlCases, ActsOnlyWhereThereIsAJobAndWaitsForTheOutcome) {
    const ControlCase& c = GetParam();
    const auto text = korvo({c.command}, rigEnvironment(c.rig));
    ASSERT_EQ(text.exitCode, c.exitCode) << describe(text);
    if (c.exitCode == 0) {
        EXPECT_EQ(text.outLines().back(), c.outcome) << describe(text);
    } else {
        EXPECT_NE(text.err.find(c.outcome), std::string::npos) << describe(text);
    }

    bool sent = false;
    for (const std::string& write : SimTrace::read(tracePath()).writes(1, 0x04))
        sent = sent || write.find("\"type\":\"" + c.command + "\"") != std::string::npos;
    EXPECT_EQ(sent, !c.sentType.empty()) << readFile(tracePath());

    if (c.exitCode != 0)
        return;
    const auto json = korvo({c.command, "--json"}, rigEnvironment(c.rig));
    ASSERT_EQ(json.exitCode, 0) << describe(json);
    const JsonDocument doc(json.out);
    ASSERT_TRUE(doc.valid()) << doc.error();
    EXPECT_EQ(doc.text({"status", "state"}), c.endState);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ControlCases,
    ::testing::Values(
        ControlCase{"PauseBuilding", "1:printer,printing", "pause", 0, "Print on port 1 paused.", "Paused", "pause"},
        ControlCase{"PauseAgainResumes", "1:printer,paused", "pause", 0, "Print on port 1 resumed.", "Printing",
                    "pause"},
        ControlCase{"PauseIdle", "1:printer", "pause", 9, "is not printing (Idle); nothing to pause", "", ""},
        ControlCase{"AbortBuilding", "1:printer,printing", "abort", 0, "Print on port 1 aborted.", "Idle", "abort"},
        ControlCase{"AbortPaused", "1:printer,paused", "abort", 0, "Print on port 1 aborted.", "Idle", "abort"},
        ControlCase{"AbortIdle", "1:printer", "abort", 9, "has no job (Idle); nothing to abort", "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

// korvo console: one stand-in printer for the whole session, typed at through a pseudo-terminal with
// line editing and history, state changes shown while the prompt waits; and the same from a pipe.
#include "CliFixture.h"
#include "KorvoTerminal.h"

namespace {

class Console : public CliFixture {};

TEST_F(Console, KeepsOnePrinterThroughTheSession) {
    auto environment = simEnvironment("1");
    environment["KORVO_SIM_AUTO_START"] = std::string("1");
    environment["KORVO_SIM_SPEED"] = std::string("20");
    // A slow print, so that it still runs while the console pauses, resumes and aborts it.
    environment["KORVO_SIM_PRINT_SPEED"] = std::string("0.25");
    KorvoTerminal console(command({"console"}), environment);
    ASSERT_TRUE(console.waitFor("korvo:1> ")) << console.screen();

    console.type("G28\r");
    ASSERT_TRUE(console.waitFor("G28: ok")) << console.screen();

    // What one command leaves on the printer, the next one finds there.
    console.type("wifi connect Home secret123\r");
    ASSERT_TRUE(console.waitFor("Connected to \"Home\".")) << console.screen();
    console.type("wifi status\r");
    ASSERT_TRUE(console.waitFor("Wi-Fi:        connected to \"Home\"")) << console.screen();
    console.type("wifi disconnect\r");
    ASSERT_TRUE(console.waitFor("Disconnected the printer on port 1 from Wi-Fi.")) << console.screen();
    console.mark();
    console.type("wifi status\r");
    ASSERT_TRUE(console.waitFor("Wi-Fi:        not connected")) << console.screen();

    // Line editing: back over a typo and mend it.
    console.mark();
    console.type("sttus\x1b[D\x1b[D\x1b[Da\r");
    ASSERT_TRUE(console.waitFor("State:        Idle")) << console.screen();

    // print hands the prompt back; the printer's progress comes while it waits.
    console.type("print " + sampleJob() + "\r");
    ASSERT_TRUE(console.waitFor("Uploaded " + sampleJob())) << console.screen();
    console.mark();
    ASSERT_TRUE(console.waitFor("  Printing  ", std::chrono::seconds(60))) << console.screen();
    ASSERT_TRUE(console.waitFor("  left ")) << console.screen();
    // Auto-start took the job at once: nobody needed to press anything.
    EXPECT_EQ(console.screen().find("press the button"), std::string::npos) << console.screen();

    console.type("pause\r");
    ASSERT_TRUE(console.waitFor("Print on port 1 paused.")) << console.screen();
    // The history brings the last line back: the same command resumes.
    console.type("\x1b[A\r");
    ASSERT_TRUE(console.waitFor("Print on port 1 resumed.")) << console.screen();
    console.type("abort\r");
    ASSERT_TRUE(console.waitFor("Print on port 1 aborted.\r\nkorvo:1> ")) << console.screen();

    // Ctrl-C at the prompt drops a half-typed line; the next one starts afresh.
    console.mark();
    console.type("abor\x03");
    // A person goes on typing once the ^C shows, not within the moment the signal takes to arrive.
    ASSERT_TRUE(console.waitFor("^C\r\nkorvo:1> ")) << console.screen();
    console.type("status\r");
    ASSERT_TRUE(console.waitFor("State:        Idle")) << console.screen();
    EXPECT_EQ(console.screen().find("unknown command", 0), std::string::npos) << console.screen();

    console.type("frobnicate\r");
    ASSERT_TRUE(console.waitFor("korvo: unknown command \"frobnicate\"; type help\r\nkorvo:1> ")) << console.screen();

    // Ctrl-D on an empty line at the prompt ends the session.
    console.type("\x04");
    EXPECT_EQ(console.finish(), 0) << console.screen();
}

TEST_F(Console, ReadsCommandsFromAPipe) {
    const auto result = korvo({"console"}, simEnvironment("1"), "G28\nwifi scan\nM999\nquit\nstatus\n");
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_NE(result.out.find("G28: ok"), std::string::npos) << describe(result);
    EXPECT_NE(result.out.find("WPA-PSK   Home"), std::string::npos) << describe(result);
    EXPECT_NE(result.err.find("did not run \"M999\": unknown command"), std::string::npos) << describe(result);
    // Nothing after quit runs.
    EXPECT_EQ(result.out.find("State:"), std::string::npos) << describe(result);
}

} // namespace

// korvo dfu against the dfu-util stand-in: listing, choosing the printer, flashing with progress,
// and dfu-util's failures.
#include "CliFixture.h"
#include "DfuImage.h"
#include "JsonDocument.h"
#include "KorvoTerminal.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

namespace {

class Dfu : public CliFixture {
protected:
    KorvoProcess::Environment dfuEnvironment(const std::string& devices) const {
        KorvoProcess::Environment environment = simEnvironment("");
        environment["KORVO_DFU_UTIL"] = std::string(KORVO_DFU_STANDIN);
        environment["KORVO_DFU_STANDIN_DEVICES"] = devices;
        environment["KORVO_DFU_STANDIN_FLASH"] = scratch("flashed.bin");
        environment["KORVO_DFU_STANDIN_ARGS"] = scratch("args.bin");
        return environment;
    }
    std::string image() const {
        const std::string path = scratch("firmware.dfu");
        writeFile(path, DfuImage::make(9000));
        return path;
    }
    std::vector<std::string> dfuUtilArguments() const {
        std::vector<std::string> args;
        std::string all = readFile(scratch("args.bin"));
        for (size_t start = 0, end; (end = all.find('\0', start)) != std::string::npos; start = end + 1)
            args.push_back(all.substr(start, end - start));
        return args;
    }
};

TEST_F(Dfu, ListShowsEachPrinterInUpdateMode) {
    const auto result = korvo({"dfu", "list", "--json"}, dfuEnvironment("7b4e:0003:AB12 7b4e:0003:CD34"));
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    const JsonDocument doc(result.out);
    ASSERT_TRUE(doc.valid()) << doc.error();
    const auto devices = doc.array({"devices"});
    ASSERT_EQ(devices.size(), 2u) << result.out;
    EXPECT_EQ(devices[0].text({"vid"}), "7b4e");
    EXPECT_EQ(devices[0].text({"pid"}), "0003");
    EXPECT_EQ(devices[0].text({"serial"}), "AB12");
    EXPECT_EQ(devices[1].text({"serial"}), "CD34");
}

TEST_F(Dfu, FlashWritesTheImageIntoTheOnlyPrinterWithProgress) {
    const std::string firmware = image();
    const auto result = korvo({"dfu", "flash", firmware}, dfuEnvironment("7b4e:0003:AB12"));
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_EQ(readFile(scratch("flashed.bin")), readFile(firmware));
    EXPECT_EQ(dfuUtilArguments(),
              (std::vector<std::string>{"-d", "7b4e:0003", "-a", "0", "-S", "AB12", "-D", firmware}));
    // Not a terminal: one line per whole percent, the first and the last among them.
    const auto lines = result.outLines();
    for (const char* expected : {"Flashing 0%", "Flashing 50%", "Flashing 100%"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected << "\n" << result.out;
    EXPECT_EQ(lines.back(), "Flashed " + firmware + " into 7b4e:0003 serial AB12.");
}

struct FlashCase {
    const char* name;
    std::string devices;
    std::vector<std::string> extraArgs;
    int exitCode;
    std::string message;     // on standard error when the run fails
    std::string flashedInto; // serial dfu-util was given, empty when it must not have flashed
};

void PrintTo(const FlashCase& c, std::ostream* out) {
    *out << c.name;
}

class FlashChoice : public Dfu, public ::testing::WithParamInterface<FlashCase> {};

TEST_P(FlashChoice, FlashesTheChosenPrinterOrSaysWhyNot) {
    const FlashCase& c = GetParam();
    std::vector<std::string> args = {"dfu", "flash", image()};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    const auto result = korvo(args, dfuEnvironment(c.devices));
    ASSERT_EQ(result.exitCode, c.exitCode) << describe(result);
    if (!c.message.empty()) {
        EXPECT_NE(result.err.find(c.message), std::string::npos) << describe(result);
    }
    std::ifstream flashed(scratch("flashed.bin"));
    EXPECT_EQ(flashed.good(), !c.flashedInto.empty());
    if (!c.flashedInto.empty()) {
        const auto args = dfuUtilArguments();
        ASSERT_GE(args.size(), 6u);
        EXPECT_EQ(args[5], c.flashedInto);
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, FlashChoice,
    ::testing::Values(
        FlashCase{"NoneWaiting", "", {}, 3, "no printer in firmware-update mode", ""},
        FlashCase{"SeveralWithoutSerial", "7b4e:0003:AB12 7b4e:0003:CD34", {}, 4, "choose one with --serial", ""},
        FlashCase{"SeveralWithSerial", "7b4e:0003:AB12 7b4e:0003:CD34", {"--serial", "CD34"}, 0, "", "CD34"},
        FlashCase{"UnknownSerial", "7b4e:0003:AB12", {"--serial", "ZZ99"}, 3, "with serial ZZ99", ""}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(Dfu, ForceWritesAFileWithoutSuffix) {
    const std::string plain = scratch("plain.bin");
    writeFile(plain, readFile(sampleJob()));
    const auto result = korvo({"dfu", "flash", "--force", plain}, dfuEnvironment("7b4e:0003:AB12"));
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_EQ(readFile(scratch("flashed.bin")), readFile(plain));
}

TEST_F(Dfu, OnATerminalFlashingWaitsForYes) {
    const std::string firmware = image();
    const std::string question =
        "Write " + firmware + " (9016 bytes, for 7b4e:0003) into 7b4e:0003 serial AB12? [y/N] ";
    for (const auto& [answer, exitCode] : std::vector<std::pair<std::string, int>>{{"", 10}, {"n", 10}, {"y", 0}}) {
        std::remove(scratch("flashed.bin").c_str());
        KorvoTerminal terminal(command({"dfu", "flash", firmware}), dfuEnvironment("7b4e:0003:AB12"));
        ASSERT_TRUE(terminal.waitFor(question)) << terminal.screen();
        terminal.type(answer + "\r");
        ASSERT_EQ(terminal.finish(), exitCode) << "answer \"" << answer << "\"\n" << terminal.screen();
        EXPECT_EQ(std::ifstream(scratch("flashed.bin")).good(), exitCode == 0) << terminal.screen();
    }

    KorvoTerminal unasked(command({"dfu", "flash", "--yes", firmware}), dfuEnvironment("7b4e:0003:AB12"));
    ASSERT_EQ(unasked.finish(), 0) << unasked.screen();
    EXPECT_EQ(unasked.screen().find("[y/N]"), std::string::npos) << unasked.screen();
    EXPECT_EQ(readFile(scratch("flashed.bin")), readFile(firmware));
}

TEST_F(Dfu, UnreadableImageIsRefusedBeforeDfuUtilRuns) {
    const std::string missing = scratch("missing.dfu");
    const auto result = korvo({"dfu", "flash", missing}, dfuEnvironment("7b4e:0003:AB12"));
    ASSERT_EQ(result.exitCode, 7) << describe(result);
    EXPECT_NE(result.err.find(missing), std::string::npos) << describe(result);
    EXPECT_FALSE(std::ifstream(scratch("args.bin")).good()) << "dfu-util ran";
}

TEST_F(Dfu, RunWithoutAnyProgressIsAFailedFlash) {
    auto environment = dfuEnvironment("7b4e:0003:AB12");
    const std::string output = scratch("output.txt");
    // The stand-in prints this for the listing too, so it names the device as a listing would.
    writeFile(output, "dfu-util 0.11\nFound DFU: [7b4e:0003] ver=0200, devnum=5, cfg=1, intf=0, alt=0, "
                      "serial=\"AB12\"\nError during download\n");
    environment["KORVO_DFU_STANDIN_OUTPUT"] = output;
    const auto result = korvo({"dfu", "flash", image()}, environment);
    ASSERT_EQ(result.exitCode, 8) << describe(result);
    EXPECT_NE(result.err.find("flashing failed"), std::string::npos) << describe(result);
    EXPECT_NE(result.err.find("Error during download"), std::string::npos) << describe(result);
}

} // namespace

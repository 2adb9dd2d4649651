// korvo dfu against Debian's dfu-util on the simulated bus: listing, choosing the printer, flashing with
// progress; and against the dfu-util stand-in for what the real one cannot be made to do.
#include "CliFixture.h"
#include "DfuImage.h"
#include "JsonDocument.h"
#include "KorvoTerminal.h"

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <iterator>

#include <sys/stat.h>

namespace {

class Dfu : public CliFixture {
protected:
    // Debian's dfu-util with the bus preloaded, and printers in update mode on the ports of the serials
    // ("SIM<port>"), announced as their own process would announce them.
    KorvoProcess::Environment busEnvironment(const std::vector<std::string>& serials) const {
        KorvoProcess::Environment environment = simEnvironment("");
        const std::string dir = scratch("dfu");
        // A test may call busEnvironment more than once, as the terminal test does. mkdir then
        // finds the directory already there, and its result is not checked, while the serial files
        // are simply rewritten.
        mkdir(dir.c_str(), 0700);
        for (const std::string& serial : serials)
            writeFile(dir + "/" + serial, "7b4e:0003:" + serial + "\n");
        environment["KORVO_DFU_UTIL"] = std::string(KORVO_DFU_UTIL_ON_SIM);
        environment["KORVO_SIM_DFU_DIR"] = dir;
        return environment;
    }
    // What the printer on the serial's port received, if it was flashed.
    std::string flashedInto(const std::string& serial) const {
        std::ifstream in(scratch("dfu") + "/" + serial + ".image", std::ios::binary);
        // The placeholder text never equals generated content, so a comparison with content(9000)
        // fails instead of throwing.
        return in ? std::string(std::istreambuf_iterator<char>(in), {}) : std::string("(not flashed)");
    }
    std::string dfuseImage() const {
        const std::string path = scratch("firmware.dfu");
        // The flashed file is compared with content(9000), the bare payload, without the DfuSe
        // wrapping or the suffix.
        writeFile(path, DfuImage::dfuse(DfuImage::content(9000)));
        return path;
    }
    KorvoProcess::Environment dfuEnvironment(const std::string& devices) const {
        KorvoProcess::Environment environment = simEnvironment("");
        environment["KORVO_DFU_UTIL"] = std::string(KORVO_DFU_STANDIN);
        environment["KORVO_DFU_STANDIN_DEVICES"] = devices;
        environment["KORVO_DFU_STANDIN_FLASH"] = scratch("flashed.bin");
        environment["KORVO_DFU_STANDIN_ARGS"] = scratch("args.bin");
        return environment;
    }
    std::string image() const {
        // This writes the same path as dfuseImage, so whichever of the two runs last decides the
        // file.
        const std::string path = scratch("firmware.dfu");
        writeFile(path, DfuImage::make(9000));
        return path;
    }
    std::vector<std::string> dfuUtilArguments() const {
        std::vector<std::string> args;
        std::string all = readFile(scratch("args.bin"));
        // Splits on each NUL: "a\0b\0" gives {"a","b"}, and a trailing piece without a NUL is
        // dropped.
        for (size_t start = 0, end; (end = all.find('\0', start)) != std::string::npos; start = end + 1)
            args.push_back(all.substr(start, end - start));
        return args;
    }
};

TEST_F(Dfu, ListShowsEachPrinterInUpdateMode) {
    const auto result = korvo({"dfu", "list", "--json"}, busEnvironment({"SIM4", "SIM6"}));
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    const JsonDocument doc(result.out);
    ASSERT_TRUE(doc.valid()) << doc.error();
    const auto devices = doc.array({"devices"});
    ASSERT_EQ(devices.size(), 2u) << result.out;
    std::vector<std::string> serials;
    for (const auto& device : devices) {
        EXPECT_EQ(device.text({"vid"}), "7b4e");
        EXPECT_EQ(device.text({"pid"}), "0003");
        serials.push_back(device.text({"serial"}));
    }
    std::sort(serials.begin(), serials.end()); // in dfu-util's order, which is its own business
    EXPECT_EQ(serials, (std::vector<std::string>{"SIM4", "SIM6"}));
}

TEST_F(Dfu, FlashWritesTheImageIntoTheOnlyPrinterWithProgress) {
    const std::string firmware = dfuseImage();
    const auto result = korvo({"dfu", "flash", firmware}, busEnvironment({"SIM4"}));
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_EQ(flashedInto("SIM4"), DfuImage::content(9000));
    // Not a terminal: one line per whole percent, the first and the last among them.
    const auto lines = result.outLines();
    for (const char* expected : {"Flashing 0%", "Flashing 100%"})
        EXPECT_NE(std::find(lines.begin(), lines.end(), expected), lines.end()) << expected << "\n" << result.out;
    const auto progressLines = std::count_if(lines.begin(), lines.end(),
                                             [](const std::string& line) { return line.rfind("Flashing ", 0) == 0; });
    // More than 3 lines means that at least two lines between 0% and 100% came through.
    EXPECT_GT(progressLines, 3) << "dfu-util's progress did not come through\n" << result.out;
    // The success line must come last, after every progress line.
    EXPECT_EQ(lines.back(), "Flashed " + firmware + " into 7b4e:0003 serial SIM4.");
}

struct FlashCase {
    const char* name;
    std::vector<std::string> devices; // serials of the printers in update mode
    std::vector<std::string> extraArgs;
    int exitCode;
    std::string message;     // on standard error when the run fails
    std::string flashedInto; // serial of the printer flashed, empty when none must have been
};

// gtest prints the case by its name, not as raw bytes.
void PrintTo(const FlashCase& c, std::ostream* out) {
    *out << c.name;
}

class FlashChoice : public Dfu, public ::testing::WithParamInterface<FlashCase> {};

TEST_P(FlashChoice, FlashesTheChosenPrinterOrSaysWhyNot) {
    const FlashCase& c = GetParam();
    std::vector<std::string> args = {"dfu", "flash", dfuseImage()};
    args.insert(args.end(), c.extraArgs.begin(), c.extraArgs.end());
    const auto result = korvo(args, busEnvironment(c.devices));
    ASSERT_EQ(result.exitCode, c.exitCode) << describe(result);
    if (!c.message.empty()) {
        EXPECT_NE(result.err.find(c.message), std::string::npos) << describe(result);
    }
    // Each device must be flashed exactly when its serial is the expected one. An empty
    // flashedInto matches no serial, so then none may be flashed: in SeveralWithSerial SIM6 must
    // hold the content and SIM4 must not.
    for (const std::string& serial : c.devices)
        EXPECT_EQ(flashedInto(serial) == DfuImage::content(9000), serial == c.flashedInto) << serial;
}

// The lambda names each instance after its case, so a failure reads for example
// Cases/FlashChoice.FlashesTheChosenPrinterOrSaysWhyNot/NoneWaiting.
INSTANTIATE_TEST_SUITE_P(
    Cases, FlashChoice,
    ::testing::Values(
        FlashCase{"NoneWaiting", {}, {}, 3, "no printer in firmware-update mode", ""},
        FlashCase{"SeveralWithoutSerial", {"SIM4", "SIM6"}, {}, 4, "choose one with --serial", ""},
        FlashCase{"SeveralWithSerial", {"SIM4", "SIM6"}, {"--serial", "SIM6"}, 0, "", "SIM6"},
        FlashCase{"UnknownSerial", {"SIM4"}, {"--serial", "ZZ99"}, 3, "with serial ZZ99", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// Debian's dfu-util writes no file without a suffix at this command line: the stand-in shows korvo hands
// it over all the same.
TEST_F(Dfu, ForceWritesAFileWithoutSuffix) {
    const std::string plain = scratch("plain.bin");
    // A copy of the sample job carries no DFU suffix, so only --force lets it through.
    writeFile(plain, readFile(sampleJob()));
    const auto result = korvo({"dfu", "flash", "--force", plain}, dfuEnvironment("7b4e:0003:AB12"));
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    EXPECT_EQ(readFile(scratch("flashed.bin")), readFile(plain));
}

TEST_F(Dfu, OnATerminalFlashingWaitsForYes) {
    const std::string firmware = dfuseImage();
    // The size counts the whole file: 9293 DfuSe bytes plus the 16-byte suffix make 9309.
    const std::string question = "Write " + firmware + " (" + std::to_string(readFile(firmware).size()) +
                                 " bytes, for 7b4e:0003) into 7b4e:0003 serial SIM4? [y/N] ";
    // The "y" round must come last, because all three rounds share scratch/dfu and an image
    // flashed earlier would make the refusals' checks fail.
    for (const auto& [answer, exitCode] : std::vector<std::pair<std::string, int>>{{"", 10}, {"n", 10}, {"y", 0}}) {
        KorvoTerminal terminal(command({"dfu", "flash", firmware}), busEnvironment({"SIM4"}));
        ASSERT_TRUE(terminal.waitFor(question)) << terminal.screen();
        terminal.type(answer + "\r");
        ASSERT_EQ(terminal.finish(), exitCode) << "answer \"" << answer << "\"\n" << terminal.screen();
        EXPECT_EQ(flashedInto("SIM4") == DfuImage::content(9000), exitCode == 0) << terminal.screen();
    }

    // Removes the image from the "y" round so that the --yes check proves a fresh write.
    std::remove((scratch("dfu") + "/SIM4.image").c_str());
    KorvoTerminal unasked(command({"dfu", "flash", "--yes", firmware}), busEnvironment({"SIM4"}));
    ASSERT_EQ(unasked.finish(), 0) << unasked.screen();
    EXPECT_EQ(unasked.screen().find("[y/N]"), std::string::npos) << unasked.screen();
    EXPECT_EQ(flashedInto("SIM4"), DfuImage::content(9000));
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

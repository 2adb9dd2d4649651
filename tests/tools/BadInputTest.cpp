// Command lines and files korvo refuses: each with a one-line message, its exit code, and nothing sent
// to the printer or written into a device.
#include "CliFixture.h"
#include "DfuImage.h"
#include "SimTrace.h"

#include <sys/stat.h>

#include <algorithm>
#include <filesystem>
#include <fstream>

namespace {

// NoDfuUtil: none on PATH; BrokenDfuUtil: KORVO_DFU_UTIL names a file that cannot run; PlantedDfuUtil:
// one only in the working directory, which PATH reaches through an empty and a relative entry.
enum class Bus { Printer, LatePrinter, DfuDevice, NoDfuUtil, BrokenDfuUtil, PlantedDfuUtil };

// One command line korvo must refuse: its arguments, the simulated set-up it meets, the exit code
// and a piece of the message expected on stderr.
struct BadInput {
    const char* name;
    Bus bus;
    std::vector<std::string> args; // "{image}" stands for the fixture file below
    std::string image;             // "" none, "plain" a G-code file, "damaged", "foreign" (for 0483:df11)
    // The cases use 2 for bad command lines, 5 for a wait that ran out, 7 for a refused image and
    // 8 for a dfu-util that cannot run.
    int exitCode;
    // Searched for anywhere in stderr, so it may be only part of the line.
    std::string message;
};

// GoogleTest finds this overload by argument-dependent lookup and prints the case name in failure
// messages instead of the struct's bytes.
void PrintTo(const BadInput& c, std::ostream* out) {
    *out << c.name;
}

class BadInputs : public CliFixture, public ::testing::WithParamInterface<BadInput> {
protected:
    // Builds the set-up for a case. A late printer gets a rig environment of its own; every other
    // bus starts from a one-port simulation, and the branches below add to it in order, so a
    // dfu-util case passes through more than one of them.
    KorvoProcess::Environment environment(Bus bus) const {
        if (bus == Bus::LatePrinter)
            return rigEnvironment("1:printer,late");
        KorvoProcess::Environment environment = simEnvironment("1");
        if (bus == Bus::DfuDevice) {
            environment["KORVO_DFU_UTIL"] = std::string(KORVO_DFU_STANDIN);
            environment["KORVO_DFU_STANDIN_DEVICES"] = std::string("7b4e:0003:AB12");
            environment["KORVO_DFU_STANDIN_FLASH"] = scratch("flashed.bin");
        }
        if (bus == Bus::NoDfuUtil || bus == Bus::BrokenDfuUtil || bus == Bus::PlantedDfuUtil) {
            // With KORVO_DFU_UTIL removed korvo has to search PATH. PATH starts with an empty
            // entry and ".", which a literal search takes as the working directory, and the cases
            // still expect dfu-util to be reported as not found.
            environment["KORVO_DFU_UTIL"] = std::nullopt;
            environment["PATH"] = ":.:" + scratch("empty-bin");
        }
        if (bus == Bus::BrokenDfuUtil) {
            // No chmod follows, unlike the planted script, and the case expects "Permission
            // denied" from starting it.
            writeFile(scratch("dfu-util-not-executable"), "#!/bin/sh\n");
            // Set again after the removal above, so korvo is pointed straight at the script it
            // cannot start.
            environment["KORVO_DFU_UTIL"] = scratch("dfu-util-not-executable");
        }
        if (bus == Bus::PlantedDfuUtil) {
            // Were it run, it would list a printer and leave a mark.
            writeFile(scratch("dfu-util"), "#!/bin/sh\ntouch '" + scratch("planted-ran") +
                                               "'\necho 'Found DFU: [7b4e:0003] ver=0200, devnum=5, cfg=1, intf=0, "
                                               "alt=0, serial=\"AB12\"'\n");
            // Made runnable, so nothing but korvo skipping the working directory keeps it from
            // running; the planted-ran mark shows whether it ran.
            chmod(scratch("dfu-util").c_str(), 0755);
        }
        return environment;
    }
    // Writes scratch/image.dfu for the kind and returns its path; for "" nothing is written, and
    // cases without an image have no "{image}" argument.
    std::string image(const std::string& kind) const {
        const std::string path = scratch("image.dfu");
        if (kind == "plain")
            writeFile(path, readFile(sampleJob()));
        else if (kind == "damaged")
            writeFile(path, DfuImage::damaged(4096));
        else if (kind == "foreign")
            writeFile(path, DfuImage::make(4096, 0x0483, 0xDF11));
        return path;
    }
};

TEST_P(BadInputs, AreRefusedWithOneLineAndTheirExitCode) {
    const BadInput& c = GetParam();
    std::vector<std::string> args = c.args;
    // The path is made before the arguments, since every "{image}" is replaced with it.
    const std::string file = image(c.image);
    std::replace(args.begin(), args.end(), std::string("{image}"), file);
    const KorvoProcess::Environment env = environment(c.bus);
    // korvo starts in the scratch directory, where a planted program may wait.
    const std::filesystem::path home = std::filesystem::current_path();
    // korvo runs in the scratch directory, so the empty and "." PATH entries lead to the planted
    // dfu-util; the old directory comes back before any ASSERT can return from the test.
    std::filesystem::current_path(scratch(""));
    const auto result = korvo(args, env);
    std::filesystem::current_path(home);
    ASSERT_EQ(result.exitCode, c.exitCode) << describe(result);
    // rfind from position 0 checks only that stderr begins with "korvo: ".
    EXPECT_EQ(result.err.rfind("korvo: ", 0), 0u) << describe(result);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << describe(result);
    // Exactly one newline: a single line, ended.
    EXPECT_EQ(std::count(result.err.begin(), result.err.end(), '\n'), 1) << "not one line\n" << describe(result);
    EXPECT_TRUE(result.out.empty()) << describe(result);

    // Nothing written to endpoint 0x02 of port 1 means no command left korvo. Writes to 0x04 may
    // happen, but none may hold a file_push upload.
    const SimTrace trace = SimTrace::read(tracePath());
    EXPECT_TRUE(trace.writes(1, 0x02).empty()) << "a command went out\n" << readFile(tracePath());
    for (const std::string& write : trace.writes(1, 0x04))
        EXPECT_EQ(write.find("file_push"), std::string::npos) << "a job went out";
    EXPECT_FALSE(std::ifstream(scratch("flashed.bin")).good()) << "an image was written into the device";
    EXPECT_FALSE(std::ifstream(scratch("planted-ran")).good()) << "the dfu-util in the working directory ran";
}

// 4 + 17000 = 17004 bytes, the length the GcodeLongerThanAFrame message states against its limit
// of 16255.
const std::string kLongLine = "G1 X" + std::string(17000, '1');

// Each case's name becomes its test name, so the names must stay unique and made only of letters,
// digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, BadInputs,
    ::testing::Values(
        BadInput{"NoCommand", Bus::Printer, {}, "", 2, "a command is missing"},
        BadInput{"UnknownCommand", Bus::Printer, {"frobnicate"}, "", 2, "unknown command \"frobnicate\""},
        BadInput{"UnknownWifiCommand", Bus::Printer, {"wifi", "frob"}, "", 2, "unknown command \"frob\""},
        BadInput{"MistypedCommand",
                 Bus::Printer,
                 {"stauts"},
                 "",
                 2,
                 "unknown command \"stauts\" (did you mean \"status\"?)"},
        BadInput{"MistypedWifiCommand", Bus::Printer, {"wifi", "scna"}, "", 2, "(did you mean \"scan\"?)"},
        BadInput{"WifiWithoutCommand",
                 Bus::Printer,
                 {"wifi"},
                 "",
                 2,
                 "wifi needs a command: status, scan, connect, disconnect"},
        BadInput{"DfuWithoutCommand", Bus::Printer, {"dfu"}, "", 2, "dfu needs a command: list, flash"},
        BadInput{"PortWord",
                 Bus::Printer,
                 {"--port", "abc", "list"},
                 "",
                 2,
                 "--port: \"abc\" is not a port; ports are numbered 1 to 255 (korvo list shows them)"},
        BadInput{"ExtraArgument", Bus::Printer, {"status", "now"}, "", 2, "unexpected \"now\""},
        BadInput{"PortZero", Bus::Printer, {"--port", "0", "list"}, "", 2, "--port: \"0\" is not a port"},
        BadInput{"PortAbove255", Bus::Printer, {"--port", "256", "list"}, "", 2, "--port"},
        BadInput{
            "TimeoutZero", Bus::Printer, {"--timeout", "0", "status"}, "", 2, "--timeout: must be more than 0 seconds"},
        BadInput{"TimeoutNegative",
                 Bus::Printer,
                 {"status", "--timeout", "-1"},
                 "",
                 2,
                 "--timeout: must be more than 0 seconds"},
        BadInput{"TimeoutNan",
                 Bus::Printer,
                 {"--timeout", "nan", "status"},
                 "",
                 2,
                 "--timeout: \"nan\" is not a number of seconds"},
        BadInput{"TimeoutInf",
                 Bus::Printer,
                 {"--timeout", "inf", "status"},
                 "",
                 2,
                 "--timeout: \"inf\" is not a number of seconds"},
        BadInput{"TimeoutWord",
                 Bus::Printer,
                 {"--timeout", "abc", "status"},
                 "",
                 2,
                 "--timeout: \"abc\" is not a number of seconds"},
        BadInput{"TimeoutTooShortToOpen",
                 Bus::LatePrinter,
                 {"--timeout", "0.2", "gcode", "G28"},
                 "",
                 5,
                 "the wait ran out after 0.2 s (--timeout): the printer on port 1 is attached but not open yet"},
        BadInput{"GcodeWithoutLine", Bus::Printer, {"gcode"}, "", 2, "line is required"},
        BadInput{"EmptyGcode", Bus::Printer, {"gcode", "  "}, "", 2, "the G-code line is empty"},
        BadInput{"TwoGcodeLines", Bus::Printer, {"gcode", "G28\nG1 X5"}, "", 2, "one line of G-code at a time"},
        BadInput{"GcodeLongerThanAFrame",
                 Bus::Printer,
                 {"gcode", kLongLine},
                 "",
                 2,
                 "the G-code line is 17004 bytes long; one line may have at most 16255 bytes"},
        BadInput{"PrintWithoutFile", Bus::Printer, {"print"}, "", 2, "file is required"},
        BadInput{"SsidTooLong",
                 Bus::Printer,
                 {"wifi", "connect", std::string(33, 'n'), "secret"},
                 "",
                 2,
                 "the network name must be 1 to 32 bytes long"},
        BadInput{"KeyTooLong",
                 Bus::Printer,
                 {"wifi", "connect", "home", std::string(65, 'k')},
                 "",
                 2,
                 "the key must be at most 64 bytes long"},
        BadInput{"EmptySsid",
                 Bus::Printer,
                 {"wifi", "connect", "", "secret"},
                 "",
                 2,
                 "the network name must be 1 to 32 bytes long"},
        BadInput{"DfuFlashWithoutImage", Bus::Printer, {"dfu", "flash"}, "", 2, "image is required"},
        BadInput{"ImageWithoutSuffix",
                 Bus::DfuDevice,
                 {"dfu", "flash", "{image}"},
                 "plain",
                 7,
                 "it has no DFU suffix (no \"UFD\" signature at its end); it is not a firmware image (--force "
                 "writes it anyway)"},
        BadInput{"DamagedImage",
                 Bus::DfuDevice,
                 {"dfu", "flash", "--yes", "{image}"},
                 "damaged",
                 7,
                 "the CRC in its DFU suffix does not match its content"},
        BadInput{"ImageForAnotherDevice",
                 Bus::DfuDevice,
                 {"dfu", "flash", "{image}"},
                 "foreign",
                 7,
                 "it is made for 0483:df11, not for 7b4e:0003"},
        BadInput{"DfuUtilMissing",
                 Bus::NoDfuUtil,
                 {"dfu", "list"},
                 "",
                 8,
                 "cannot run dfu-util: dfu-util was not found on PATH"},
        BadInput{"DfuUtilMissingForFlash",
                 Bus::NoDfuUtil,
                 {"dfu", "flash", "--force", "{image}"},
                 "plain",
                 8,
                 "cannot run dfu-util: dfu-util was not found on PATH"},
        BadInput{"DfuUtilUnstartable",
                 Bus::BrokenDfuUtil,
                 {"dfu", "list"},
                 "",
                 8,
                 "dfu-util-not-executable: Permission denied"},
        BadInput{"DfuUtilOnlyInWorkingDirectory",
                 Bus::PlantedDfuUtil,
                 {"dfu", "list"},
                 "",
                 8,
                 "cannot run dfu-util: dfu-util was not found on PATH"}),
    [](const auto& info) { return std::string(info.param.name); });

class Timeouts : public CliFixture {};

// 1e400 is beyond the range of a double, and "inf" and "nan" are refused above; these two huge
// values must instead be taken as waits without end, and the G28 line must succeed.
TEST_F(Timeouts, HugeOnesAreWaitsWithoutEnd) {
    for (const char* timeout : {"1e300", "1e400"}) {
        const auto result = korvo({"--timeout", timeout, "gcode", "G28"}, simEnvironment("1"));
        EXPECT_EQ(result.exitCode, 0) << timeout << "\n" << describe(result);
    }
}

} // namespace

// KorvoDfu against Debian's dfu-util flashing a printer in update mode on the simulated bus, and against
// the stand-in dfu-util script (tools/dfu-util-standin) for the runs the real one cannot be made to do
// and for output replayed from real runs.
#include "korvo/korvo.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <sstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Device = KorvoDfu::DfuDevice_t;
using Values = std::vector<double>;

// UpdateDevice's failure text is this prefix followed by everything the tool wrote to standard
// output. The tests compare kPrefix + output exactly.
const std::string kPrefix = "Failed to update device, pipe log: ";
// Thrown by UpdateDevice when the tool could not be started at all.
const std::string kOpenFailed = "Failed to open dfu-util pipe.";
// The script's whole output when it refuses a missing firmware file or an unlisted device, so in
// those cases it is also the whole log.
const std::string kBanner = "dfu-util 0.11 (test stand-in)\n\n";
// Matches the first entry of the fixture's KORVO_DFU_STANDIN_DEVICES list.
const Device kPrinter{"7b4e", "0003", "3359345A3034"};

// Sets or clears one environment variable for the object's lifetime, then restores the earlier
// value, including its absence. Nested instances for the same name unwind in reverse, so a
// per-case override restores the fixture's value. name_ is kept as a pointer, and all callers pass
// literals.
class ScopedEnv {
public:
    ScopedEnv(const char* name, std::optional<std::string> value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        set(value);
    }
    ~ScopedEnv() { set(old_); }

private:
    void set(const std::optional<std::string>& value) {
        if (value)
            setenv(name_, value->c_str(), 1);
        else
            unsetenv(name_);
    }
    const char* name_;
    std::optional<std::string> old_;
};

// Progress calls from every thread go here. The mutex matters for
// SeparateObjectsFlashConcurrently, where two updates run at once.
std::mutex gCallsMutex;
std::vector<std::pair<double, Device>> gCalls;

void record(double percent, Device device) {
    std::lock_guard<std::mutex> lock(gCallsMutex);
    gCalls.emplace_back(percent, device);
}

// This reads without the lock. Tests call it only after UpdateDevice has returned and any other
// thread has been joined.
Values recordedValues() {
    Values values;
    for (const auto& call : gCalls)
        values.push_back(call.first);
    return values;
}

// The count also includes ".", ".." and the descriptor opendir holds. That constant offset cancels
// in TearDown's before/after comparison.
int openFdCount() {
    int count = 0;
    if (DIR* dir = opendir("/proc/self/fd")) {
        while (readdir(dir) != nullptr)
            ++count;
        closedir(dir);
    }
    return count;
}

// The default permissions have no execute bit, so a script written this way cannot be run.
// "not-executable" and "plain" rely on this.
void writeFile(const fs::path& path, const std::string& content,
               fs::perms perms = fs::perms::owner_read | fs::perms::owner_write) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << content;
    fs::permissions(path, perms);
}

std::string readFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

// The args file holds each argument followed by a NUL byte, so "-l\0" gives {"-l"}. Text after the
// last NUL is dropped.
std::vector<std::string> recordedArgs(const fs::path& path) {
    std::vector<std::string> args;
    std::string all = readFile(path);
    for (std::string::size_type start = 0, end; (end = all.find('\0', start)) != std::string::npos; start = end + 1)
        args.push_back(all.substr(start, end - start));
    return args;
}

// Only KorvoException is turned into text; any other exception passes through. The sentinel marks
// a call that did not throw.
std::string exceptionText(const std::function<void()>& call) {
    try {
        call();
    } catch (const KorvoException& e) {
        return e.what();
    }
    return "(no KorvoException)";
}

// Every run must leave neither an unreaped child nor an open descriptor behind.
class DfuStandin : public testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/korvo-dfu-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        firmware_ = dir_ / "firmware.dfu";
        writeFile(firmware_, "\x01\x02 image bytes \xff");
        args_.emplace("KORVO_DFU_STANDIN_ARGS", (dir_ / "args").string());
        gCalls.clear();
        // The descriptor count is taken last, after the firmware file is written and closed, so
        // only descriptors opened by the test body count.
        fdsBefore_ = openFdCount();
    }
    void TearDown() override {
        // With WNOHANG, waitpid returns 0 for a running child and a pid for an unreaped one. Only
        // -1 with ECHILD means no children at all. errno is cleared first so a stale ECHILD cannot
        // pass.
        errno = 0;
        EXPECT_EQ(waitpid(-1, nullptr, WNOHANG), -1) << "a dfu-util child was left running or unreaped";
        EXPECT_EQ(errno, ECHILD);
        EXPECT_EQ(openFdCount(), fdsBefore_) << "descriptors leaked";
        fs::remove_all(dir_);
    }

    fs::path dir_;
    fs::path firmware_;
    int fdsBefore_ = 0;
    // These defaults hold for every test: the tool points at the script, two devices are listed,
    // and the other knobs are cleared so nothing set in the surrounding environment leaks in.
    ScopedEnv tool_{"KORVO_DFU_UTIL", std::string(KORVO_DFU_STANDIN)};
    ScopedEnv devices_{"KORVO_DFU_STANDIN_DEVICES", std::string("7b4e:0003:3359345A3034 7b4e:0003:77AA01")};
    ScopedEnv output_{"KORVO_DFU_STANDIN_OUTPUT", std::nullopt};
    ScopedEnv flash_{"KORVO_DFU_STANDIN_FLASH", std::nullopt};
    ScopedEnv delay_{"KORVO_DFU_STANDIN_DELAY", std::nullopt};
    ScopedEnv progress_{"KORVO_DFU_STANDIN_PROGRESS", std::nullopt};

    // Kept optional because the args path depends on dir_, which only exists once SetUp has run.
    std::optional<ScopedEnv> args_;

    fs::path argsFile() const { return dir_ / "args"; }
};

// The comparison is case-sensitive, so "df11" and "DF11" are different devices, which the listing
// cases rely on.
bool sameDevice(const Device& a, const Device& b) {
    return a.vid == b.vid && a.pid == b.pid && a.serial == b.serial;
}

std::string describe(const std::list<Device>& devices) {
    std::string text;
    for (const Device& d : devices)
        text += "[" + d.vid + ":" + d.pid + " " + d.serial + "] ";
    return text;
}

TEST_F(DfuStandin, ListsDevicesInOutputOrder) {
    struct Case {
        const char* name;
        std::optional<std::string> devices; // through the stand-in's own listing lines
        std::optional<std::string> output;  // raw standard output instead
        std::list<Device> expected;
    };
    const std::string line = "Found DFU: [0483:df11] ver=2200, devnum=9, cfg=1, intf=0, path=\"3-2\", alt=0, "
                             "name=\"@Option Bytes\", serial=\"";
    // The expected lists show duplicates kept in output order, serials with '-' or '_' dropped
    // while "OK1" stays, and "Found Runtime" lines and a final line without a line feed ignored.
    const Case cases[] = {
        {"several devices",
         "7b4e:0003:3359345A3034 0483:DF11:ab12 7b4e:0003:3359345A3034",
         {},
         {{"7b4e", "0003", "3359345A3034"}, {"0483", "DF11", "ab12"}, {"7b4e", "0003", "3359345A3034"}}},
        {"serial with other characters is not listed",
         "7b4e:0003:33-59 7b4e:0003:OK1 7b4e:0003:A_B",
         {},
         {{"7b4e", "0003", "OK1"}}},
        {"nothing found", "", {}, {}},
        {"runtime devices and a last line without line feed are not listed",
         {},
         "Found Runtime: [7b4e:0002] ver=0200, devnum=3, cfg=1, intf=2, path=\"1-1\", alt=0, name=\"UNKNOWN\", "
         "serial=\"RUN1\"\n" +
             line + "UNKNOWN\"\n" + line + "LAST\"",
         {{"0483", "df11", "UNKNOWN"}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv devices("KORVO_DFU_STANDIN_DEVICES", c.devices);
        // The raw-output file is named only when the case supplies output. It is written after the
        // variable is set and before the listing runs.
        ScopedEnv output("KORVO_DFU_STANDIN_OUTPUT",
                         c.output ? std::optional<std::string>(dir_ / "out") : std::nullopt);
        if (c.output)
            writeFile(dir_ / "out", *c.output);
        const std::list<Device> found = KorvoDfu().GetDfuDevices();
        EXPECT_TRUE(std::equal(found.begin(), found.end(), c.expected.begin(), c.expected.end(), sameDevice))
            << "got " << describe(found);
        // Listing passes exactly one argument, "-l".
        EXPECT_EQ(recordedArgs(argsFile()), std::vector<std::string>{"-l"});
    }
}

TEST_F(DfuStandin, FlashReportsProgressInOrderAndPassesTheArguments) {
    ScopedEnv flash("KORVO_DFU_STANDIN_FLASH", std::string(dir_ / "flash"));
    KorvoDfu().UpdateDevice(kPrinter, firmware_.string(), record);

    // Every update of the stand-in's carriage-return progress line keeps its percentage inside one piece.
    EXPECT_EQ(recordedValues(), (Values{0, 0, 10, 20, 30, 40, 50, 60, 70, 80, 90, 100, 100}));
    for (const auto& call : gCalls)
        EXPECT_TRUE(sameDevice(call.second, kPrinter));
    // The device goes in as vid:pid with -d, alternate setting 0 with -a, the serial with -S, and
    // the file with -D as the last argument.
    EXPECT_EQ(recordedArgs(argsFile()),
              (std::vector<std::string>{"-d", "7b4e:0003", "-a", "0", "-S", "3359345A3034", "-D", firmware_.string()}));
    EXPECT_EQ(readFile(dir_ / "flash"), readFile(firmware_));
}

TEST_F(DfuStandin, FirmwarePathWithShellCharactersIsOneArgumentAndRunsNothing) {
    const fs::path marker = dir_ / "pwned";
    // Single-word commands, so that quoting the white space (as a shell command line would need) does not
    // defuse them either.
    const std::string m = marker.string();
    // The path contains a space, ';', $( ), backticks, ${IFS} and '*'. It must arrive as the
    // single eighth argument, and none of the three marker files may appear.
    const std::string path =
        (dir_ / "a b;touch${IFS}").string() + m + ";$(touch${IFS}" + m + "2)`touch${IFS}" + m + "3` *.dfu";
    writeFile(path, "image");
    EXPECT_EQ(exceptionText([&] { KorvoDfu().UpdateDevice(kPrinter, path, record); }), "(no KorvoException)");

    const std::vector<std::string> args = recordedArgs(argsFile());
    ASSERT_EQ(args.size(), 8u);
    EXPECT_EQ(args[7], path);
    for (const char* suffix : {"", "2", "3"})
        EXPECT_FALSE(fs::exists(marker.string() + suffix)) << "a shell ran a command from the path";
}

TEST_F(DfuStandin, PercentagesAreFoundPerPieceBetweenWhiteSpace) {
    struct Case {
        const char* name;
        std::string output;
        Values expected; // 0.0 and 100.0 around what the pieces yield
        bool throws;
    };
    // Worked cases: a percentage counts only with white space before it in the same piece. In "
    // 1% 2% 3% " only 1 and 3 count, and "100%" at the very start of the output counts nothing.
    // When nothing counts, the update throws with kPrefix plus the whole output, yet the callback
    // still gets 0 and 100.
    const Case cases[] = {
        {"between white space", "Download\t[==   ]  42%        12345 bytes\n", {0, 42, 100}, false},
        {"carriage-return updates on one line",
         "\rDownload\t[=] 5% 1 bytes\rDownload\t[==] 10% 2 bytes\n",
         {0, 5, 10, 100},
         false},
        {"at the start of a piece", "100% done\n 7%\n", {0, 7, 100}, false},
        {"the search resumes after a match", "  1% 2% 3% \n", {0, 1, 3, 100}, false},
        {"without white space after", "tab\t3%\t 12%x 9%", {0, 3, 100}, false},
        {"only at the start of a piece", "100%\n", {0, 100}, true},
        {"split between two pieces", std::string(124, 'x') + " 42% \n", {0, 100}, true},
        {"start of the second piece", std::string(126, 'x') + " 55% \n", {0, 100}, true},
        {"no output at all", "", {0, 100}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        writeFile(dir_ / "out", c.output);
        ScopedEnv output("KORVO_DFU_STANDIN_OUTPUT", std::string(dir_ / "out"));
        // Cleared per case so each case's values are compared on their own.
        gCalls.clear();
        const std::string error = exceptionText([&] { KorvoDfu().UpdateDevice(kPrinter, firmware_.string(), record); });
        EXPECT_EQ(recordedValues(), c.expected);
        EXPECT_EQ(error, c.throws ? kPrefix + c.output : "(no KorvoException)");
    }
}

TEST_F(DfuStandin, FailedFlashThrowsWithTheWholeStandardOutput) {
    // The 300-character line checks that the whole output is kept in the message. "50 %" has a
    // space before '%', so it is not a percentage and the run counts as failed.
    const std::string longLine(300, 'z');
    writeFile(dir_ / "out", "Opening DFU capable USB device...\n" + longLine + "\nerror 50 %\n");
    struct Case {
        const char* name;
        std::string firmware;
        Device device;
        std::optional<std::string> output;
        std::string log;
    };
    // Three routes to failure: the tool rejects the file, the device is absent, or the output has
    // no percentage. Each gives exactly {0, 100} to the callback.
    const Case cases[] = {
        {"missing firmware file", (dir_ / "missing.dfu").string(), kPrinter, {}, kBanner},
        {"device not attached", firmware_.string(), {"7b4e", "0003", "NOTHERE"}, {}, kBanner},
        {"long output without percentage", firmware_.string(), kPrinter, std::string(dir_ / "out"),
         "Opening DFU capable USB device...\n" + longLine + "\nerror 50 %\n"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv output("KORVO_DFU_STANDIN_OUTPUT", c.output);
        gCalls.clear();
        const std::string error = exceptionText([&] { KorvoDfu().UpdateDevice(c.device, c.firmware, record); });
        EXPECT_EQ(error, kPrefix + c.log);
        EXPECT_EQ(recordedValues(), (Values{0, 100}));
    }
}

TEST_F(DfuStandin, UnstartableProgramListsNothingAndFailsToFlash) {
    // The four kinds of program that cannot start: a missing file, no execute bit, an executable
    // whose interpreter does not exist, and a directory.
    writeFile(dir_ / "not-executable", "#!/bin/sh\necho 50%\n");
    writeFile(dir_ / "bad-interpreter", "#!/nonexistent/shell\necho ' 50% '\n", fs::perms::owner_all);
    fs::create_directories(dir_ / "a-directory");
    for (const std::string name : {"missing", "not-executable", "bad-interpreter", "a-directory"}) {
        SCOPED_TRACE(name);
        ScopedEnv tool("KORVO_DFU_UTIL", std::string(dir_ / name));
        KorvoDfu dfu;
        std::list<Device> found{kPrinter};
        EXPECT_EQ(exceptionText([&] { found = dfu.GetDfuDevices(); }), "(no KorvoException)");
        EXPECT_TRUE(found.empty());
        // The listing stays quiet, yet says why when asked; the reason names the program.
        EXPECT_EQ(dfu.StartError().rfind((dir_ / name).string() + ": ", 0), 0u) << dfu.StartError();
        gCalls.clear();
        EXPECT_EQ(exceptionText([&] { dfu.UpdateDevice(kPrinter, firmware_.string(), record); }), kOpenFailed);
        // When the program never started, only the initial 0 is reported.
        EXPECT_EQ(recordedValues(), Values{0}) << "no 100.0 when the program never ran";
        EXPECT_NE(dfu.StartError(), "");
    }
}

TEST_F(DfuStandin, ToolIsTakenFromOverrideThenAbsolutePathEntriesNeverTheWorkingDirectory) {
    // Each candidate reports a device whose serial names where it was found; one left in the working
    // directory also leaves a mark, so that running it shows even when its output is not read.
    auto candidate = [&](const fs::path& path, const std::string& serial) {
        // Each wrapper touches ran-<serial> and then execs the script with a fixed PATH and a
        // one-device list whose serial names the wrapper. The serial listed therefore shows which
        // candidate ran.
        writeFile(path,
                  "#!/bin/sh\ntouch '" + (dir_ / ("ran-" + serial)).string() +
                      "'\nPATH=/usr/bin:/bin KORVO_DFU_STANDIN_DEVICES=1111:0001:" + serial + " exec '" +
                      std::string(KORVO_DFU_STANDIN) + "' \"$@\"\n",
                  fs::perms::owner_all);
    };
    candidate(dir_ / "override" / "my-dfu", "OVERRIDE");
    candidate(dir_ / "cwd" / "dfu-util", "CWD");
    candidate(dir_ / "path" / "dfu-util", "PATH");
    // Written with the default permissions, so it has no execute bit and the search must pass over
    // it.
    writeFile(dir_ / "plain" / "dfu-util", "#!/bin/sh\n");
    fs::create_directories(dir_ / "empty");
    struct Case {
        const char* name;
        std::optional<std::string> override;
        const char* workingDirectory;
        std::string path;
        std::string expectedSerial; // empty: nothing to run
    };
    const std::string onPath = (dir_ / "path").string();
    // An empty override counts as unset. The working directory, empty PATH entries, "." and other
    // relative entries are never searched. With nothing found, StartError reads "dfu-util was not
    // found on PATH".
    const Case cases[] = {
        {"override first", std::string(dir_ / "override" / "my-dfu"), "cwd", onPath, "OVERRIDE"},
        {"empty override is ignored", std::string(), "cwd", onPath, "PATH"},
        {"working directory is not searched", {}, "cwd", onPath, "PATH"},
        {"non-executable file on PATH is skipped", {}, "cwd", (dir_ / "plain").string() + ":" + onPath, "PATH"},
        {"empty and relative PATH entries do not mean the working directory", {}, "cwd", ":.:./cwd/..:", ""},
        {"nowhere", {}, "empty", (dir_ / "empty").string(), ""},
    };
    // The working directory is changed per case and restored before the ran-CWD check, so later
    // cases and tests start from the original directory.
    const fs::path home = fs::current_path();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ScopedEnv tool("KORVO_DFU_UTIL", c.override);
        ScopedEnv path("PATH", c.path);
        fs::current_path(dir_ / c.workingDirectory);
        KorvoDfu constructed;
        // A copy must find the same tool and report the same StartError as the object it was
        // copied from.
        KorvoDfu copy(constructed);
        for (KorvoDfu* dfu : {&constructed, &copy}) {
            if (c.expectedSerial.empty()) {
                EXPECT_TRUE(dfu->GetDfuDevices().empty());
                EXPECT_EQ(dfu->StartError(), "dfu-util was not found on PATH");
                EXPECT_EQ(exceptionText([&] { dfu->UpdateDevice(kPrinter, firmware_.string(), nullptr); }),
                          kOpenFailed);
                continue;
            }
            const std::list<Device> found = dfu->GetDfuDevices();
            EXPECT_EQ(dfu->StartError(), "");
            ASSERT_EQ(found.size(), 1u);
            EXPECT_EQ(found.front().serial, c.expectedSerial);
        }
        fs::current_path(home);
        EXPECT_FALSE(fs::exists(dir_ / "ran-CWD")) << "the dfu-util in the working directory ran";
    }
}

// The callback throws at the first positive percentage. The exception must reach the caller, yet
// the flash file must still equal the firmware, so the tool runs to completion. The 0.05 delay
// slows the script so the throw lands mid-run.
TEST_F(DfuStandin, ThrowingCallbackLetsTheFlashFinish) {
    ScopedEnv flash("KORVO_DFU_STANDIN_FLASH", std::string(dir_ / "flash"));
    ScopedEnv delay("KORVO_DFU_STANDIN_DELAY", std::string("0.05"));
    auto stopAtFirstPercentage = [](double percent, Device) {
        if (percent > 0)
            throw std::runtime_error("stop");
    };
    EXPECT_THROW(KorvoDfu().UpdateDevice(kPrinter, firmware_.string(), stopAtFirstPercentage), std::runtime_error);
    EXPECT_EQ(readFile(dir_ / "flash"), readFile(firmware_)) << "dfu-util was cut off before the image was written";
}

// Two separate objects on two threads. The second device is the second entry in the fixture's
// device list.
TEST_F(DfuStandin, SeparateObjectsFlashConcurrently) {
    ScopedEnv delay("KORVO_DFU_STANDIN_DELAY", std::string("0.01"));
    ScopedEnv progress("KORVO_DFU_STANDIN_PROGRESS", std::string("0 20 40 60 80 100"));
    const Device second{"7b4e", "0003", "77AA01"};
    std::thread other([&] { KorvoDfu().UpdateDevice(second, firmware_.string(), record); });
    KorvoDfu().UpdateDevice(kPrinter, firmware_.string(), record);
    other.join();

    std::map<std::string, Values> bySerial;
    for (const auto& call : gCalls)
        bySerial[call.second.serial].push_back(call.first);
    ASSERT_EQ(bySerial.size(), 2u);
    // Calls are grouped by serial because the two threads interleave. Each sees the leading 0, the
    // five steps from the progress list plus its own 0, and the final 100.
    for (const auto& [serial, values] : bySerial) {
        SCOPED_TRACE(serial);
        EXPECT_EQ(values, (Values{0, 0, 20, 40, 60, 80, 100, 100}));
    }
}

// Debian's dfu-util with the simulated bus preloaded, and printers in update mode announced by "another
// process" (the files a printer's own process writes into KORVO_SIM_DFU_DIR).
class DfuOnBus : public testing::Test {
protected:
    void SetUp() override {
        // An empty KORVO_DFU_UTIL_ON_SIM means no bus-attached dfu-util was built, and the whole
        // fixture is skipped.
        if (std::string(KORVO_DFU_UTIL_ON_SIM).empty())
            GTEST_SKIP() << "no dfu-util on the simulated bus in this build (dfu-util missing, or ThreadSanitizer)";
        char pattern[] = "/tmp/korvo-dfu-bus-XXXXXX";
        ASSERT_NE(mkdtemp(pattern), nullptr);
        dir_ = pattern;
        bus_.emplace("KORVO_SIM_DFU_DIR", dir_.string());
        gCalls.clear();
    }
    void TearDown() override {
        // The bus variable is restored before the directory it names is removed.
        bus_.reset();
        if (!dir_.empty())
            fs::remove_all(dir_);
    }
    // One file per printer in update mode, named by its serial and holding "7b4e:0003:<serial>".
    // The printer writes what it received to <serial>.image.
    void announce(const std::string& serial) const { writeFile(dir_ / serial, "7b4e:0003:" + serial + "\n"); }
    std::string kept(const std::string& serial) const { return readFile(dir_ / (serial + ".image")); }

    // Content that names its version, as a DfuSe-format file (one element at 0x0) with its suffix: what
    // dfu-util takes for a DfuSe device without an address on the command line.
    static std::string content(size_t size) {
        // A terminated version string, then filler byte i*7%256 for each index i up to size, so
        // shifted or truncated data does not compare equal.
        std::string bytes = std::string("vantix-fw-version=3.1.4") + '\0';
        for (size_t i = bytes.size(); i < size; ++i)
            bytes.push_back(static_cast<char>(i * 7 % 256));
        return bytes;
    }
    // The DfuSe prefix is "DfuSe", version 1, a 4-byte total size and a target count of 1. The
    // size is 11 + target.size(), where 11 is 5+1+4+1, the prefix's own length. One target
    // follows, holding one element at address 0. A raw file (dfuse false) gets only the suffix.
    static std::string dfuseFile(const std::string& content, uint16_t bcdDfu = 0x011A, bool dfuse = true) {
        auto little = [](std::string& out, uint32_t value, int bytes) {
            for (int i = 0; i < bytes; ++i)
                out.push_back(static_cast<char>(value >> (8 * i) & 0xFF));
        };
        std::string file;
        if (dfuse) {
            std::string element;
            little(element, 0, 4);
            little(element, static_cast<uint32_t>(content.size()), 4);
            element += content;
            std::string target = "Target";
            target.push_back('\0'); // alternate setting 0
            little(target, 1, 4);
            std::string name = "Flash";
            name.resize(255, '\0');
            target += name;
            little(target, static_cast<uint32_t>(element.size()), 4);
            little(target, 1, 4);
            target += element;
            file = "DfuSe";
            file.push_back('\x01');
            little(file, static_cast<uint32_t>(11 + target.size()), 4);
            file.push_back('\x01');
            file += target;
        } else {
            file = content;
        }
        // The DFU suffix, little-endian: bcdDevice 0xFFFF, product 0x0003, vendor 0x7B4E, bcdDFU,
        // "UFD" reversed as the standard stores it, and length 16.
        little(file, 0xFFFF, 2);
        little(file, 0x0003, 2);
        little(file, 0x7B4E, 2);
        little(file, bcdDfu, 2);
        file += "UFD";
        file.push_back(16);
        // The suffix's CRC-32 uses the reflected polynomial 0xEDB88320 over every byte before it,
        // starting from all ones with no final inversion. 0u - (crc & 1u) is an all-ones mask when
        // the low bit is set and zero otherwise.
        uint32_t crc = 0xFFFFFFFF;
        for (char byte : file) {
            crc ^= static_cast<uint8_t>(byte);
            for (int bit = 0; bit < 8; ++bit)
                crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
        }
        little(file, crc, 4);
        return file;
    }

    fs::path dir_;
    std::optional<ScopedEnv> bus_;
    ScopedEnv tool_{"KORVO_DFU_UTIL", std::string(KORVO_DFU_UTIL_ON_SIM)};
};

TEST_F(DfuOnBus, ListsEveryPrinterInUpdateMode) {
    // Before any announcement nothing is in update mode, so the listing must be empty.
    EXPECT_TRUE(KorvoDfu().GetDfuDevices().empty());
    announce("SIM6");
    announce("SIM4");
    // In dfu-util's order, which is its own business.
    std::list<Device> found = KorvoDfu().GetDfuDevices();
    found.sort([](const Device& a, const Device& b) { return a.serial < b.serial; });
    const std::list<Device> expected{{"7b4e", "0003", "SIM4"}, {"7b4e", "0003", "SIM6"}};
    EXPECT_TRUE(std::equal(found.begin(), found.end(), expected.begin(), expected.end(), sameDevice))
        << "got " << describe(found);
}

TEST_F(DfuOnBus, FlashesADfuSeFileWithProgressAndThePrinterStaysInUpdateMode) {
    announce("SIM4");
    const std::string image = content(5000);
    writeFile(dir_ / "firmware.dfu", dfuseFile(image));
    KorvoDfu().UpdateDevice({"7b4e", "0003", "SIM4"}, (dir_ / "firmware.dfu").string(), record);

    // The tool's exact progress lines are not fixed here, so only the bounds, the order's ends and
    // at least one parsed value are checked.
    const Values values = recordedValues();
    ASSERT_GE(values.size(), 3u) << "no percentage seen in dfu-util's output";
    EXPECT_EQ(values.front(), 0.0);
    EXPECT_EQ(values.back(), 100.0);
    for (double value : values)
        EXPECT_TRUE(value >= 0.0 && value <= 100.0) << value;
    // The printer keeps the element's content, not the wrapped file.
    EXPECT_EQ(kept("SIM4"), image);
    // This command line asks for no leave: the printer waits in update mode.
    EXPECT_TRUE(fs::exists(dir_ / "SIM4"));
}

TEST_F(DfuOnBus, ARawImageWithoutAddressIsRefusedByDfuUtilAndThrowsWithItsOutput) {
    announce("SIM4");
    // A plain image with bcdDFU 0x0100 and no DfuSe prefix. With no address on the command line,
    // the tool refuses it and names the target's "Flash" interface.
    writeFile(dir_ / "raw.dfu", dfuseFile(content(5000), 0x0100, false));
    const std::string error =
        exceptionText([&] { KorvoDfu().UpdateDevice({"7b4e", "0003", "SIM4"}, (dir_ / "raw.dfu").string(), record); });
    EXPECT_EQ(error.rfind(kPrefix, 0), 0u) << error;
    EXPECT_NE(error.find("DfuSe interface name: \"Flash\""), std::string::npos) << error;
    EXPECT_EQ(recordedValues(), (Values{0, 100}));
    EXPECT_FALSE(fs::exists(dir_ / "SIM4.image")) << "something was written";
}

// Output of real runs (tests/data/dfu-util), replayed through the stand-in so that the pieces are the
// same as the real program's.
TEST_F(DfuStandin, OutputOfRealRunsIsParsed) {
    // The listing replay must yield the one SIM3 device. Each flash replay may give any values
    // from the set drawn by its erase and download bars, but must start at 0 and end at 100.
    const fs::path data = KORVO_TEST_DATA_DIR "/dfu-util";
    {
        ScopedEnv output("KORVO_DFU_STANDIN_OUTPUT", (data / "list.out").string());
        const std::list<Device> found = KorvoDfu().GetDfuDevices();
        const std::list<Device> expected{{"7b4e", "0003", "SIM3"}};
        EXPECT_TRUE(std::equal(found.begin(), found.end(), expected.begin(), expected.end(), sameDevice))
            << "got " << describe(found);
    }
    for (const char* run : {"flash-dfuse.out", "flash-leave.out"}) {
        SCOPED_TRACE(run);
        ScopedEnv output("KORVO_DFU_STANDIN_OUTPUT", (data / run).string());
        gCalls.clear();
        EXPECT_EQ(exceptionText([&] { KorvoDfu().UpdateDevice(kPrinter, firmware_.string(), record); }),
                  "(no KorvoException)");
        // The erase's bar, then the download's: every percentage the pieces keep whole, in output order.
        const Values values = recordedValues();
        ASSERT_GE(values.size(), 4u);
        EXPECT_EQ(values.front(), 0.0);
        EXPECT_EQ(values.back(), 100.0);
        const Values drawn{0, 20, 40, 61, 81, 100};
        for (double value : values)
            EXPECT_NE(std::find(drawn.begin(), drawn.end(), value), drawn.end()) << value;
    }
}

TEST(DfuRealTool, ListingWithoutPrintersIsEmpty) {
    // Clearing the override makes the lookup go through PATH. With no printers attached, the real
    // tool lists nothing.
    ScopedEnv tool("KORVO_DFU_UTIL", std::nullopt);
    if (system("command -v dfu-util >/dev/null") != 0)
        GTEST_SKIP() << "dfu-util is not installed (apt-get install dfu-util)";
    EXPECT_TRUE(KorvoDfu().GetDfuDevices().empty());
}

} // namespace

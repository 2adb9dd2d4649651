// korvo print: what reaches the printer's job channel, files it refuses, and a print followed to its end.
#include "CliFixture.h"
#include "JsonDocument.h"
#include "SimTrace.h"

#include <algorithm>
#include <regex>
#include <thread>
#include <tuple>
#include <vector>

#include <cerrno>
#include <cstring>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

namespace {

// Test fixture for the print command, adding one environment helper for runs that follow a job to
// its end.
class Print : public CliFixture {
protected:
    // Takes the environment by value and returns the changed copy, so the caller's map stays as it
    // was. Auto start lets the simulated printer begin a job without its button being pressed.
    // Speed 100 is what the later tests mean by a printer clock that runs a hundred times faster
    // than the host's.
    KorvoProcess::Environment autoStarting(KorvoProcess::Environment environment) const {
        environment["KORVO_SIM_AUTO_START"] = std::string("1");
        environment["KORVO_SIM_SPEED"] = std::string("100");
        return environment;
    }
};

// Concatenates the strings in [from, to); an empty range gives an empty string. The tests use it
// to put the upload back together, because the file can go out in several writes after its header.
std::string joined(std::vector<std::string>::const_iterator from, std::vector<std::string>::const_iterator to) {
    std::string all;
    for (; from != to; ++from)
        all += *from;
    return all;
}

// rfind with start position 0 can only match at index 0, so this is a plain prefix test. An empty
// start is always a prefix.
bool startsWith(const std::string& text, const std::string& start) {
    return text.rfind(start, 0) == 0;
}

// The exact bytes the tool is expected to send, before any upload, to ask whether the printer is
// free.
const std::string kStatusRequest = "{\"metadata\":{\"version\":1,\"type\":\"status\"}}";
// Has no closing brace, so it matches as a prefix of a header that carries further fields, such as
// the file_push object with size and adler32.
const std::string kUploadHeader = "{\"metadata\":{\"version\":1,\"type\":\"file_push\"}";

// Returns lines.size() when the line is absent. A missing line therefore compares as later than
// every present one, and callers must check for it separately.
size_t indexOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<size_t>(std::find(lines.begin(), lines.end(), line) - lines.begin());
}

// How a FileCase prepares its path before korvo is run on it.
enum class Make { Nothing, File, Fifo, LinkToZero, Sparse4GiB };

// The start of a picture: what a wrong pick in a file dialog sends.
const std::string kBinary = std::string("\x89PNG\r\n\x1a\n\0\0\0\rIHDR\0\0\0\x10", 20) + "G28\n";

// One refused file: how to create it, what to put in it, and the text expected on standard error.
struct FileCase {
    const char* name;
    std::string file; // relative to the scratch directory; the directory itself when empty
    Make make;
    std::string content;
    std::string message;
};

// Googletest prints a parameter through this, so failures show the case name instead of a dump of
// its bytes.
void PrintTo(const FileCase& c, std::ostream* out) {
    *out << c.name;
}

// Parameterised over FileCase; each instance is one kind of file that print must refuse.
class UnusableJobFiles : public Print, public ::testing::WithParamInterface<FileCase> {};

// Each case builds its file, runs print against one simulated printer on port 1, and expects exit
// code 7. The path and the case's message must both appear on standard error. Nothing at all may
// be written on the job channel, so the refusal happens before any upload.
TEST_P(UnusableJobFiles, AreRefusedWithoutSendingAnything) {
    const FileCase& c = GetParam();
    // An empty file field selects the scratch directory itself, which is how the Directory case
    // gets a path that exists but is not a regular file.
    const std::string path = c.file.empty() ? scratch("") : scratch(c.file);
    switch (c.make) {
    case Make::Nothing:
        break;
    case Make::File:
        writeFile(path, c.content);
        break;
    case Make::Fifo:
        // A named pipe exists on disk but is not a regular file.
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << std::strerror(errno);
        break;
    case Make::LinkToZero:
        // The link resolves to a character device, so following it yields a file that is not
        // regular.
        ASSERT_EQ(::symlink("/dev/zero", path.c_str()), 0) << std::strerror(errno);
        break;
    case Make::Sparse4GiB: // no disk is used; the header's size would wrap to 100
        writeFile(path, c.content);
        // A sparse file of 4294967396 bytes. Only its first four bytes, "G28\n", are real content,
        // so the size check and not the content check must be what refuses it.
        ASSERT_EQ(::truncate(path.c_str(), (int64_t{1} << 32) + 100), 0) << std::strerror(errno);
        break;
    }
    // simEnvironment("1") puts one simulated printer on port 1, so a refusal cannot be blamed on a
    // missing printer.
    const auto result = korvo({"print", path}, simEnvironment("1"));
    ASSERT_EQ(result.exitCode, 7) << describe(result);
    EXPECT_NE(result.err.find(path), std::string::npos) << describe(result);
    EXPECT_NE(result.err.find(c.message), std::string::npos) << describe(result);
    EXPECT_TRUE(SimTrace::read(tracePath()).writes(1, 0x04).empty()) << readFile(tracePath());
}

// The lambda names each instance after its name field, so a failure reads as, for example,
// Cases/UnusableJobFiles.Fifo.
INSTANTIATE_TEST_SUITE_P(
    Cases, UnusableJobFiles,
    ::testing::Values(FileCase{"Missing", "missing.gcode", Make::Nothing, "", "No such file"},
                      FileCase{"Directory", "", Make::Nothing, "", "not a regular file"},
                      FileCase{"Empty", "empty.gcode", Make::File, "", "empty"},
                      FileCase{"Fifo", "fifo.gcode", Make::Fifo, "", "not a regular file"},
                      FileCase{"LinkToDevZero", "zero.gcode", Make::LinkToZero, "", "not a regular file"},
                      FileCase{"FourGiBAndMore", "huge.gcode", Make::Sparse4GiB, "G28\n",
                               "larger than 4294967295 bytes"},
                      FileCase{"Binary", "photo.gcode", Make::File, kBinary,
                               "it holds binary data, not text; it does not look like "
                               "G-code (--force sends it anyway)"},
                      FileCase{"NoCommand", "notes.gcode", Make::File, "; my notes\nBuy filament.\nG28 later\n",
                               "it does not start with G-code: no G or M command ahead of "
                               "other text in its first 256 KiB"}),
    [](const auto& info) { return std::string(info.param.name); });

// chmod to mode 0 makes the open fail with EACCES for an ordinary user. The test is skipped under
// euid 0 because root reads the file anyway.
TEST_F(Print, UnreadableFileIsRefused) {
    if (geteuid() == 0)
        GTEST_SKIP() << "root reads files without read permission";
    const std::string path = scratch("locked.gcode");
    writeFile(path, "G28\n");
    ASSERT_EQ(chmod(path.c_str(), 0), 0);
    const auto result = korvo({"print", path}, simEnvironment("1"));
    ASSERT_EQ(result.exitCode, 7) << describe(result);
    EXPECT_NE(result.err.find("Permission denied"), std::string::npos) << describe(result);
}

// With --force, the binary that was refused without it must be uploaded. --no-follow makes the run
// end after the upload.
TEST_F(Print, ForceSendsAFileThatDoesNotLookLikeGcode) {
    const std::string path = scratch("photo.gcode");
    writeFile(path, kBinary);
    const auto result = korvo({"print", path, "--no-follow", "--force"}, simEnvironment("1"));
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    const std::vector<std::string> writes = SimTrace::read(tracePath()).writes(1, 0x04);
    const auto header =
        std::find_if(writes.begin(), writes.end(), [](const std::string& w) { return startsWith(w, kUploadHeader); });
    ASSERT_NE(header, writes.end()) << "no upload header on the job channel";
    // Compares the std::string objects, so the NUL bytes inside kBinary count. The file must reach
    // the printer byte for byte after its header.
    EXPECT_TRUE(joined(header + 1, writes.end()) == kBinary) << "the file did not go out as it is";
}

// Checks three things for an upload without following: what goes out on the job channel, what the
// header announces, and the progress lines on a non-terminal standard output.
TEST_F(Print, NoFollowUploadsExactlyTheFileAfterItsHeader) {
    const std::string job = readFile(sampleJob());
    const auto result = korvo({"print", sampleJob(), "--no-follow"}, simEnvironment("1"));
    ASSERT_EQ(result.exitCode, 0) << describe(result);

    // Every write the simulator recorded on port 1's job channel, in order.
    const std::vector<std::string> writes = SimTrace::read(tracePath()).writes(1, 0x04);
    const auto header =
        std::find_if(writes.begin(), writes.end(), [](const std::string& w) { return startsWith(w, kUploadHeader); });
    ASSERT_NE(header, writes.end()) << "no upload header on the job channel";
    // Before the upload only the question whether the printer is free; after it, exactly the file.
    for (auto w = writes.begin(); w != header; ++w)
        EXPECT_EQ(*w, kStatusRequest);
    // The writes after the header, joined, must equal the sample file, with nothing extra and
    // nothing missing.
    EXPECT_TRUE(joined(header + 1, writes.end()) == job) << "the bytes after the header are not the file's";
    // The header must parse as JSON. Its size must equal the file length, and its adler32 must
    // equal zlib's adler32 as called here over the whole file.
    const JsonDocument announced(*header);
    ASSERT_TRUE(announced.valid()) << announced.error();
    EXPECT_EQ(announced.integer({"file_push", "size"}), static_cast<int64_t>(job.size()));
    EXPECT_EQ(
        announced.integer({"file_push", "adler32"}),
        static_cast<int64_t>(adler32(0, reinterpret_cast<const Bytef*>(job.data()), static_cast<uInt>(job.size()))));

    // Not a terminal: one plain line per whole percent, ending at 100, then the result.
    const auto lines = result.outLines();
    // At least two progress lines plus the closing result line.
    ASSERT_GE(lines.size(), 3u) << describe(result);
    // Also passes if "Uploading 0%" is absent but "Uploading 100%" is present, since the absent
    // line compares as lines.size(). The next check makes sure 100% is actually there.
    EXPECT_LT(indexOf(lines, "Uploading 0%"), indexOf(lines, "Uploading 100%")) << describe(result);
    EXPECT_NE(indexOf(lines, "Uploading 100%"), lines.size()) << describe(result);
    // The last line must be the exact summary, with the byte count taken from the file itself.
    EXPECT_EQ(lines.back(),
              "Uploaded " + sampleJob() + " (" + std::to_string(job.size()) + " bytes) to the printer on port 1.");
}

// Follows one print from upload to completion with auto start on, using the plain-text output.
TEST_F(Print, FollowsTheJobThroughItsStatesToTheEnd) {
    const auto result = korvo({"print", sampleJob()}, autoStarting(simEnvironment("1")));
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    const auto lines = result.outLines();
    // The states in the words the desktop program shows, not the firmware's names.
    const std::vector<std::string> inOrder = {"Uploading 100%",     "State: Press button to start printing",
                                              "State: Calibrating", "State: Printing",
                                              "Printing 50% ",      "Printing 100% ",
                                              "State: Idle"};
    // Index of the first line with the given prefix, or lines.size() when no line has it.
    auto firstStartingWith = [&](const std::string& start) {
        return static_cast<size_t>(
            std::find_if(lines.begin(), lines.end(), [&](const std::string& line) { return startsWith(line, start); }) -
            lines.begin());
    };
    // Each entry must appear, and its first occurrence must come after the first occurrence of the
    // entry before it.
    for (size_t i = 0; i < inOrder.size(); ++i) {
        ASSERT_LT(firstStartingWith(inOrder[i]), lines.size()) << inOrder[i] << " missing\n" << describe(result);
        if (i > 0) {
            EXPECT_LT(firstStartingWith(inOrder[i - 1]), firstStartingWith(inOrder[i])) << describe(result);
        }
    }
    // While it builds: the nozzle's temperature, the time so far and, once progress was made, the time left,
    // both on the printer's clock (a hundred times the host's here).
    const std::string half = lines[firstStartingWith("Printing 50% ")];
    // The 50% line must show a nozzle temperature from 200.0 to 219.9 C, then elapsed and left as
    // minutes:seconds, separated by two spaces.
    EXPECT_TRUE(std::regex_match(
        half, std::regex(R"(Printing 50%  2[01][0-9]\.[0-9] C  elapsed [0-9]+:[0-9]{2}  left [0-9]+:[0-9]{2})")))
        << half;
    // The last line names the file and port, followed by the total time as minutes:seconds and a
    // full stop, for example "3:07.".
    const std::string printed = "Printed " + sampleJob() + " on the printer on port 1 in ";
    ASSERT_TRUE(startsWith(lines.back(), printed)) << lines.back();
    EXPECT_TRUE(std::regex_match(lines.back().substr(printed.size()), std::regex(R"([0-9]+:[0-9]{2}\.)")))
        << lines.back();
    // The printer starts jobs by itself here: nobody is asked to press its button.
    EXPECT_EQ(result.out.find("press the button"), std::string::npos) << describe(result);
}

// The same followed print with --json: every line but the last is one progress object, and the
// last is the result.
TEST_F(Print, FollowedPrintUnderJsonStreamsOneObjectPerLine) {
    const auto result = korvo({"print", sampleJob(), "--json"}, autoStarting(simEnvironment("1")));
    ASSERT_EQ(result.exitCode, 0) << describe(result);
    const auto lines = result.outLines();
    ASSERT_GE(lines.size(), 3u) << describe(result);
    // Starting at -1 lets a first upload step of 0 pass the strictly increasing check.
    int uploadedPercent = -1;
    bool sawTimeLeft = false;
    std::string lastState;
    // Elapsed and time left at each percent of the build.
    std::vector<std::tuple<int64_t, double, double>> building;
    // Stops before the last line, which is the result document checked after the loop.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        const JsonDocument step(lines[i]);
        ASSERT_TRUE(step.valid()) << step.error() << "\n" << lines[i];
        const std::string phase = step.text({"phase"});
        if (phase == "upload") {
            EXPECT_GT(step.integer({"progress"}), uploadedPercent) << lines[i];
            uploadedPercent = static_cast<int>(step.integer({"progress"}));
            continue;
        }
        ASSERT_EQ(phase, "print") << lines[i];
        lastState = step.text({"state"});
        EXPECT_TRUE(step.has({"temperature"}) && step.has({"elapsed"}) && step.has({"time_left"})) << lines[i];
        // Progress of 5% or less is skipped, when the estimate of the time left may not exist yet,
        // and so is the 100% step.
        if (lastState == "Printing" && step.integer({"progress"}) > 5 && step.integer({"progress"}) < 100) {
            sawTimeLeft = true;
            EXPECT_GE(step.number({"time_left"}), 0.0) << lines[i];
            building.emplace_back(step.integer({"progress"}), step.number({"elapsed"}), step.number({"time_left"}));
        }
    }
    EXPECT_EQ(uploadedPercent, 100);
    EXPECT_TRUE(sawTimeLeft) << describe(result);
    EXPECT_EQ(lastState, "Idle");

    const JsonDocument doc(lines.back());
    ASSERT_TRUE(doc.valid()) << doc.error();
    EXPECT_EQ(doc.text({"phase"}), "result");
    EXPECT_EQ(doc.integer({"port"}), 1);
    EXPECT_EQ(doc.integer({"bytes"}), static_cast<int64_t>(readFile(sampleJob()).size()));
    EXPECT_TRUE(doc.flag({"uploaded"}));
    EXPECT_TRUE(doc.flag({"followed"}));
    EXPECT_GT(doc.number({"total_time"}), 0.0);
    // The time left agrees with the time the printer then still took, by its own clock, which runs a hundred
    // times faster than the host's: elapsed, time left and the total all count the printer's seconds.
    ASSERT_FALSE(building.empty());
    // built is the build time from the first sample to the end. For example, a total_time of 600
    // with a first elapsed of 60 gives 540, and a tolerance of 0.2 * 540 + 2 = 110 seconds.
    const double end = doc.number({"total_time"});
    const double built = end - std::get<1>(building.front());
    for (const auto& [progress, elapsed, left] : building) {
        // Only the middle of the build is held to the tolerance, where an estimate has had time to
        // settle.
        if (progress >= 20 && progress <= 90) {
            EXPECT_NEAR(left, end - elapsed, 0.2 * built + 2.0) << progress << "% of a build of " << built << " s";
        }
    }
    EXPECT_EQ(doc.text({"status", "state"}), "Idle");
    EXPECT_EQ(doc.integer({"status", "error"}), 0);
}

// The rig aborts the print at 30%. The run must end with exit code 9 and report on standard error
// the percentage at which it stopped.
TEST_F(Print, PrintAbortedOnThePrinterIsAFailure) {
    auto environment = autoStarting(rigEnvironment("1:printer,abort-at=30"));
    const auto result = korvo({"print", sampleJob()}, environment);
    ASSERT_EQ(result.exitCode, 9) << describe(result);
    const std::string said = "the print on the printer on port 1 was aborted at ";
    const size_t at = result.err.find(said);
    ASSERT_NE(at, std::string::npos) << describe(result);
    // atoi reads the leading digits after the phrase and stops at the first non-digit, so "30%"
    // gives 30.
    const int percent = std::atoi(result.err.c_str() + at + said.size());
    EXPECT_GE(percent, 30) << describe(result);
    EXPECT_LT(percent, 100) << describe(result);
}

// A printer already printing must get only questions: exit code 9, the busy message naming its
// state, and no upload header in the trace.
TEST_F(Print, BusyPrinterIsNotSentTheJob) {
    const auto result = korvo({"print", sampleJob()}, rigEnvironment("1:printer,printing"));
    ASSERT_EQ(result.exitCode, 9) << describe(result);
    EXPECT_NE(result.err.find("the printer on port 1 is busy (Printing)"), std::string::npos) << describe(result);
    for (const std::string& write : SimTrace::read(tracePath()).writes(1, 0x04))
        EXPECT_FALSE(startsWith(write, kUploadHeader)) << "a job went out to a busy printer";
}

// Ctrl-C while the uploaded job waits for the button ends korvo with 130. The message says that
// only the following stopped, not the job.
TEST_F(Print, CtrlCWhileTheJobWaitsForTheButtonStopsFollowingOnly) {
    // Without the automatic button the job waits in the queue, as on a printer nobody stands at.
    KorvoProcess print(command({"print", sampleJob()}), simEnvironment("1"));
    // Waits up to 30 seconds for the prompt, so the signal comes only after the job is already on
    // the printer.
    ASSERT_TRUE(print.waitForOutput(
        [](const std::string& out) { return out.find("press the button on the printer") != std::string::npos; },
        std::chrono::seconds(30)));
    print.signal(SIGINT);
    const auto result = print.finish();
    ASSERT_EQ(result.exitCode, 130) << describe(result);
    EXPECT_NE(result.out.find("press the button on the printer"), std::string::npos) << describe(result);
    EXPECT_NE(result.err.find("stopped following; the job goes on on the printer on port 1"), std::string::npos)
        << describe(result);
}

} // namespace

namespace {

// One interruption scenario: the rig, the command, what to wait for in each output mode, and the
// signals to send.
struct InterruptCase {
    const char* name;
    std::string rig;
    std::vector<std::string> args;            // "{big}" stands for a job file that takes seconds to upload
    std::string waitFor;                      // on standard output before the signals; half a second when empty
    std::string jsonWaitFor;                  // the same under --json
    std::vector<std::pair<int, int>> signals; // signal, then milliseconds to wait before the next
    std::string message;
};

void PrintTo(const InterruptCase& c, std::ostream* out) {
    *out << c.name;
}

class Interruptions : public Print, public ::testing::WithParamInterface<InterruptCase> {};

// Each case runs twice, in plain text and under --json. Both runs must end with exit code 130 and
// the case's message prefixed by "korvo: " on standard error.
TEST_P(Interruptions, EndWithTheirMessageAndExitCode) {
    const InterruptCase& c = GetParam();
    // Large enough that the upload still runs when the signals come, also on a loaded machine.
    std::string big;
    // Appends lines such as "G1 X0 Y0 F1800\n" (15 bytes) until the file reaches at least
    // 16,000,000 bytes, enough for the upload to still be running when the signals arrive.
    for (int line = 0; big.size() < 16000000; ++line)
        big += "G1 X" + std::to_string(line % 100) + " Y" + std::to_string(line % 70) + " F1800\n";
    writeFile(scratch("big.gcode"), big);
    std::vector<std::string> args = c.args;
    // Replaces every "{big}" argument with the path of the generated file.
    std::replace(args.begin(), args.end(), std::string("{big}"), scratch("big.gcode"));

    for (const bool json : {false, true}) {
        std::vector<std::string> run = args;
        if (json)
            run.push_back("--json");
        KorvoProcess korvo(command(run), rigEnvironment(c.rig));
        const std::string& first = json ? c.jsonWaitFor : c.waitFor;
        // With no output to wait for, the signals go out after a fixed half second. This is used
        // by the case whose command prints nothing while it waits.
        if (first.empty())
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
        else
            ASSERT_TRUE(
                korvo.waitForOutput([&](const std::string& out) { return out.find(first) != std::string::npos; },
                                    std::chrono::seconds(30)));
        // Sends each signal in turn, then sleeps for its pause. A pause of 0 puts two signals back
        // to back, as the first case needs.
        for (const auto& [number, pause] : c.signals) {
            korvo.signal(number);
            std::this_thread::sleep_for(std::chrono::milliseconds(pause));
        }
        const auto result = korvo.finish();
        ASSERT_EQ(result.exitCode, 130) << describe(result);
        EXPECT_NE(result.err.find("korvo: " + c.message), std::string::npos) << describe(result);
        // Under --json, every line must be valid JSON, and the last must be an error object with
        // exit code 130 and the same message.
        if (json) {
            const auto lines = result.outLines();
            ASSERT_FALSE(lines.empty()) << describe(result);
            for (const std::string& line : lines)
                EXPECT_TRUE(JsonDocument(line).valid()) << line;
            const JsonDocument last(lines.back());
            EXPECT_EQ(last.integer({"error", "exit_code"}), 130) << describe(result);
            EXPECT_NE(last.text({"error", "message"}).find(c.message), std::string::npos) << describe(result);
        }
    }
}

// Names each instance after its name field, as above.
INSTANTIATE_TEST_SUITE_P(
    Cases, Interruptions,
    ::testing::Values(
        // timeout(1) signals the tool, then its whole process group: two at once are one request.
        InterruptCase{"TwoSignalsAtOnceDuringAnUpload",
                      "1:printer",
                      {"print", "{big}"},
                      "Uploading 1%",
                      "{\"phase\":\"upload\",\"progress\":1}",
                      {{SIGTERM, 0}, {SIGTERM, 0}},
                      "upload interrupted; the printer on port 1 holds part of the job"},
        InterruptCase{"CtrlCDuringAnUpload",
                      "1:printer",
                      {"print", "{big}"},
                      "Uploading 1%",
                      "{\"phase\":\"upload\",\"progress\":1}",
                      {{SIGINT, 0}},
                      "upload interrupted; the printer on port 1 holds part of the job"},
        // A printer that does not answer keeps the tool in the library's reply wait; Ctrl-C again ends it.
        InterruptCase{"CtrlCTwiceWhileACommandWaits",
                      "1:printer,no-replies",
                      {"gcode", "G28"},
                      "",
                      "",
                      {{SIGINT, 1500}, {SIGINT, 0}},
                      "interrupted"}),
    [](const auto& info) { return std::string(info.param.name); });

} // namespace

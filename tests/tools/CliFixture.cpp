// Shared ground for the korvo tool's tests.
#include "CliFixture.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

void CliFixture::SetUp() {
    // mkdtemp replaces the trailing XXXXXX of the pattern in place, so it needs the writable
    // buffer that data() gives, and afterwards the string holds the path of the directory it
    // created.
    std::string pattern = (std::filesystem::temp_directory_path() / "korvo-cli-XXXXXX").string();
    if (!mkdtemp(pattern.data()))
        throw std::runtime_error("cannot create a scratch directory");
    // This is set only after mkdtemp succeeds, so a failed SetUp leaves directory_ empty.
    directory_ = pattern;
}

void CliFixture::TearDown() {
    // An empty directory_ means SetUp never made a directory, so there is nothing to remove.
    if (!directory_.empty())
        std::filesystem::remove_all(directory_);
}

// Tests take this map and override single entries afterwards, as the Console test does with
// KORVO_SIM_AUTO_START and KORVO_SIM_SPEED.
KorvoProcess::Environment CliFixture::simEnvironment(const std::string& printers) const {
    return {
        {"LD_PRELOAD", std::string(KORVO_SIM_LIBRARY)},
        {"KORVO_SIM_PRINTERS", printers},
        {"KORVO_SIM_TRACE", tracePath()},
        {"KORVO_SIM_SPEED", std::string("50")},
        {"KORVO_SIM_AUTO_START", std::nullopt},
        {"KORVO_SIM_WIFI", std::nullopt},
    };
}

KorvoProcess::Environment CliFixture::rigEnvironment(const std::string& rig) const {
    // Starts from the simulated-bus environment so that the trace path and the speed stay the
    // same, then clears the printer list so that only the rig's printers exist.
    KorvoProcess::Environment environment = simEnvironment("");
    environment["KORVO_SIM_PRINTERS"] = std::nullopt;
    // The two libraries are joined with ':' in one LD_PRELOAD, the bus first and the rig after it.
    environment["LD_PRELOAD"] = std::string(KORVO_SIM_LIBRARY) + ":" + KORVO_CLI_RIG_LIBRARY;
    environment["KORVO_CLI_RIG"] = rig;
    return environment;
}

std::vector<std::string> CliFixture::command(const std::vector<std::string>& args) const {
    std::vector<std::string> full = {KORVO_CLI};
    full.insert(full.end(), args.begin(), args.end());
    return full;
}

KorvoProcess::Result CliFixture::korvo(const std::vector<std::string>& args,
                                       const KorvoProcess::Environment& environment, const std::string& input) const {
    return KorvoProcess::run(command(args), environment, input);
}

// Plain concatenation: scratch("trace.txt") gives the created directory, then "/trace.txt", so
// everything written there goes away in TearDown.
std::string CliFixture::scratch(const std::string& name) const {
    return directory_ + "/" + name;
}

std::string CliFixture::tracePath() const {
    return scratch("trace.txt");
}

std::string CliFixture::sampleJob() {
    return KORVO_SAMPLE_JOB;
}

std::string CliFixture::readFile(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    if (!file)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream content;
    content << file.rdbuf();
    return content.str();
}

// The stream is checked after the write, so a failure to open and a failure to write both throw.
void CliFixture::writeFile(const std::string& path, const std::string& content) {
    std::ofstream file(path, std::ios::binary);
    file << content;
    if (!file)
        throw std::runtime_error("cannot write " + path);
}

std::string describe(const KorvoProcess::Result& result) {
    std::ostringstream text;
    text << "exit " << result.exitCode << (result.timedOut ? " (killed: ran past its limit)" : "") << "\nstdout:\n"
         << result.out << "\nstderr:\n"
         << result.err;
    return text.str();
}

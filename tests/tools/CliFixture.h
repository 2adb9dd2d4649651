// Shared ground for the korvo tool's tests: where the binary, the simulated bus and the sample job
// are, the environment that plugs stand-in printers, and a scratch directory per test.
#pragma once

#include "KorvoProcess.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

class CliFixture : public ::testing::Test {
protected:
    void SetUp() override;
    void TearDown() override;

    // The simulated bus preloaded, stand-in printers on the ports ("" for none), a wire trace in the
    // scratch directory and a fast printer clock.
    KorvoProcess::Environment simEnvironment(const std::string& printers) const;
    // The same bus with the printers that the rig sets up instead (see rig/PrinterRig.cpp).
    KorvoProcess::Environment rigEnvironment(const std::string& rig) const;
    // korvo with the arguments, under the environment.
    KorvoProcess::Result korvo(const std::vector<std::string>& args, const KorvoProcess::Environment& environment,
                               const std::string& input = "") const;
    std::vector<std::string> command(const std::vector<std::string>& args) const;

    std::string scratch(const std::string& name) const;
    std::string tracePath() const;
    static std::string sampleJob();
    static std::string readFile(const std::string& path);
    static void writeFile(const std::string& path, const std::string& content);

private:
    std::string directory_;
};

// What a failed run printed, for the assertion messages.
std::string describe(const KorvoProcess::Result& result);

// A failure that ends the korvo tool: the message for the user and the exit code for scripts.
#pragma once

#include "ExitCode.h"

#include <stdexcept>
#include <string>

class CliError : public std::runtime_error {
public:
    CliError(ExitCode code, const std::string& message);
    ExitCode code() const;

private:
    ExitCode code_;
};

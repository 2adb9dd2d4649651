// A failure that ends the korvo tool: the message for the user and the exit code for scripts.
#pragma once

#include "ExitCode.h"

#include <exception>
#include <stdexcept>
#include <string>

class CliError : public std::runtime_error {
public:
    CliError(ExitCode code, const std::string& message);
    ExitCode code() const;

    // Any failure out of a command as the tool reports it: the library's as USB errors, others as
    // faults of the tool.
    static CliError from(const std::exception& failure);

private:
    ExitCode code_;
};

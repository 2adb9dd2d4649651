// A failure that ends the korvo tool.
#include "CliError.h"

CliError::CliError(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}

ExitCode CliError::code() const {
    return code_;
}

// A failure that ends the korvo tool.
#include "CliError.h"

#include "korvo/KorvoException.h"

// Pairs a user message with an exit code; from keeps a CliError as it is, makes a KorvoException a
// UsbError prefixed "USB error: ", and anything else a Failure prefixed "unexpected failure: ".
CliError::CliError(ExitCode code, const std::string& message) : std::runtime_error(message), code_(code) {}

ExitCode CliError::code() const {
    return code_;
}

CliError CliError::from(const std::exception& failure) {
    if (const auto* known = dynamic_cast<const CliError*>(&failure))
        return *known;
    if (dynamic_cast<const KorvoException*>(&failure))
        return CliError(ExitCode::UsbError, std::string("USB error: ") + failure.what());
    return CliError(ExitCode::Failure, std::string("unexpected failure: ") + failure.what());
}

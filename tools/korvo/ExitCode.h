// The korvo tool's exit codes: one per kind of failure, so that scripts can tell them apart.
#pragma once

enum class ExitCode : int {
    Ok = 0,
    Failure = 1,         // a fault of the tool itself
    Usage = 2,           // the command line could not be understood
    NoPrinter = 3,       // no printer attached, or none on the chosen port
    SeveralPrinters = 4, // several printers and no --port to choose one
    TimedOut = 5,        // the printer did not report in time
    NoReply = 6,         // a firmware command got no reply
    UnreadableFile = 7,  // a file named on the command line cannot be used
    UsbError = 8,        // the USB link or the library failed, or the printer went away
    PrinterError = 9,    // the printer answered, and the answer is a failure
    Declined = 10,       // the user answered no to a question (korvo dfu flash on a terminal)
    Interrupted = 130,   // Ctrl-C while waiting (the shell's convention for SIGINT)
};

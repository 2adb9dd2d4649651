// The korvo command line.
#include "KorvoCli.h"

#include "CliError.h"
#include "CommandLine.h"
#include "Console.h"
#include "Output.h"
#include "PrinterSession.h"

KorvoCli::KorvoCli(std::ostream& out, std::ostream& err, bool inIsTerminal, bool outIsTerminal, bool errIsTerminal)
    : out_(out), err_(err), inIsTerminal_(inIsTerminal), outIsTerminal_(outIsTerminal), errIsTerminal_(errIsTerminal) {}

// Parse failures end the run before any printer work. A version request and help print to standard
// output and return 0. Any other usage error gets a message on standard error and ExitCode::Usage.
int KorvoCli::run(int argc, char** argv) {
    CommandLine line(CommandLine::Mode::Program);
    try {
        line.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        // The version request is told apart by its type, before the exit-code test below, so it
        // prints its own text rather than the help.
        if (dynamic_cast<const CLI::CallForVersion*>(&e)) {
            out_ << e.what() << std::endl;
            return 0;
        }
        if (e.get_exit_code() == 0) { // --help
            out_ << line.help(e) << std::flush;
            return 0;
        }
        err_ << "korvo: " << line.errorMessage(e) << std::endl;
        return static_cast<int>(ExitCode::Usage);
    }

    const Options& options = line.options();
    Output output(out_, err_, options.json, outIsTerminal_, errIsTerminal_);
    // This is set before the session starts, so a Ctrl-C during printer discovery already has its
    // last words. Under --json those include an error document, since nothing has been written
    // yet.
    output.onInterrupt("interrupted");
    try {
        PrinterSession session(options);
        // The console is treated as interactive only when both standard input and standard output
        // are terminals, and its return value becomes the exit code.
        if (line.console())
            return Console(session, output, out_, err_, inIsTerminal_ && outIsTerminal_).run();
        line.action()(session, output);
    } catch (const std::exception& e) {
        // Every std::exception, not just CliError, is mapped to a CliError here. That error's code
        // becomes the process exit status.
        const CliError failure = CliError::from(e);
        err_ << "korvo: " << failure.what() << std::endl;
        // A script reading the JSON stream gets a document that says how the run ended.
        if (options.json && !output.wroteDocument())
            out_ << Output::errorDocument(failure.code(), failure.what()) << std::endl;
        return static_cast<int>(failure.code());
    }
    return static_cast<int>(ExitCode::Ok);
}

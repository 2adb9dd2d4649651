// The korvo command line.
#include "CommandLine.h"

#include "FilamentCommand.h"
#include "GcodeCommand.h"
#include "JobCommand.h"
#include "ListCommand.h"
#include "StatusCommand.h"
#include "WifiCommand.h"

#include <algorithm>
#include <vector>

namespace {

// Builds korvo's command tree with CLI11 for one of two modes: the program, with global --port,
// --json, --timeout and --version, or the console, which parses typed lines with most of the same
// commands but none of those options. Parsing does no printer work: a command's callback stores in
// action_ a lambda holding copies of the parsed values, run later with a PrinterSession and an
// Output. parse also fills options_ from the checked timeout text, and errorMessage turns CLI11's
// errors into one line, suggesting the command a typo most likely meant.
const char* const kExitCodes = R"(Exit codes:
  0    success
  1    a fault of korvo itself
  2    the command line could not be understood
  3    no printer attached, or none on the chosen port (or in firmware-update mode)
  4    several printers attached and no --port to choose one (korvo dfu flash: several printers in
       firmware-update mode and none chosen by serial number)
  5    the printer did not report in time, or the wait for it ran out (see --timeout)
  6    the printer did not answer a command
  7    a file named on the command line cannot be used (unreadable, not a firmware image, not G-code)
  8    USB error, the library failed, or the printer went away
  9    the printer answered with a failure (busy, error code, refused command, Wi-Fi failure)
  10   the answer to a question was no (korvo dfu flash)
  130  interrupted (Ctrl-C, SIGTERM)

Firmware commands wait up to 15 s for their reply whatever --timeout says.
Run korvo <command> --help for a command's own options.)";

// Footer of every subcommand's help in program mode (see the command lambda), since fallthrough
// lets these options follow the command as well as precede it.
const char* const kGlobalOptions = R"(Options of every command (before or after it):
  --port N       USB port of the printer; required when several are attached
  --json         results as JSON: one document a command, one object a line while following
  --timeout S    seconds to wait for a printer to appear (default 3) and for each status report
                 (default 10)
Exit codes: korvo --help)";

// The console app's description; in that mode errorMessage ends with "; type help" instead of
// pointing at korvo --help.
const char* const kConsoleHelp = R"(Type a command as on the command line without "korvo" (status, print FILE, pause,
abort, load, unload, gcode LINE, wifi status, version, list, ...), or a line of G-code
(G28, M104 S200). print returns once the file is uploaded; the printer's state changes
show up as they come. Ctrl-C stops a running command; quit or Ctrl-D ends the console.)";

} // namespace

CommandLine::CommandLine(Mode mode)
    : mode_(mode), app_(mode == Mode::Program ? "Drives Vantix 3D printers attached by USB, for people and for scripts."
                                              : kConsoleHelp,
                        mode == Mode::Program ? "korvo" : "") {
    addCommands();
}

void CommandLine::addCommands() {
    CLI::App& app = app_;
    const bool program = mode_ == Mode::Program;
    // CLI11 then needs exactly one command on each parse; zero leads to the "A subcommand is
    // required" error that errorMessage rewrites.
    app.require_subcommand(1);
    if (program) {
        app.footer(kExitCodes);
        // Shared options may follow the command too: korvo gcode G28 --json.
        app.fallthrough();
        app.set_version_flag("--version", std::string("korvo ") + KORVO_VERSION, "show korvo's own version");
        app.add_option("--port", options_.port, "USB port of the printer; required when several are attached")
            ->type_name("N")
            ->check(CLI::Validator(
                [](std::string& text) {
                    // Accepts one to three digits worth 1 to 255, so "7" and "007" pass while "0",
                    // "256", "-1" and "+5" are refused; the length limit also keeps std::stoi from
                    // overflowing on a long digit string. An empty string returned means success
                    // to CLI11.
                    const bool digits =
                        !text.empty() && text.size() <= 3 && text.find_first_not_of("0123456789") == std::string::npos;
                    if (digits && std::stoi(text) >= 1 && std::stoi(text) <= 255)
                        return std::string();
                    return "\"" + text + "\" is not a port; ports are numbered 1 to 255 (korvo list shows them)";
                },
                "", "port"));
        app.add_flag("--json", options_.json,
                     "results as JSON: one document a command, one object a line while following");
        // timeoutText_ stays text: the validator only checks it with Options::parseTimeout, and
        // parse converts it once the whole line has been accepted.
        app.add_option("--timeout", timeoutText_,
                       "seconds to wait for a printer to appear (default 3) and for each status report (default 10)")
            ->type_name("S")
            ->check(CLI::Validator(
                [](std::string& text) {
                    std::string why;
                    return Options::parseTimeout(text, why) ? std::string() : why;
                },
                "", "seconds"));
    }

    // Each command's help shows the shared options, and points at the exit codes instead of repeating them.
    auto command = [&](CLI::App& parent, const std::string& name, const std::string& description) {
        CLI::App* sub = parent.add_subcommand(name, description);
        if (program)
            sub->footer(kGlobalOptions);
        return sub;
    };

    command(app, "list", "list the attached devices: printers, printers in firmware-update mode, others")
        ->callback([&] { action_ = [](PrinterSession& s, Output& o) { ListCommand(s, o).run(); }; });

    auto* status = command(app, "status", "show the printer's status");
    status->add_flag("--watch,-w", watch_, "keep showing each change until Ctrl-C");
    status->callback([&] {
        // watch_ is copied when the callback runs, so action_ keeps this parse's value however the
        // member changes later.
        action_ = [watch = watch_](PrinterSession& s, Output& o) {
            StatusCommand command(s, o);
            watch ? command.watch() : command.status();
        };
    });

    auto* print = command(app, "print",
                          program ? "upload a G-code file and follow the print to its end"
                                  : "upload a G-code file; its progress shows up as it comes");
    print->add_option("file", jobFile_, "the G-code file")->required();
    if (program)
        print->add_flag("--no-follow", noFollow_, "return once the file is uploaded");
    print->add_flag("--force", forcePrint_, "send a file that does not look like G-code");
    print->callback([&] {
        // The console hands the prompt back and shows the progress itself.
        action_ = [file = jobFile_, follow = mode_ == Mode::Program && !noFollow_,
                   force = forcePrint_](PrinterSession& s, Output& o) { JobCommand(s, o).print(file, follow, force); };
    });

    command(app, "pause", "pause the running print, or resume a paused one")->callback([&] {
        action_ = [](PrinterSession& s, Output& o) { JobCommand(s, o).pause(); };
    });
    command(app, "abort", "abort the running print")->callback([&] {
        action_ = [](PrinterSession& s, Output& o) { JobCommand(s, o).abort(); };
    });

    auto* gcode = command(app, "gcode", "run one line of G-code on the printer now");
    gcode->add_option("line", gcodeLine_, "the G-code line, quoted if it has spaces")->required();
    gcode->callback(
        [&] { action_ = [line = gcodeLine_](PrinterSession& s, Output& o) { GcodeCommand(s, o).run(line); }; });

    command(app, "load", "load filament and wait until it is done")->callback([&] {
        action_ = [](PrinterSession& s, Output& o) { FilamentCommand(s, o).run(FilamentCommand::Direction::Load); };
    });
    command(app, "unload", "unload filament and wait until it is done")->callback([&] {
        action_ = [](PrinterSession& s, Output& o) { FilamentCommand(s, o).run(FilamentCommand::Direction::Unload); };
    });

    auto* wifi = command(app, "wifi", "the printer's Wi-Fi client");
    // Exactly one wifi subcommand must follow; "korvo wifi" alone is reported as "wifi needs a
    // command: status, scan, connect, disconnect".
    wifi->require_subcommand(1);
    command(*wifi, "status", "show whether and how the printer is connected")->callback([&] {
        action_ = [](PrinterSession& s, Output& o) { WifiCommand(s, o).status(); };
    });
    command(*wifi, "scan", "list the networks the printer can see")->callback([&] {
        action_ = [](PrinterSession& s, Output& o) { WifiCommand(s, o).scan(); };
    });
    auto* connect = command(*wifi, "connect", "connect the printer to a network");
    connect->add_option("ssid", ssid_, "the network's name")->required();
    connect->add_option("key", key_, "the network's key; - reads it from standard input")->required();
    connect->callback([&] {
        action_ = [ssid = ssid_, key = key_](PrinterSession& s, Output& o) { WifiCommand(s, o).connect(ssid, key); };
    });
    command(*wifi, "disconnect", "disconnect the printer from its network")->callback([&] {
        action_ = [](PrinterSession& s, Output& o) { WifiCommand(s, o).disconnect(); };
    });

    command(app, "version", "show the printer's firmware version")->callback([&] {
        action_ = [](PrinterSession& s, Output& o) { StatusCommand(s, o).version(); };
    });

    auto* dfu = command(app, "dfu", "printers in firmware-update mode (through dfu-util)");
    dfu->require_subcommand(1);
    command(*dfu, "list", "list printers in firmware-update mode")->callback([&] {
        // The dfu commands build DfuCommand from the Output alone and leave the PrinterSession
        // unused.
        action_ = [](PrinterSession&, Output& o) { DfuCommand(o).list(); };
    });
    auto* flash = command(*dfu, "flash", "write a firmware image into a printer in firmware-update mode");
    flash->add_option("image", image_, "the firmware image (with the DFU suffix dfu-util checks)")->required();
    flash->add_option("--serial", flash_.serial, "serial number of the printer; required when several are waiting");
    flash->add_flag("--force", flash_.force,
                    "write an image without a valid DFU suffix, or one made for another device");
    flash->add_flag("--yes,-y", flash_.yes, "do not ask before writing (korvo asks only on a terminal)");
    flash->callback([&] {
        // flash_ holds --serial, --force and --yes together and is copied whole into the lambda as
        // choices.
        action_ = [image = image_, choices = flash_](PrinterSession&, Output& o) {
            DfuCommand(o).flash(image, choices);
        };
    });

#ifdef KORVO_WITH_QUEUE
    // The program's queue: a runner on one printer at a time belongs to the program, not to the console.
    if (program) {
        auto* queue = command(app, "queue", "the print queue shared with VantixTool: add, list, reorder, run");
        queue->require_subcommand(1);
        auto* add = command(*queue, "add", "queue G-code files, for a printer or for any free printer of a model");
        add->add_option("file", queueFiles_, "the G-code files")->required();
        add->add_option("--printer", queueAdd_.printer, "the printer, by CPU id or port (default: the attached one)")
            ->type_name("CPUID|PORT");
        add->add_option("--model", queueAdd_.model, "any free printer of this model instead")->type_name("M");
        add->add_option("--copies", queueAdd_.copies, "copies of each file (default 1)")
            ->type_name("N")
            ->check(CLI::Range(1, 999));
        add->callback([&] {
            action_ = [files = queueFiles_, choices = queueAdd_](PrinterSession& s, Output& o) {
                QueueCommand(s, o).add(files, choices);
            };
        });
        command(*queue, "list", "show the queued jobs in the order they print")->callback([&] {
            action_ = [](PrinterSession& s, Output& o) { QueueCommand(s, o).list(); };
        });
        auto* move = command(*queue, "move", "move a job to a place in the queue (1 is the front)");
        // queueId_ is shared by move and remove, and queuePrinter_ by plate-clear and resume;
        // require_subcommand(1) lets only one of them be parsed at a time.
        move->add_option("id", queueId_, "the job's number (korvo queue list)")->required();
        move->add_option("position", queuePosition_, "its new place, counted from 1")->required();
        move->callback([&] {
            action_ = [id = queueId_, position = queuePosition_](PrinterSession& s, Output& o) {
                QueueCommand(s, o).move(id, position);
            };
        });
        auto* remove = command(*queue, "remove", "take a job off the queue");
        remove->add_option("id", queueId_, "the job's number (korvo queue list)")->required();
        remove->callback(
            [&] { action_ = [id = queueId_](PrinterSession& s, Output& o) { QueueCommand(s, o).remove(id); }; });
        command(*queue, "clear", "take every job off the queue but those printing")->callback([&] {
            action_ = [](PrinterSession& s, Output& o) { QueueCommand(s, o).clear(); };
        });
        auto* plate = command(*queue, "plate-clear", "say that a printer's build plate is clear for its next job");
        plate->add_option("printer", queuePrinter_, "the printer, by CPU id or port")->required();
        plate->callback([&] {
            action_ = [printer = queuePrinter_](PrinterSession& s, Output& o) {
                QueueCommand(s, o).plateClear(printer);
            };
        });
        auto* resume = command(*queue, "resume", "let a printer's queue go on after a failed or cancelled print");
        resume->add_option("printer", queuePrinter_, "the printer, by CPU id or port")->required();
        resume->callback([&] {
            action_ = [printer = queuePrinter_](PrinterSession& s, Output& o) { QueueCommand(s, o).resume(printer); };
        });
        auto* run = command(*queue, "run", "start queued jobs on the attached printers as they become free");
        run->add_flag("--once", queueOnce_, "end once no printer can start a job, instead of waiting for Ctrl-C");
        run->callback(
            [&] { action_ = [once = queueOnce_](PrinterSession& s, Output& o) { QueueCommand(s, o).run(once); }; });
    }
#endif

    if (program) {
        auto* serve = command(app, "serve", "let slicers, apps and farm managers print on the attached printers "
                                            "(OctoPrint API)");
        serve->add_option("--address", serve_.address, "the address to listen on (default 127.0.0.1, with --open "
                                                       "every address)")
            ->type_name("A");
        // serve_.port is the server's TCP port, a field apart from the printer port in options_.
        serve->add_option("--port", serve_.port, "the TCP port (default 5000)")->type_name("P");
        serve->add_option("--spool", serve_.spool, "the folder uploads are kept in (default ~/.local/share/korvo/spool)")
            ->type_name("DIR");
        serve->add_flag("--open", serve_.open, "reachable from the network, not only from this computer");
        serve->callback([&] {
            // Leaves action_ alone when a keys subcommand has already set it, so "korvo serve keys
            // list" lists keys instead of starting the server.
            if (!action_)
                action_ = [choices = serve_](PrinterSession& s, Output& o) { ServeCommand(s, o).run(choices); };
        });
        auto* keys = command(*serve, "keys", "the API keys and the apps' key requests: list, allow, refuse, revoke");
        keys->require_subcommand(1);
        command(*keys, "list", "show the keys and the requests waiting for an answer")->callback([&] {
            action_ = [](PrinterSession& s, Output& o) { ServeCommand(s, o).listKeys(); };
        });
        // allow and refuse are built in one loop; the callback captures this and allow by value
        // because both loop variables end with each iteration, where [&] would leave them
        // dangling.
        for (const char* verb : {"allow", "refuse"}) {
            const bool allow = std::string(verb) == "allow";
            auto* decide = command(*keys, verb, allow ? "give the app that asked a key" : "turn the app's request down");
            // serveWord_ backs the token of allow and refuse and the key of revoke.
            decide->add_option("token", serveWord_, "the request's token (korvo serve keys list)")->required();
            decide->callback([this, allow] {
                action_ = [token = serveWord_, allow](PrinterSession& s, Output& o) {
                    ServeCommand(s, o).decide(token, allow);
                };
            });
        }
        auto* revoke = command(*keys, "revoke", "take a key back");
        revoke->add_option("key", serveWord_, "the key")->required();
        revoke->callback([&] {
            action_ = [key = serveWord_](PrinterSession& s, Output& o) { ServeCommand(s, o).revoke(key); };
        });
    }

    if (program)
        command(app, "console", "an interactive session on one printer: commands and G-code with line editing")
            ->callback([&] { console_ = true; });
}

void CommandLine::parse(int argc, char** argv) {
    app_.parse(argc, argv);
    // Empty text means --timeout was absent, so options_.timeout keeps its default.
    if (!timeoutText_.empty()) {
        std::string why;
        // The validator already accepted this text, so parseTimeout yields a value here and why
        // stays unused.
        options_.timeout = *Options::parseTimeout(timeoutText_, why);
    }
}

void CommandLine::parse(const std::string& line) {
    // The false tells CLI11 the line holds no program name, so "wifi status" is taken as the
    // command itself; options_.timeout is left as it was.
    app_.parse(line, false);
}

namespace {

// Levenshtein distance in one row: before row[j] is overwritten it holds the previous row's value
// (above), and diagonal carries the previous row's row[j-1]. For example "stauts" and "status"
// differ at two positions, giving 2.
size_t editDistance(const std::string& a, const std::string& b) {
    std::vector<size_t> row(b.size() + 1);
    for (size_t j = 0; j <= b.size(); ++j)
        row[j] = j;
    for (size_t i = 1; i <= a.size(); ++i) {
        size_t diagonal = row[0];
        row[0] = i;
        for (size_t j = 1; j <= b.size(); ++j) {
            const size_t above = row[j];
            row[j] = std::min({row[j] + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
        }
    }
    return row[b.size()];
}

std::vector<std::string> commandNames(const CLI::App& parent) {
    std::vector<std::string> names;
    // The predicate accepts every subcommand, so all are listed whether parsed or not, in the
    // order they were added.
    for (const CLI::App* sub : parent.get_subcommands([](const CLI::App*) { return true; }))
        names.push_back(sub->get_name());
    return names;
}

// The command a slip most likely meant: two edits at most, or the start of a command's name.
std::string closest(const CLI::App& parent, const std::string& word) {
    std::string best;
    // Starting at 3 admits only distances 0 to 2, and the strict comparison keeps the first of
    // equally close names.
    size_t bestDistance = 3;
    for (const std::string& name : commandNames(parent)) {
        // A word of two or more characters that begins a name counts as distance 1, so "stat"
        // gives "status" however much of the name is left.
        const size_t distance = word.size() >= 2 && name.rfind(word, 0) == 0 ? 1 : editDistance(word, name);
        // A name whose every character would have to change is never offered.
        if (distance < bestDistance && distance < name.size()) {
            best = name;
            bestDistance = distance;
        }
    }
    return best;
}

std::string joined(const std::vector<std::string>& names) {
    // Names joined by ", ", with nothing before the first.
    std::string text;
    for (const std::string& name : names)
        text += (text.empty() ? "" : ", ") + name;
    return text;
}

} // namespace

std::string CommandLine::errorMessage(const CLI::ParseError& error) const {
    std::string message = error.what();
    const std::string extras = "The following argument was not expected: ";
    const std::string extrasMany = "The following arguments were not expected: ";
    // A word where a command belongs leaves the parse with a command missing and the word unused.
    const std::vector<std::string> unused = app_.remaining(true);
    if (message.rfind("A subcommand is required", 0) == 0) {
        // The command that still needs one of its own (korvo wifi), or the program itself.
        const CLI::App* parent = &app_;
        // Without a filter get_subcommands() returns only the parsed ones, so this follows the
        // typed path to its deepest command, e.g. wifi for "korvo wifi scna".
        while (!parent->get_subcommands().empty())
            parent = parent->get_subcommands().front();
        if (!unused.empty()) {
            message = "unknown command \"" + unused.front() + "\"";
            // For "korvo wifi scna", "scna" is two edits from "scan", giving: unknown command
            // "scna" (did you mean "scan"?).
            const std::string meant = closest(*parent, unused.front());
            if (!meant.empty())
                message += " (did you mean \"" + meant + "\"?)";
        } else if (parent != &app_) {
            message = parent->get_name() + " needs a command: " + joined(commandNames(*parent));
        } else {
            message = "a command is missing";
        }
    } else if (message.rfind(extras, 0) == 0 || message.rfind(extrasMany, 0) == 0)
        message = "unexpected \"" + message.substr(message.find(": ") + 2) + "\"";
    // Newlines are flattened so the message stays on one line before the suffix.
    for (char& c : message)
        if (c == '\n')
            c = ' ';
    return message + (mode_ == Mode::Program ? "; see korvo --help" : "; type help");
}

// The error is ignored; the whole help of this app is returned whatever command failed.
std::string CommandLine::help(const CLI::ParseError&) const {
    return app_.help();
}

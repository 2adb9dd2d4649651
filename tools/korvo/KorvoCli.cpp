// The korvo command line.
#include "KorvoCli.h"

#include "CliError.h"
#include "DfuCommand.h"
#include "FilamentCommand.h"
#include "GcodeCommand.h"
#include "JobCommand.h"
#include "JsonWriter.h"
#include "ListCommand.h"
#include "Options.h"
#include "Output.h"
#include "PrinterSession.h"
#include "StatusCommand.h"
#include "WifiCommand.h"

#include "korvo/KorvoException.h"

#include <CLI/CLI.hpp>

#include <functional>

namespace {

const char* const kFooter = R"(Exit codes:
  0    success
  1    a fault of korvo itself
  2    the command line could not be understood
  3    no printer attached, or none on the chosen port (or in firmware-update mode)
  4    several printers attached and no --port (or --serial) to choose one
  5    the printer did not report its status in time (see --timeout)
  6    the printer did not answer a command
  7    a file named on the command line cannot be read
  8    USB error, the library failed, or the printer went away
  9    the printer answered with a failure (busy, error code, refused command, Wi-Fi not joined)
  130  interrupted with Ctrl-C

Firmware commands wait up to 15 s for their reply whatever --timeout says.)";

int exitCode(ExitCode code) {
    return static_cast<int>(code);
}

} // namespace

KorvoCli::KorvoCli(std::ostream& out, std::ostream& err, bool outIsTerminal, bool errIsTerminal)
    : out_(out), err_(err), outIsTerminal_(outIsTerminal), errIsTerminal_(errIsTerminal) {}

int KorvoCli::run(int argc, char** argv) {
    Options options;
    CLI::App app("Drives Vantix 3D printers attached by USB, for people and for scripts.", "korvo");
    app.footer(kFooter);
    app.require_subcommand(1);
    // Shared options may follow the command too: korvo gcode G28 --json.
    app.fallthrough();
    app.add_option("--port", options.port, "USB port of the printer; required when several are attached")
        ->check(CLI::Range(1, 255));
    app.add_flag("--json", options.json, "print results as JSON documents (one per line with --watch)");
    app.add_option("--timeout", options.timeout,
                   "seconds to wait for a printer to appear (default 3) and for each status report (default 10)")
        ->check(CLI::PositiveNumber);

    // What to run once the whole line has been parsed, with the session it needs.
    std::function<void(PrinterSession&, Output&)> action;

    app.add_subcommand("list", "list the attached devices: printers, printers in firmware-update mode, others")
        ->callback([&] { action = [](PrinterSession& s, Output& o) { ListCommand(s, o).run(); }; });

    bool watch = false;
    auto* status = app.add_subcommand("status", "show the printer's status");
    status->add_flag("--watch,-w", watch, "keep showing each change until Ctrl-C");
    status->callback([&] {
        action = [&watch](PrinterSession& s, Output& o) {
            StatusCommand command(s, o);
            watch ? command.watch() : command.status();
        };
    });

    std::string jobFile;
    bool noFollow = false;
    auto* print = app.add_subcommand("print", "upload a G-code file and follow the print to its end");
    print->add_option("file", jobFile, "the G-code file")->required();
    print->add_flag("--no-follow", noFollow, "return once the file is uploaded");
    print->callback(
        [&] { action = [&](PrinterSession& s, Output& o) { JobCommand(s, o).print(jobFile, !noFollow); }; });

    app.add_subcommand("pause", "pause the running print, or resume a paused one")->callback([&] {
        action = [](PrinterSession& s, Output& o) { JobCommand(s, o).pause(); };
    });
    app.add_subcommand("abort", "abort the running print")->callback([&] {
        action = [](PrinterSession& s, Output& o) { JobCommand(s, o).abort(); };
    });

    std::string gcodeLine;
    auto* gcode = app.add_subcommand("gcode", "run one line of G-code on the printer now");
    gcode->add_option("line", gcodeLine, "the G-code line, quoted if it has spaces")->required();
    gcode->callback([&] { action = [&](PrinterSession& s, Output& o) { GcodeCommand(s, o).run(gcodeLine); }; });

    app.add_subcommand("load", "load filament and wait until it is done")->callback([&] {
        action = [](PrinterSession& s, Output& o) { FilamentCommand(s, o).run(FilamentCommand::Direction::Load); };
    });
    app.add_subcommand("unload", "unload filament and wait until it is done")->callback([&] {
        action = [](PrinterSession& s, Output& o) { FilamentCommand(s, o).run(FilamentCommand::Direction::Unload); };
    });

    auto* wifi = app.add_subcommand("wifi", "the printer's Wi-Fi client");
    wifi->require_subcommand(1);
    wifi->add_subcommand("status", "show whether and how the printer is connected")->callback([&] {
        action = [](PrinterSession& s, Output& o) { WifiCommand(s, o).status(); };
    });
    std::string ssid;
    std::string key;
    auto* connect = wifi->add_subcommand("connect", "connect the printer to a network");
    connect->add_option("ssid", ssid, "the network's name")->required();
    connect->add_option("key", key, "the network's key; - reads it from standard input")->required();
    connect->callback([&] { action = [&](PrinterSession& s, Output& o) { WifiCommand(s, o).connect(ssid, key); }; });

    app.add_subcommand("version", "show the printer's firmware version")->callback([&] {
        action = [](PrinterSession& s, Output& o) { StatusCommand(s, o).version(); };
    });

    auto* dfu = app.add_subcommand("dfu", "printers in firmware-update mode (through dfu-util)");
    dfu->require_subcommand(1);
    dfu->add_subcommand("list", "list printers in firmware-update mode")->callback([&] {
        action = [](PrinterSession&, Output& o) { DfuCommand(o).list(); };
    });
    std::string image;
    std::string serial;
    auto* flash = dfu->add_subcommand("flash", "write a firmware image into a printer in firmware-update mode");
    flash->add_option("image", image, "the firmware image")->required();
    flash->add_option("--serial", serial, "serial number of the printer; required when several are waiting");
    flash->callback([&] { action = [&](PrinterSession&, Output& o) { DfuCommand(o).flash(image, serial); }; });

    try {
        app.parse(argc, argv);
    } catch (const CLI::ParseError& e) {
        if (e.get_exit_code() == 0) // --help
            return app.exit(e, out_, err_);
        err_ << "korvo: " << e.what() << "\nRun korvo --help for the commands and options." << std::endl;
        return exitCode(ExitCode::Usage);
    }

    Output output(out_, err_, options.json, outIsTerminal_, errIsTerminal_);
    auto fail = [&](ExitCode code, const std::string& message) {
        err_ << "korvo: " << message << std::endl;
        // A script reading the JSON stream gets one document per run even when the run fails.
        if (options.json && !output.wroteDocument()) {
            JsonWriter json;
            json.beginObject()
                .key("error")
                .beginObject()
                .field("exit_code", exitCode(code))
                .field("message", message)
                .endObject()
                .endObject();
            output.document(json);
        }
        return exitCode(code);
    };
    try {
        PrinterSession session(options);
        action(session, output);
    } catch (const CliError& e) {
        return fail(e.code(), e.what());
    } catch (const KorvoException& e) {
        return fail(ExitCode::UsbError, std::string("USB error: ") + e.what());
    } catch (const std::exception& e) {
        return fail(ExitCode::Failure, std::string("unexpected failure: ") + e.what());
    }
    return exitCode(ExitCode::Ok);
}

// The korvo command line: its commands, options and help, parsed into the options and the command to
// run. Built once for the tool's own arguments, and once for each line typed into korvo console.
#pragma once

#include "DfuCommand.h"
#include "Options.h"
#include "ServeCommand.h"
#ifdef KORVO_WITH_QUEUE
#include "QueueCommand.h"
#endif

#include <CLI/CLI.hpp>

#include <functional>
#include <string>
#include <vector>

class Output;
class PrinterSession;

class CommandLine {
public:
    using Action = std::function<void(PrinterSession&, Output&)>;
    enum class Mode { Program, Console };

    explicit CommandLine(Mode mode);

    // Throws CLI::ParseError; CLI::CallForHelp and its kind when help was asked for.
    void parse(int argc, char** argv);
    void parse(const std::string& line);

    const Options& options() const { return options_; }
    const Action& action() const { return action_; }
    bool console() const { return console_; }
    // The message for a failed parse: one line.
    std::string errorMessage(const CLI::ParseError& error) const;
    // Help for --help, for the command it was asked on.
    std::string help(const CLI::ParseError& error) const;

private:
    void addCommands();

    Mode mode_;
    CLI::App app_;
    Options options_;
    std::string timeoutText_;
    Action action_;
    bool console_ = false;

    bool watch_ = false;
    std::string jobFile_;
    bool noFollow_ = false;
    bool forcePrint_ = false;
    bool follow_ = false;
    std::string gcodeLine_;
    std::string ssid_;
    std::string key_;
    std::string image_;
    DfuCommand::FlashChoices flash_;
    ServeCommand::Choices serve_;
    std::string serveWord_;
#ifdef KORVO_WITH_QUEUE
    std::vector<std::string> queueFiles_;
    QueueCommand::AddChoices queueAdd_;
    int64_t queueId_ = 0;
    int queuePosition_ = 0;
    std::string queuePrinter_;
    bool queueOnce_ = false;
#endif
};

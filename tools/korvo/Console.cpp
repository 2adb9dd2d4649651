// korvo console.
#include "Console.h"

#include "CliError.h"
#include "CommandLine.h"
#include "GcodeCommand.h"
#include "Interrupt.h"
#include "Output.h"
#include "StatusView.h"

#include <editline/readline.h>
#include <poll.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstdio>
#include <cstdlib>

namespace {

// Time between status requests from watch(): after each request it sets nextPoll_ to now plus
// this, so the printer is asked about once a second however often the loop turns.
constexpr std::chrono::milliseconds kPollInterval{1000};
// How often the loop looks at the printer while nobody types.
constexpr int kTickMs = 100;

// Strips spaces, tabs and carriage returns at both ends, so a line from a pipe that ends in "\r\n"
// compares equal to a typed one; for example "  G28\r" gives "G28", and a line of only blanks
// gives "".
std::string trimmed(const std::string& text) {
    const size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos)
        return "";
    return text.substr(first, text.find_last_not_of(" \t\r") - first + 1);
}

// G-code words are a letter and a number (G28, M104, T0); korvo's commands are words.
bool isGcode(const std::string& line) {
    // Only the first two characters are checked: "G28" and "T0" pass, "help" fails because 'e' is
    // no digit, and any word whose second character is a digit or '-' is sent as G-code.
    return line.size() >= 2 && std::isalpha(static_cast<unsigned char>(line[0])) &&
           (std::isdigit(static_cast<unsigned char>(line[1])) || line[1] == '-');
}

// Keys the console feeds to line editing itself, ahead of what comes from the terminal.
std::string injectedKeys;

// Installed as readline's character reader on a terminal; keys queued in injectedKeys are handed
// out one byte at a time before anything is read from the stream, and a read interrupted by a
// signal is retried so Ctrl-C does not end the input.
int readKey(FILE* stream) {
    if (!injectedKeys.empty()) {
        const unsigned char key = static_cast<unsigned char>(injectedKeys.front());
        injectedKeys.erase(0, 1);
        return key;
    }
    unsigned char key = 0;
    ssize_t n;
    while ((n = read(fileno(stream), &key, 1)) < 0 && errno == EINTR) {
    }
    return n == 1 ? key : EOF;
}

} // namespace

// The readline line handler is a plain function with no user pointer, so it reaches the console
// through this; the constructor sets it and the destructor clears it, so one Console is live at a
// time.
Console* Console::active_ = nullptr;

Console::Console(PrinterSession& session, Output& output, std::ostream& out, std::ostream& err, bool terminal)
    : session_(session), output_(output), out_(out), err_(err), terminal_(terminal) {
    active_ = this;
}

Console::~Console() {
    // Removes the readline handler before active_ goes, so no line is delivered to a destroyed
    // console.
    prompt(false);
    active_ = nullptr;
}

int Console::run() {
    const uint8_t port = session_.port();
    // Port 2, for example, gives the prompt "korvo:2> ".
    promptText_ = "korvo:" + std::to_string(port) + "> ";
    // The port is a uint8_t, which a stream would print as a character; unsigned{} prints it as a
    // number.
    out_ << "Connected to the printer on port " << unsigned{port} << ". Type help for the commands, quit to leave."
         << std::endl;
    if (terminal_) {
        // Ctrl-C is the tool's: it stops a command, or drops the line being typed.
        rl_catch_signals = 0;
        // Reading through readKey lets dropTypedLine feed readline a Ctrl-U as if it were typed.
        rl_getc_function = readKey;
        using_history();
    }
    // nextPoll_ set to now makes the first watch() ask for a status at once, and silence is
    // counted from the start.
    nextPoll_ = lastHeard_ = PrinterSession::Clock::now();
    prompt(true);
    while (!quit_) {
        pollfd input{STDIN_FILENO, POLLIN, 0};
        // poll waits at most kTickMs, so watch() runs about ten times a second even while nobody
        // types; once input has ended poll is skipped and usleep keeps the same pace.
        const int ready = inputEnded_ ? 0 : poll(&input, 1, kTickMs);
        if (inputEnded_)
            usleep(kTickMs * 1000);
        if (Interrupt::requested()) {
            Interrupt::clear();
            dropTypedLine();
        }
        if (ready > 0)
            terminal_ ? readTerminal() : readPipe();
        // The prompt is taken down while each queued line runs, so a command's output does not mix
        // with the line being edited, and it is put back only if the line did not quit.
        while (!lines_.empty() && !quit_) {
            const std::string line = lines_.front();
            lines_.pop_front();
            prompt(false);
            runLine(line);
            if (!quit_)
                prompt(true);
        }
        // End of input ends the console only after every queued line has run.
        if (inputEnded_ && lines_.empty())
            quit_ = true;
        if (quit_)
            break;
        try {
            watch();
        } catch (const CliError& e) {
            // Any other failure while watching ends the console with that failure's exit code.
            if (e.code() == ExitCode::Interrupted) {
                // Ctrl-C pressed while the printer was being looked at is still meant for the prompt.
                Interrupt::clear();
                dropTypedLine();
                continue;
            }
            prompt(false);
            err_ << "korvo: " << e.what() << std::endl;
            return static_cast<int>(e.code());
        }
    }
    prompt(false);
    return 0;
}

void Console::onLine(char* line) {
    if (!active_)
        return;
    // readline passes null on end of input; an actual line is a malloc'd buffer that this handler
    // owns and frees after copying it.
    if (!line) {
        // Ctrl-D on an empty line.
        active_->out_ << std::endl;
        active_->inputEnded_ = true;
        return;
    }
    const std::string text(line);
    std::free(line);
    // Blank lines stay out of history but are still queued; runLine skips them.
    if (!trimmed(text).empty())
        add_history(text.c_str());
    active_->lines_.push_back(text);
}

void Console::dropTypedLine() {
    if (!terminal_ || !promptOn_)
        return;
    // The line being typed is dropped, as a shell does.
    injectedKeys = "\x15"; // Ctrl-U: kill the line
    rl_callback_read_char();
    show("^C");
}

void Console::readTerminal() {
    rl_callback_read_char();
}

// Reads up to 4096 bytes and queues every complete line; a trailing part is kept until its newline
// arrives. For "G28\nM10", "G28" is queued and "M10" waits; at end of input the leftover is queued
// as a last line.
void Console::readPipe() {
    char buffer[4096];
    const ssize_t n = read(STDIN_FILENO, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR)
        return;
    if (n <= 0) {
        if (!pipeBuffer_.empty())
            lines_.push_back(pipeBuffer_);
        pipeBuffer_.clear();
        inputEnded_ = true;
        return;
    }
    pipeBuffer_.append(buffer, static_cast<size_t>(n));
    for (size_t end; (end = pipeBuffer_.find('\n')) != std::string::npos;) {
        lines_.push_back(pipeBuffer_.substr(0, end));
        pipeBuffer_.erase(0, end + 1);
    }
}

void Console::prompt(bool on) {
    // Installing the handler draws the prompt and removing it stops line delivery; the check keeps
    // each happening only once per change, and a pipe never gets a prompt.
    if (!terminal_ || on == promptOn_)
        return;
    promptOn_ = on;
    if (on)
        rl_callback_handler_install(promptText_.c_str(), onLine);
    else
        rl_callback_handler_remove();
}

void Console::runLine(const std::string& typed) {
    const std::string line = trimmed(typed);
    if (line.empty())
        return;
    if (line == "quit" || line == "exit") {
        quit_ = true;
        return;
    }
    try {
        if (isGcode(line)) {
            GcodeCommand(session_, output_).run(line);
        } else {
            CommandLine command(CommandLine::Mode::Console);
            try {
                // A bare "help" becomes "--help" so it shows the console's command list; a parse
                // error with exit code 0 is a help request and goes to out_, any other is a
                // one-line error on err_.
                command.parse(line == "help" ? "--help" : line);
            } catch (const CLI::ParseError& e) {
                if (e.get_exit_code() == 0)
                    out_ << command.help(e) << std::flush;
                else
                    err_ << "korvo: " << command.errorMessage(e) << std::endl;
                return;
            }
            command.action()(session_, output_);
        }
    } catch (const std::exception& e) {
        const CliError failure = CliError::from(e);
        err_ << "korvo: " << failure.what() << std::endl;
        if (failure.code() == ExitCode::Interrupted)
            Interrupt::clear();
    }
    quietNext_ = true;
    // What the command waited through is not silence of the printer.
    lastHeard_ = PrinterSession::Clock::now();
}

void Console::watch() {
    using Clock = PrinterSession::Clock;
    const auto now = Clock::now();
    // No request is sent while the printer takes an upload, but nextPoll_ still advances so
    // requests resume at the usual pace.
    if (now >= nextPoll_) {
        // While the printer takes an upload, a request on the job channel would land among its bytes.
        if (!receiving_)
            session_.onJobChannel([&] { session_.client().RequestStatus(session_.port()); });
        nextPoll_ = now + kPollInterval;
    }
    // Drains every report that has come before checking for silence, so a burst of reports is
    // shown in order.
    while (std::optional<StatusMsg> status = session_.nextReport(now)) {
        lastHeard_ = Clock::now();
        if (silent_)
            show("The printer on port " + std::to_string(session_.port()) + " reports again.");
        silent_ = false;
        showReport(*status);
    }
    const auto silence = session_.options().answerTimeout();
    // The silence message is shown once per silent stretch; the next report shows the printer is
    // back and clears silent_.
    if (!silent_ && Clock::now() - lastHeard_ > silence) {
        silent_ = true;
        show("The printer on port " + std::to_string(session_.port()) + " sent no status for " +
             PrinterSession::seconds(silence) + ".");
    }
}

void Console::showReport(const StatusMsg& status) {
    const auto now = PrinterSession::Clock::now();
    const StatusView::State state = StatusView::state(status.state);
    // receiving_ follows each report, so watch() stops asking once the printer says it is
    // receiving a file and starts again when it says otherwise.
    receiving_ = state == StatusView::State::FileRx;
    clock_.onReport(status, now);
    const bool hint = buttonHint_.due(state, now);
    // The first report after a command becomes the baseline for news without being shown, since
    // the command already showed its outcome.
    if (quietNext_) {
        quietNext_ = false;
        shown_ = status;
    }
    const bool building = state == StatusView::State::Building;
    // Shown only on a change of state or error, or while building when the progress divided by ten
    // changes, which keeps a running print to a line per step.
    const bool news = !shown_ || shown_->state != status.state || shown_->error != status.error ||
                      (building && shown_->progress / 10 != status.progress / 10);
    if (news) {
        shown_ = status;
        show(StatusView::wallClock() + "  " + StatusView::summary(status) + (building ? "  " + clock_.describe() : ""));
    }
    if (hint)
        show(QueuedJobHint::kText);
}

void Console::show(const std::string& text) {
    if (terminal_ && promptOn_) {
        // Over the prompt line, then the prompt and what was typed so far below it.
        out_ << "\r\033[K" << text << std::endl;
        rl_forced_update_display();
    } else {
        out_ << text << std::endl;
    }
}

// One run of the tool against one printer: starts the library client, finds the printer the user
// means, and turns the library's quiet failures (no reply, no report) into errors with exit codes.
#pragma once

#include "CliError.h"
#include "Options.h"
#include "PrinterClient.h"

#include <functional>
#include <memory>
#include <optional>
#include <string>

class PrinterSession {
public:
    using StatusMsg = KorvoJobInterface::StatusMsg;
    using Clock = PrinterClient::Clock;

    explicit PrinterSession(const Options& options);
    ~PrinterSession();

    const Options& options() const;
    // Started on first use, so that commands that need no printer never touch the USB link.
    PrinterClient& client();
    // The printer to talk to, found on first use: the one on --port, or the only one attached.
    uint8_t port();

    // Every printer attached, once at least one is (the one on --port when given); throws when none comes.
    std::set<uint8_t> printers();
    // Talks to the printer on port from now on (korvo queue run goes from printer to printer).
    void choose(uint8_t port);

    // Asks for a status and returns the printer's answer.
    StatusMsg requestStatus();
    // Runs a write on the job channel. A write that fails because the printer was just pulled out
    // says so, rather than passing on the USB link's complaint.
    void onJobChannel(const std::function<void()>& write);
    // The printer's next report up to the deadline; nullopt when the deadline passes first. Throws
    // when the printer goes away or the user interrupts.
    std::optional<StatusMsg> nextReport(Clock::time_point deadline);
    // After a firmware command on this thread: throws unless its reply arrived.
    void requireReply(const std::string& command);

    // "2.5 s" for messages.
    static std::string seconds(Clock::duration duration);

private:
    uint8_t choosePort();
    CliError disconnected(const std::string& when) const;
    CliError waitRanOut(const std::string& printers) const;
    std::set<uint8_t> attachedPrinters();

    Options options_;
    std::unique_ptr<PrinterClient> client_;
    std::optional<uint8_t> port_;
};

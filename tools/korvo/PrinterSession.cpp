// Finding the printer and waiting on it.
#include "PrinterSession.h"

#include "Interrupt.h"

#include "korvo/KorvoException.h"

#include <algorithm>
#include <cstdio>

namespace {

// The link notices an unplugged printer at its next scan, 500 ms apart; a write may fail first.
constexpr std::chrono::milliseconds kUnplugNotice{1500};

// The link tries a printer at its first scan and at each one after, 500 ms apart: within a shorter
// wait a printer that is not open yet may just not have had its turn.
constexpr std::chrono::milliseconds kOpenTime{1000};

// Printers found by the same bus scan are announced on separate threads within moments of each other.
constexpr std::chrono::milliseconds kSiblingGrace{1000};

// "3", "3 and 7", "3, 5 and 7".
std::string portList(const std::set<uint8_t>& ports) {
    // Each port is followed by a separator chosen from how many are still left. For {3, 5, 7},
    // left goes 2, 1, 0, giving ", ", " and ", "", so "3, 5 and 7". An empty set gives "".
    std::string text;
    size_t left = ports.size();
    for (uint8_t port : ports) {
        --left;
        text += std::to_string(port) + (left > 1 ? ", " : left == 1 ? " and " : "");
    }
    return text;
}

// "the printer on port 3", "printers on ports 3 and 7".
std::string printersOn(const std::set<uint8_t>& ports) {
    // Singular wording for one port, plural for several.
    return ports.size() == 1 ? "the printer on port " + portList(ports) : "printers on ports " + portList(ports);
}

CliError interrupted() {
    return CliError(ExitCode::Interrupted, "interrupted");
}

} // namespace

PrinterSession::PrinterSession(const Options& options) : options_(options) {}

PrinterSession::~PrinterSession() = default;

const Options& PrinterSession::options() const {
    return options_;
}

// Created on first call and owned by the session. A command that never calls this never starts the
// library client.
PrinterClient& PrinterSession::client() {
    if (!client_)
        client_ = std::make_unique<PrinterClient>();
    return *client_;
}

// Cached once found. choosePort throws without setting port_, so a later call searches again.
// choose() replaces the cached port.
uint8_t PrinterSession::port() {
    if (!port_)
        port_ = choosePort();
    return *port_;
}

// These are the printers on the bus per list_attached, which can include ones not yet announced as
// connected. Comparing the two tells "attached but not opened" apart from "absent".
std::set<uint8_t> PrinterSession::attachedPrinters() {
    std::set<uint8_t> ports;
    for (const KorvoUsbDevice& device : client().list_attached())
        if (device.kind == KorvoUsbDevice::Printer)
            ports.insert(device.port);
    return ports;
}

uint8_t PrinterSession::choosePort() {
    PrinterClient& printers = client();
    // One deadline covers the whole wait for the first printer.
    const auto deadline = Clock::now() + options_.attachTimeout();

    if (options_.port >= 0) {
        const auto wanted = static_cast<uint8_t>(options_.port);
        if (printers.waitForPrinters([wanted](const std::set<uint8_t>& ports) { return ports.count(wanted) != 0; },
                                     deadline))
            return wanted;
        if (Interrupt::requested())
            throw interrupted();
        const std::set<uint8_t> attached = attachedPrinters();
        // When --timeout is shorter than kOpenTime, the printer may just not have had its turn
        // yet. The error then blames the short wait rather than the printer, e.g. --timeout 0.5
        // gives 500 ms against 1000 ms.
        if (attached.count(wanted) && options_.attachTimeout() < kOpenTime)
            throw waitRanOut("the printer on port " + std::to_string(wanted) + " is");
        if (attached.count(wanted))
            throw CliError(ExitCode::NoPrinter,
                           "the printer on port " + std::to_string(wanted) + " is attached but could not be opened");
        throw CliError(ExitCode::NoPrinter, "no printer on port " + std::to_string(wanted) +
                                                (attached.empty() ? std::string(" (no printer attached)")
                                                                  : " (only " + printersOn(attached) + ")"));
    }

    // Without --port, any announced printer ends the first wait.
    if (!printers.waitForPrinters([](const std::set<uint8_t>& ports) { return !ports.empty(); }, deadline)) {
        if (Interrupt::requested())
            throw interrupted();
        const std::set<uint8_t> attached = attachedPrinters();
        if (!attached.empty() && options_.attachTimeout() < kOpenTime)
            throw waitRanOut(printersOn(attached) + (attached.size() == 1 ? " is" : " are"));
        if (!attached.empty())
            throw CliError(ExitCode::NoPrinter, printersOn(attached) + (attached.size() == 1 ? " is" : " are") +
                                                    " attached but could not be opened");
        throw CliError(ExitCode::NoPrinter, "no printer attached");
    }
    // Printers found by the same scan as the first are given up to kSiblingGrace to announce too.
    // Two printers then give the "several printers" error rather than whichever came first. The
    // wait's result is ignored; what counts is the connected set read afterwards.
    const std::set<uint8_t> listed = attachedPrinters();
    printers.waitForPrinters(
        [&listed](const std::set<uint8_t>& ports) {
            return std::includes(ports.begin(), ports.end(), listed.begin(), listed.end());
        },
        Clock::now() + kSiblingGrace);
    const std::set<uint8_t> ready = printers.connected();
    if (ready.size() > 1)
        throw CliError(ExitCode::SeveralPrinters,
                       "several printers attached, choose one with --port (ports " + portList(ready) + ")");
    if (ready.empty()) // the only one went away while we looked
        throw CliError(ExitCode::NoPrinter, "no printer attached");
    return *ready.begin();
}

std::set<uint8_t> PrinterSession::printers() {
    // With --port only that printer is returned, and port() throws if it does not come.
    if (options_.port >= 0)
        return {port()};
    PrinterClient& printers = client();
    if (!printers.waitForPrinters([](const std::set<uint8_t>& ports) { return !ports.empty(); },
                                  Clock::now() + options_.attachTimeout())) {
        if (Interrupt::requested())
            throw interrupted();
        throw CliError(ExitCode::NoPrinter, "no printer attached");
    }
    // This is the same sibling wait as in choosePort. It returns every connected port, including
    // any announced that list_attached did not show.
    const std::set<uint8_t> listed = attachedPrinters();
    printers.waitForPrinters(
        [&listed](const std::set<uint8_t>& ports) {
            return std::includes(ports.begin(), ports.end(), listed.begin(), listed.end());
        },
        Clock::now() + kSiblingGrace);
    return printers.connected();
}

// No check is made that the port is connected; later waits report a disconnect if it is not.
void PrinterSession::choose(uint8_t port) {
    port_ = port;
}

PrinterSession::StatusMsg PrinterSession::requestStatus() {
    const uint8_t printer = port();
    // Stale reports are dropped before asking, so the report returned is one that arrived after
    // this point.
    client().dropReports(printer);
    // The request goes through onJobChannel, so a request that fails because the printer was
    // unplugged ends as a disconnect error.
    onJobChannel([&] { client().RequestStatus(printer); });
    const auto timeout = options_.answerTimeout();
    if (std::optional<StatusMsg> status = nextReport(Clock::now() + timeout))
        return *status;
    throw CliError(ExitCode::TimedOut, "the printer on port " + std::to_string(printer) +
                                           " did not report its status within " + seconds(timeout));
}

void PrinterSession::onJobChannel(const std::function<void()>& write) {
    const uint8_t printer = port();
    try {
        write();
    } catch (const KorvoException&) {
        // The library's exception is rethrown unchanged unless the port drops out of the connected
        // set within kUnplugNotice. If it does, a disconnect error is thrown instead.
        if (!client().waitForPrinters([printer](const std::set<uint8_t>& ports) { return ports.count(printer) == 0; },
                                      Clock::now() + kUnplugNotice))
            throw;
        throw disconnected("");
    }
}

CliError PrinterSession::waitRanOut(const std::string& printers) const {
    return CliError(ExitCode::TimedOut, "the wait ran out after " + seconds(options_.attachTimeout()) +
                                            " (--timeout): " + printers +
                                            " attached but not open yet; opening takes up to " + seconds(kOpenTime));
}

CliError PrinterSession::disconnected(const std::string& when) const {
    // Dereferences port_. Every caller reaches this only after port() or choose() has set it.
    return CliError(ExitCode::UsbError, "the printer on port " + std::to_string(*port_) + " was disconnected" + when);
}

std::optional<PrinterSession::StatusMsg> PrinterSession::nextReport(Clock::time_point deadline) {
    const uint8_t printer = port();
    StatusMsg status;
    // Only TimedOut gives nullopt. An interrupt or a disconnect throws instead.
    switch (client().nextReport(printer, deadline, status)) {
    case PrinterClient::Wait::Report:
        return status;
    case PrinterClient::Wait::TimedOut:
        return std::nullopt;
    case PrinterClient::Wait::Interrupted:
        throw interrupted();
    case PrinterClient::Wait::Disconnected:
        break;
    }
    throw disconnected("");
}

void PrinterSession::requireReply(const std::string& command) {
    if (client().last_command_answered())
        return;
    // With no reply, an interrupt takes precedence, then an unplugged printer. Only otherwise is
    // the error NoReply.
    if (Interrupt::requested())
        throw interrupted();
    if (!client().connected().count(port()))
        throw disconnected(" before it answered " + command);
    throw CliError(ExitCode::NoReply, "the printer on port " + std::to_string(port()) + " did not answer " + command);
}

std::string PrinterSession::seconds(Clock::duration duration) {
    const double s = std::chrono::duration<double>(duration).count();
    char text[32];
    // "%g" drops trailing zeros, e.g. 2500 ms gives "2.5 s" and 3000 ms gives "3 s".
    std::snprintf(text, sizeof text, "%g s", s);
    return text;
}

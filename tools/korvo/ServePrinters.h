// The printers korvo serve offers to the print host: the state each one last reported, the job it is
// on, and the host's actions carried out over korvo's own library client.
#pragma once

#include "PrintClock.h"
#include "PrinterClient.h"

#include "HostPrinters.h"

#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <vector>

class ServePrinters : public HostPrinters {
public:
    using StatusMsg = KorvoJobInterface::StatusMsg;
    using Clock = PrinterClient::Clock;
    // A print the printer cannot take now: handed on (to the queue) instead of refused as busy.
    // Returns false when it could not be kept.
    using Later = std::function<bool(const std::string &id, const std::string &model, const std::string &file,
                                      const std::string &name)>;

    // spoolRoot: the host's spool folder, whose files the host names relative to a printer's folder.
    ServePrinters(PrinterClient &client, std::string spoolRoot);
    ~ServePrinters() override;  // waits for sends in progress

    void setLater(Later later);

    // One status report of the printer on port; true when it is a printer not known before.
    bool report(uint8_t port, const StatusMsg &status, Clock::time_point now);
    void gone(uint8_t port);
    // While korvo sends a job to it, nobody else writes on the printer's job channel.
    bool sending(uint8_t port) const;
    // The printer on port as the host shows it.
    HostPrinterInfo info(uint8_t port);
    // How the printer's last print ended (true: finished, false: cancelled or dropped), once per print;
    // nothing while no end has been seen since the last call.
    std::optional<bool> takeEnd(uint8_t port);
    // The port of the printer with this CPU id; 0 when none.
    uint8_t portOf(const std::string &id) const;

    std::vector<HostPrinterInfo> printers() override;
    HostOutcome start_print(const std::string &id, const std::string &file, const std::string &name) override;
    HostOutcome job_action(const std::string &id, HostJobAction action) override;
    // start_print without handing a busy printer's print on: Busy instead.
    HostOutcome startNow(const std::string &id, const std::string &file, const std::string &name);

    // How long a print's end (finished, cancelled) stays shown, so clients close the job.
    static constexpr std::chrono::seconds kEndShown{5};
    // How long a printer may still report idle after taking a job before the job counts as dropped.
    static constexpr std::chrono::seconds kStartPatience{15};

private:
    struct Printer {
        bool known = false;
        StatusMsg status;
        PrintClock clock;
        std::string jobName;
        std::string jobPath;
        bool sending = false;
        bool inJob = false;
        bool cancelling = false;
        bool pausePending = false;   // asked before the printer builds: sent once it does
        bool cancelPending = false;  // asked while the job is sent: sent once the send is over
        bool seenJob = false;       // the printer has reported the job korvo sent
        Clock::time_point sent{};  // when the send ended
        bool endedCancelled = false;
        Clock::time_point ended{};
        std::optional<bool> endSeen;  // for takeEnd()
    };

    HostPrinterInfo infoLocked(const Printer &p, Clock::time_point now) const;
    HostOutcome start(const std::string &id, const std::string &file, const std::string &name, bool handOn);
    void send(uint8_t port, std::string file);

    PrinterClient &client_;
    std::string spoolRoot_;
    mutable std::mutex lock_;
    std::map<uint8_t, Printer> printers_;
    std::vector<std::thread> senders_;
    Later later_;
};

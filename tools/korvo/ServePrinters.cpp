// korvo serve's printers: reports in, the host's answers and actions out.
#include "ServePrinters.h"

#include "StatusView.h"

#include "korvo/KorvoJobFileCheck.h"
#include "korvo/KorvoPrintPlan.h"

#include <exception>

namespace {

using State = StatusView::State;

} // namespace

// spoolRoot_ is only used by start(), to turn a spooled file's path into the job path shown to
// clients.
ServePrinters::ServePrinters(PrinterClient& client, std::string spoolRoot)
    : client_(client), spoolRoot_(std::move(spoolRoot)) {}

// The threads are swapped out under the lock but joined after it is released, because each send()
// takes lock_ when its transfer ends; joining while holding lock_ would deadlock.
ServePrinters::~ServePrinters() {
    std::vector<std::thread> senders;
    {
        std::lock_guard<std::mutex> lock(lock_);
        senders.swap(senders_);
    }
    for (std::thread& t : senders)
        t.join();
}

void ServePrinters::setLater(Later later) {
    std::lock_guard<std::mutex> lock(lock_);
    later_ = std::move(later);
}

// A report whose cpu_id differs from the stored one means another printer is on this port, so all
// job state is reset and true is returned; operator[] makes the entry on the first report from a
// port.
bool ServePrinters::report(uint8_t port, const StatusMsg& status, Clock::time_point now) {
    std::lock_guard<std::mutex> lock(lock_);
    Printer& p = printers_[port];
    const bool fresh = !p.known || p.status.cpu_id != status.cpu_id;
    if (fresh)
        p = Printer();
    p.known = true;
    p.status = status;
    const State state = StatusView::state(status.state);
    // Homing keeps a job only when one is already being followed, so a printer homing on its own
    // is not taken for a print.
    bool inJob = StatusView::holdsJob(state) || (p.inJob && StatusView::isHoming(state));
    if (inJob)
        p.seenJob = true;
    // Reports sent before the printer took the job still say idle.
    else if (p.inJob && !p.seenJob && (p.sending || now - p.sent < kStartPatience))
        inJob = true;
    if (inJob) {
        if (StatusView::holdsJob(state))
            p.clock.onReport(status, now);
        // A pause asked for while the job was still starting is sent at the first Building report,
        // and only once.
        if (p.pausePending && state == State::Building) {
            p.pausePending = false;
            try {
                client_.SendPause(port);
            } catch (const std::exception&) {
                // Unplugged: the next round sees the printer gone.
            }
        }
    } else if (p.inJob && !p.sending) {
        // The print has ended: shown as finishing (or cancelling) for a moment, then the printer is free.
        p.ended = now;
        p.endedCancelled = p.cancelling;
        p.endSeen = !p.cancelling && p.seenJob;
        p.cancelling = false;
        p.clock = PrintClock();
    }
    // While a send runs, inJob stays true as start() set it, whatever the printer reports
    // meanwhile.
    if (!p.sending)
        p.inJob = inJob;
    return fresh;
}

void ServePrinters::gone(uint8_t port) {
    std::lock_guard<std::mutex> lock(lock_);
    // A send still running on this port finds no entry afterwards and leaves the state alone.
    printers_.erase(port);
}

bool ServePrinters::sending(uint8_t port) const {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = printers_.find(port);
    return it != printers_.end() && it->second.sending;
}

// Swapping leaves endSeen empty, so each end is handed out once; an unknown port also gives
// nothing.
std::optional<bool> ServePrinters::takeEnd(uint8_t port) {
    std::lock_guard<std::mutex> lock(lock_);
    auto it = printers_.find(port);
    if (it == printers_.end())
        return std::nullopt;
    std::optional<bool> end;
    end.swap(it->second.endSeen);
    return end;
}

// This does not lock: start() and job_action() call it with lock_ already held.
uint8_t ServePrinters::portOf(const std::string& id) const {
    for (const auto& [port, p] : printers_)
        if (p.known && p.status.cpu_id == id)
            return port;
    return 0;
}

HostPrinterInfo ServePrinters::info(uint8_t port) {
    std::lock_guard<std::mutex> lock(lock_);
    // operator[] adds an empty, unknown entry for a port never reported; printers() skips such
    // entries.
    return infoLocked(printers_[port], Clock::now());
}

// The branches are checked in order: a pending pause, then a pending cancel, then a job korvo is
// sending or following outside the printer's pause states, then the printer's own state. An idle
// printer shows Finishing or Cancelling for kEndShown after an end; a zero ended means no end yet.
HostPrinterInfo ServePrinters::infoLocked(const Printer& p, Clock::time_point now) const {
    HostPrinterInfo info;
    info.id = p.status.cpu_id;
    info.model = p.status.model_name;
    info.nozzle.actual = p.status.extruder_temperature;
    const State state = StatusView::state(p.status.state);
    const bool ending = p.ended != Clock::time_point{} && now - p.ended < kEndShown;
    if (p.pausePending && !p.cancelling && !p.cancelPending)
        info.state = HostPrinterState::Pausing;
    else if (p.cancelPending)
        info.state = HostPrinterState::Cancelling;
    else if (p.sending || (p.inJob && state != State::Pausing && state != State::Paused && state != State::Unpaused))
        info.state = p.cancelling ? HostPrinterState::Cancelling : HostPrinterState::Printing;
    else if (state == State::Pausing)
        info.state = p.cancelling ? HostPrinterState::Cancelling : HostPrinterState::Pausing;
    else if (state == State::Paused)
        info.state = p.cancelling ? HostPrinterState::Cancelling : HostPrinterState::Paused;
    else if (state == State::Unpaused)
        info.state = HostPrinterState::Resuming;
    else if (state == State::Idle)
        info.state = ending ? (p.endedCancelled ? HostPrinterState::Cancelling : HostPrinterState::Finishing)
                            : HostPrinterState::Idle;
    else
        info.state = HostPrinterState::Busy;
    // A printer error replaces the state only while no job is being sent or followed.
    if (p.status.error != 0 && !p.inJob && !p.sending) {
        info.state = HostPrinterState::Error;
        info.error = StatusView::errorText(p.status.error);
    }
    if (p.inJob || p.sending || ending) {
        info.job_name = p.jobName.empty() ? p.status.file : p.jobName;
        info.job_path = p.jobPath;
        if (p.inJob) {
            // status.progress is a percentage, e.g. 42 becomes 0.42; the times go from
            // milliseconds to whole seconds, so 90500 ms left shows as 90, and a negative
            // remainder shows as -1.
            info.progress = p.status.progress / 100.0;
            info.print_time = p.clock.elapsed().count() / 1000;
            const int64_t left = p.clock.remainingMs();
            info.print_time_left = left < 0 ? -1 : left / 1000;
        } else if (!p.sending) {
            // After the end, a finished print shows full progress and a cancelled one -1.
            info.progress = p.endedCancelled ? -1 : 1.0;
        }
    }
    return info;
}

std::vector<HostPrinterInfo> ServePrinters::printers() {
    std::lock_guard<std::mutex> lock(lock_);
    std::vector<HostPrinterInfo> out;
    const auto now = Clock::now();
    for (const auto& [port, p] : printers_)
        if (p.known && !p.status.cpu_id.empty())
            out.push_back(infoLocked(p, now));
    return out;
}

HostOutcome ServePrinters::start_print(const std::string& id, const std::string& file, const std::string& name) {
    return start(id, file, name, true);
}

HostOutcome ServePrinters::startNow(const std::string& id, const std::string& file, const std::string& name) {
    return start(id, file, name, false);
}

// The file is checked before the lock is taken, so reading it holds up no report.
HostOutcome ServePrinters::start(const std::string& id, const std::string& file, const std::string& name,
                                 bool handOn) {
    // The check every sender makes: the printer would take anything and "print" it.
    const KorvoJobFileCheck::Verdict verdict = KorvoJobFileCheck::CheckFile(file);
    if (verdict != KorvoJobFileCheck::LooksLikeGcode)
        return HostOutcome::refused("The file is not printable: " + KorvoJobFileCheck::Reason(verdict));
    Later later;
    std::string model;
    {
        std::lock_guard<std::mutex> lock(lock_);
        const uint8_t port = portOf(id);
        if (port == 0)
            return HostOutcome::refused("The printer is not attached");
        Printer& p = printers_[port];
        const State state = StatusView::state(p.status.state);
        // sending and inJob are set under the lock before the thread starts, so a second start for
        // the same printer sees it busy.
        if (!p.sending && !p.inJob && state == State::Idle) {
            p.sending = true;
            p.inJob = true;
            p.cancelling = false;
            p.ended = {};
            p.seenJob = false;
            p.jobName = name;
            const std::string folder = spoolRoot_ + "/" + id + "/";
            // A file inside spoolRoot_/id/ is named relative to that folder: spoolRoot "/s", id
            // "A1" and file "/s/A1/x/p.gcode" give "x/p.gcode"; any other file is named by name.
            p.jobPath = file.rfind(folder, 0) == 0 ? file.substr(folder.size()) : name;
            p.clock = PrintClock();
            senders_.emplace_back(&ServePrinters::send, this, port, file);
            return HostOutcome::done();
        }
        // The hand-on callback is copied here and called after the lock is released, and only when
        // handOn is set.
        if (handOn)
            later = later_;
        model = p.status.model_name;
    }
    if (later && later(id, model, file, name))
        return HostOutcome::queued();
    return HostOutcome::busy("The printer is busy with another job");
}

// Runs on its own thread with lock_ released during the transfer, so reports and other printers go
// on meanwhile.
void ServePrinters::send(uint8_t port, std::string file) {
    KorvoPrintPlan plan = KorvoPrintPlan::FromFile(file);
    std::string failure;
    try {
        client_.SendJobFile(port, file, nullptr, nullptr, false);
    } catch (const std::exception& e) {
        failure = e.what();
    }
    std::lock_guard<std::mutex> lock(lock_);
    auto it = printers_.find(port);
    if (it == printers_.end())
        return;
    it->second.sending = false;
    // sent starts the kStartPatience window in which idle reports still count as the job starting.
    it->second.sent = Clock::now();
    // A cancel asked for during the send is sent only when the whole file went out; it is dropped
    // either way.
    if (it->second.cancelPending && failure.empty()) {
        it->second.cancelPending = false;
        it->second.cancelling = true;
        try {
            client_.SendAbort(port);
        } catch (const std::exception&) {
            // Unplugged: the next round sees the printer gone.
        }
    }
    it->second.cancelPending = false;
    it->second.clock.setPlan(std::move(plan));
    // A failed send ends the job at once with endSeen false, so the queue sees it as stopped.
    if (!failure.empty()) {
        // The printer holds part of a job at most; it reports what it makes of it.
        it->second.inJob = false;
        it->second.endSeen = false;
        it->second.jobName.clear();
        it->second.jobPath.clear();
    }
}

HostOutcome ServePrinters::job_action(const std::string& id, HostJobAction action) {
    std::lock_guard<std::mutex> lock(lock_);
    const uint8_t port = portOf(id);
    if (port == 0)
        return HostOutcome::refused("The printer is not attached");
    Printer& p = printers_[port];
    const State state = StatusView::state(p.status.state);
    // A print that is still being sent or prepared (heating, homing) is paused once it builds, and
    // cancelled once the send is over: clients ask as soon as they see it printing.
    const bool starting = p.sending || (p.inJob && state != State::Building && state != State::Pausing &&
                                        state != State::Paused && state != State::Unpaused);
    try {
        switch (action) {
        case HostJobAction::Pause:
            if (starting) {
                p.pausePending = true;
                break;
            }
            if (state != State::Building)
                return HostOutcome::refused("There is no running print to pause");
            client_.SendPause(port);
            break;
        case HostJobAction::Resume:
            // Resuming while a pause is only pending withdraws it, with nothing sent.
            if (p.pausePending) {
                p.pausePending = false;
                break;
            }
            if (state != State::Paused)
                return HostOutcome::refused("There is no paused print to resume");
            client_.SendPause(port);  // the printer has one message for both
            break;
        case HostJobAction::Cancel:
            if (!p.inJob)
                return HostOutcome::refused("There is no print to cancel");
            p.pausePending = false;
            // During the send, the abort would land among the job's bytes, so send() issues it
            // once the transfer ends.
            if (p.sending) {
                p.cancelPending = true;
                break;
            }
            client_.SendAbort(port);
            p.cancelling = true;
            break;
        }
    } catch (const std::exception& e) {
        // Any exception from the client becomes a refusal with its message, so pending flags set
        // earlier in this call stay set.
        return HostOutcome::refused(std::string("The printer did not take the command: ") + e.what());
    }
    return HostOutcome::done();
}

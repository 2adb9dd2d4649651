// korvo queue.
#include "QueueCommand.h"

#include "CliError.h"
#include "Interrupt.h"
#include "JobCommand.h"
#include "JsonWriter.h"
#include "Output.h"
#include "StatusView.h"

#include "korvo/KorvoJobFileCheck.h"

#include "queue/OrraDataFolder.h"
#include "queue/OrraDatabase.h"
#include "queue/OrraPrintQueue.h"
#include "queue/OrraQueueGate.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

#include <chrono>

namespace {

using State = StatusView::State;

// Qt's SQL drivers are plugins, and Qt loads plugins only for an application object.
int appArgc = 1;
// QCoreApplication keeps references to argc and argv for its whole life, so both are globals
// rather than locals of the constructor. argv is a mutable char array because the constructor
// takes char**.
char appName[] = "korvo";
char* appArgv[] = {appName, nullptr};

// QString::toStdString gives UTF-8 bytes. Every text shown, or written to JSON, goes through here.
std::string text(const QString& s) {
    return s.toStdString();
}

// "bracket.gcode for 3E0021..." or "for any Vantix One".
std::string target(const OrraQueueJob& job) {
    // An empty CPU id marks a job that any printer of its model may take, so "any " plus the model
    // is shown instead.
    return job.cpuId.isEmpty() ? "any " + text(job.model) : text(job.cpuId);
}

// A port is one to three decimal digits from 1 to 255. "3" and "007" give ports 3 and 7. "0",
// "256", "" and "3E0021" give nothing, and the caller then treats the word as a CPU id. The length
// check also keeps std::stoi far from overflowing.
std::optional<uint8_t> portIn(const std::string& word) {
    if (word.empty() || word.size() > 3 || word.find_first_not_of("0123456789") != std::string::npos)
        return std::nullopt;
    const int port = std::stoi(word);
    if (port < 1 || port > 255)
        return std::nullopt;
    return static_cast<uint8_t>(port);
}

CliError noSuchJob(int64_t id) {
    return CliError(ExitCode::Usage, "no job " + std::to_string(id) + " in the queue (korvo queue list shows them)");
}

} // namespace

// An existing application object is reused; one is made only when korvo has none, and app_ owns
// it. A database that does not open is refused here, before any subcommand touches the queue.
QueueCommand::QueueCommand(PrinterSession& session, Output& output) : session_(session), output_(output) {
    if (!QCoreApplication::instance())
        app_ = std::make_unique<QCoreApplication>(appArgc, appArgv);
    OrraDataFolder::adoptName();
    database_ = std::make_unique<OrraDatabase>(OrraDatabase::defaultPath());
    // A queue kept only in memory would be gone when korvo ends: the change would be lost unseen.
    if (!database_->isOpen())
        throw CliError(ExitCode::Failure, "cannot open the print queue's database " + text(database_->path()));
}

// queue_ was given a raw pointer to the database, so it is dropped before the database it reads.
QueueCommand::~QueueCommand() {
    queue_.reset();
    database_.reset();
}

// The queue is read on first use and then kept until reload replaces it.
OrraPrintQueue& QueueCommand::queue() {
    if (!queue_)
        reload();
    return *queue_;
}

void QueueCommand::reload() {
    // Dropping the old queue discards whatever it held in memory, including changes the database
    // did not keep. The new queue holds exactly what the database holds now.
    queue_.reset();
    queue_ = std::make_unique<OrraPrintQueue>(database_.get());
}

// The jobs and the printer's plate and stop marks are copied before the reload and compared with
// what the database gives back; any difference means a write was lost. After this call queue() is
// the reloaded one. With no printer given, the marks of the empty name are compared.
void QueueCommand::confirm(const QString& printer) {
    const QList<OrraQueueJob> held = queue().jobs();
    const bool plateClear = queue().isPlateClear(printer);
    const bool stopped = queue().isStopped(printer);
    reload();
    if (queue().jobs() != held || queue().isPlateClear(printer) != plateClear || queue().isStopped(printer) != stopped)
        throw CliError(ExitCode::Failure,
                       "the print queue's database " + text(database_->path()) + " did not keep the change");
}

// The caller's session stays on its port. A copy of its options with the port changed opens a
// second session just for this status request. Example: "2" asks the printer on port 2 for its CPU
// id and model. "3E0021" is returned as it stands with an empty model, and no printer is asked.
std::pair<QString, QString> QueueCommand::printerOf(const std::string& printer) {
    if (const std::optional<uint8_t> port = portIn(printer)) {
        Options options = session_.options();
        options.port = *port;
        PrinterSession other(options);
        const PrinterSession::StatusMsg status = other.requestStatus();
        if (status.cpu_id.empty())
            throw CliError(ExitCode::PrinterError,
                           "the printer on port " + printer + " did not say its CPU id; queue it by CPU id instead");
        return {QString::fromStdString(status.cpu_id), QString::fromStdString(status.model_name)};
    }
    if (printer.empty())
        throw CliError(ExitCode::Usage, "no printer named: give its CPU id or port");
    return {QString::fromStdString(printer), QString()};
}

void QueueCommand::add(const std::vector<std::string>& files, const AddChoices& choices) {
    // Every file is checked before any is queued, so that a slip queues nothing rather than half.
    QStringList paths;
    for (const std::string& file : files) {
        const KorvoJobFileCheck::JobFile checked = KorvoJobFileCheck::InspectJobFile(file);
        const std::string cannotUse = "cannot queue \"" + file + "\": ";
        if (checked.problem != KorvoJobFileCheck::JobFile::NoProblem)
            throw CliError(ExitCode::UnreadableFile, cannotUse + KorvoJobFileCheck::ProblemText(checked));
        if (checked.verdict != KorvoJobFileCheck::LooksLikeGcode)
            throw CliError(ExitCode::UnreadableFile,
                           cannotUse + KorvoJobFileCheck::Reason(checked.verdict) + "; it does not look like G-code");
        // The database keeps names as text: a name that does not decode would come back as another file.
        const QString name = QFile::decodeName(QByteArray::fromStdString(file));
        // This is a round trip: the decoded name, encoded again, must give the very bytes the user
        // passed.
        if (QFile::encodeName(name).toStdString() != file)
            throw CliError(ExitCode::UnreadableFile, cannotUse + "its name is not text in this system's encoding");
        // The absolute path lets a runner started in another working directory find the file.
        paths.append(QFileInfo(name).absoluteFilePath());
    }
    // A given --printer fixes the CPU id, and also the model that printer reports unless --model
    // was given. --model alone leaves cpuId empty, so the job goes to any printer of that model.
    QString cpuId;
    QString model = QString::fromStdString(choices.model);
    if (!choices.printer.empty()) {
        const std::pair<QString, QString> named = printerOf(choices.printer);
        cpuId = named.first;
        if (model.isEmpty())
            model = named.second;
    } else if (model.isEmpty()) {
        // Neither a printer nor a model: the attached printer, as for korvo print.
        const PrinterSession::StatusMsg status = session_.requestStatus();
        cpuId = QString::fromStdString(status.cpu_id);
        model = QString::fromStdString(status.model_name);
        if (cpuId.isEmpty())
            throw CliError(ExitCode::PrinterError, "the printer on port " + std::to_string(session_.port()) +
                                                       " did not say its CPU id; use --model or --printer");
    }

    JsonWriter json;
    json.beginObject().key("added").beginArray();
    for (const QString& path : paths) {
        // An empty list of ids means this file was not queued. Files queued earlier in this loop
        // stay in the queue.
        const QList<qint64> ids = queue().add(path, cpuId, model, choices.copies);
        if (ids.isEmpty())
            throw CliError(ExitCode::Failure, "cannot queue \"" + text(path) + "\"");
        // Confirming after each file stops at the first lost write, so the lines printed so far
        // match what the database holds.
        confirm();
        std::string idText;
        for (qint64 id : ids) {
            json.beginObject().field("id", static_cast<int64_t>(id)).field("file", text(path)).endObject();
            idText += (idText.empty() ? "" : ", ") + std::to_string(id);
        }
        // The job is read back from the reloaded queue, so the target shown is what was stored.
        // Example: ids 12 and 13 give "(jobs 12, 13)"; id 12 alone gives "(job 12)".
        output_.line("Queued " + text(path) + " for " + target(*queue().job(ids.front())) + " (job" +
                     (ids.size() > 1 ? "s " : " ") + idText + ").");
    }
    // The JSON document is built in either mode but written only when JSON output was asked for.
    json.endArray().endObject();
    if (output_.json())
        output_.document(json);
}

void QueueCommand::list() {
    // Positions count from 1, in the order the queue gives its jobs.
    const QList<OrraQueueJob>& jobs = queue().jobs();
    if (output_.json()) {
        JsonWriter json;
        json.beginObject().key("jobs").beginArray();
        int position = 0;
        for (const OrraQueueJob& job : jobs) {
            json.beginObject()
                .field("id", static_cast<int64_t>(job.id))
                .field("position", ++position)
                .field("file", text(job.file))
                .key("printer");
            // null marks a job for any printer of its model. "on" below stays null until a printer
            // has taken the job.
            job.cpuId.isEmpty() ? json.null() : json.value(text(job.cpuId));
            json.field("model", text(job.model)).field("state", text(OrraQueueJob::stateWord(job.state))).key("on");
            job.printerCpuId.isEmpty() ? json.null() : json.value(text(job.printerCpuId));
            json.field("added", text(job.added.toString(Qt::ISODate))).endObject();
        }
        json.endArray().endObject();
        output_.document(json);
        return;
    }
    if (jobs.isEmpty()) {
        output_.line("The queue is empty.");
        return;
    }
    int position = 0;
    for (const OrraQueueJob& job : jobs) {
        std::string row = std::to_string(++position) + ". job " + std::to_string(job.id) + "  " +
                          text(OrraQueueJob::stateWord(job.state)) + "  " + text(job.file) + "  for " + target(job);
        // A waiting job's printer is not shown, even when one is recorded.
        if (!job.printerCpuId.isEmpty() && job.state != OrraQueueJob::Waiting)
            row += ", on " + text(job.printerCpuId);
        output_.line(row);
    }
}

void QueueCommand::move(int64_t id, int position) {
    // People count from 1, the front of the queue.
    if (!queue().move(id, position - 1))
        throw noSuchJob(id);
    // The position reported is read back from the reloaded queue after the move rather than taken
    // from the argument.
    confirm();
    const QList<OrraQueueJob>& jobs = queue().jobs();
    int now = 0;
    while (now < jobs.size() && jobs[now].id != id)
        ++now;
    output_.line("Job " + std::to_string(id) + " is now number " + std::to_string(now + 1) + " in the queue.");
    if (output_.json()) {
        JsonWriter json;
        json.beginObject().field("id", id).field("position", now + 1).endObject();
        output_.document(json);
    }
}

void QueueCommand::remove(int64_t id) {
    // The job is copied before it is removed, so its file name can still be shown afterwards.
    const std::optional<OrraQueueJob> job = queue().job(id);
    if (!job)
        throw noSuchJob(id);
    if (job->state == OrraQueueJob::Printing)
        throw CliError(ExitCode::PrinterError, "job " + std::to_string(id) + " is printing on " +
                                                   text(job->printerCpuId) + "; it leaves the queue when it ends");
    queue().remove(id);
    confirm();
    output_.line("Removed job " + std::to_string(id) + " (" + text(job->file) + ").");
    if (output_.json()) {
        JsonWriter json;
        json.beginObject().field("removed", id).endObject();
        output_.document(json);
    }
}

void QueueCommand::clear() {
    // The count is the difference of the two sizes, so jobs that clear leaves in place are not
    // counted as removed. The JSON reports those as "left".
    const int before = queue().jobs().size();
    queue().clear();
    confirm();
    const int removed = before - queue().jobs().size();
    output_.line("Removed " + std::to_string(removed) + (removed == 1 ? " job." : " jobs."));
    if (output_.json()) {
        JsonWriter json;
        json.beginObject().field("removed", removed).field("left", queue().jobs().size()).endObject();
        output_.document(json);
    }
}

void QueueCommand::plateClear(const std::string& printer) {
    // A port argument asks that printer for its CPU id. confirm(cpuId) then checks that the plate
    // mark was kept, as well as the jobs.
    const QString cpuId = printerOf(printer).first;
    queue().setPlateClear(cpuId);
    confirm(cpuId);
    output_.line("The build plate of " + text(cpuId) + " is clear: its next job may start.");
    if (output_.json()) {
        JsonWriter json;
        json.beginObject().field("printer", text(cpuId)).field("plate_clear", true).endObject();
        output_.document(json);
    }
}

void QueueCommand::resume(const std::string& printer) {
    const QString cpuId = printerOf(printer).first;
    // Read before resume, so the line says whether the printer's queue had been stopped at all.
    const bool was = queue().isStopped(cpuId);
    queue().resume(cpuId);
    confirm(cpuId);
    output_.line(was ? "The queue of " + text(cpuId) + " goes on."
                     : "The queue of " + text(cpuId) + " was not stopped.");
    if (output_.json()) {
        JsonWriter json;
        json.beginObject().field("printer", text(cpuId)).field("resumed", was).endObject();
        output_.document(json);
    }
}

void QueueCommand::event(const std::string& what, uint8_t port, const QString& cpuId, int64_t id, const QString& file,
                         const std::string& detail) {
    // In JSON each event is streamed as its own object. A job id of 0 or less, and an empty file,
    // become null.
    if (output_.json()) {
        JsonWriter json;
        json.beginObject().field("event", what).field("port", unsigned{port}).field("printer", text(cpuId)).key("job");
        id > 0 ? json.value(id) : json.null();
        json.key("file");
        file.isEmpty() ? json.null() : json.value(text(file));
        json.field("detail", detail).endObject();
        output_.stream(json);
        return;
    }
    std::string row = "Port " + std::to_string(port) + " (" + text(cpuId) + "): ";
    // Only the file's name is shown, not its folder. "waiting", "started" and "finished" get their
    // own wording. Any other word, such as "failed", ends with the command that resumes that
    // printer's queue.
    const std::string name = text(QFileInfo(file).fileName());
    if (what == "waiting")
        row += "next " + name + " — " + detail;
    else if (what == "started")
        row += "starting " + name + " (job " + std::to_string(id) + ")";
    else if (what == "finished")
        row += "printed " + name + " (job " + std::to_string(id) + ")";
    else
        row += name + " (job " + std::to_string(id) + ") " + what + ": " + detail + "; korvo queue resume " +
               text(cpuId) + " lets its queue go on";
    output_.line(row);
}

OrraQueueGate::Decision QueueCommand::look(uint8_t port) {
    // choose selects the port for the status request below and for the JobCommand print that
    // follows a start.
    session_.choose(port);
    const PrinterSession::StatusMsg status = session_.requestStatus();
    const QString cpuId = QString::fromStdString(status.cpu_id);
    // A printer that gives no CPU id cannot be matched to jobs or marks, so it counts as
    // disconnected.
    if (cpuId.isEmpty())
        return OrraQueueGate::Disconnected;
    const QString model = QString::fromStdString(status.model_name);
    const State state = StatusView::state(status.state);
    // seen_ is keyed by CPU id and outlives each look, so its record follows the printer rather
    // than the port.
    Seen& seen = seen_[status.cpu_id];
    // A job puts a part on the plate; filament loading and homing leave the plate as it was.
    const bool holding = StatusView::holdsJob(state);
    // Only the change from not holding a job to holding one is noted. A print begun at the printer
    // itself is therefore noted once, not on every look during it.
    if (holding && !seen.holding)
        queue().notePrintStarted(cpuId);
    seen.holding = holding;

    if (state == State::Idle) {
        queue().notePlate(cpuId, QString::fromStdString(status.build_plate));
        // A print that no runner followed to its end (one stopped by Ctrl-C, or a cable pulled): whether it
        // finished is not known, so the owner looks before the next one starts.
        if (const std::optional<OrraQueueJob> unseen = queue().printingOn(cpuId)) {
            queue().markEnded(unseen->id, false);
            event("failed", port, cpuId, unseen->id, unseen->file, "it ended while nobody followed it");
        }
    }

    OrraQueueGate::Printer facts;
    facts.connected = true;
    facts.idle = state == State::Idle;
    facts.filament = QString::fromStdString(status.filament);
    facts.buildPlate = QString::fromStdString(status.build_plate);
    facts.plateClear = queue().isPlateClear(cpuId);
    facts.stopped = queue().isStopped(cpuId);
    facts.printingQueueJob = queue().printingOn(cpuId).has_value();
    const std::optional<OrraQueueJob> next = queue().nextFor(cpuId, model);
    const auto now = PrinterSession::Clock::now();
    // since is the time in milliseconds from the last start this runner made on any printer, or -1
    // before the first. Example: with a stagger of 30 seconds the gate gets 30000, and a start 12
    // s ago gives since = 12000.
    const qint64 since =
        started_ ? std::chrono::duration_cast<std::chrono::milliseconds>(now - lastStart_).count() : -1;
    const OrraQueueGate::Decision decision =
        OrraQueueGate::decide(facts, next.has_value(), since, qint64(queue().staggerSeconds()) * 1000);
    if (decision != OrraQueueGate::Start) {
        const std::string reason = text(OrraQueueGate::text(decision));
        // A waiting line is written only when the reason changes, so a printer that waits round
        // after round is reported once. NoJob is never reported.
        if (decision != OrraQueueGate::NoJob && reason != seen.reason)
            event("waiting", port, cpuId, next->id, next->file, reason);
        seen.reason = reason;
        return decision;
    }

    const OrraQueueJob job = *next;
    queue().markPrinting(job.id, cpuId);
    queue().notePrintStarted(cpuId);
    // A start the database did not keep would leave the job waiting there, for a second start later.
    confirm(cpuId);
    // holding is set here so that the next look, seeing the print under way, does not note its
    // start a second time.
    seen.holding = true;
    seen.reason.clear();
    // lastStart_ is shared by all printers, so the stagger spaces starts across the whole runner,
    // not per printer.
    lastStart_ = now;
    started_ = true;
    event("started", port, cpuId, job.id, job.file, "");
    try {
        // The print runs to its end inside this call, so one look can last as long as the print
        // while the other printers wait. The path is encoded back to the bytes it was queued from.
        JobCommand(session_, output_).print(QFile::encodeName(job.file).toStdString(), true, false);
    } catch (const CliError& e) {
        // Korvo stops following, the printer goes on: the job stays the printer's until it is seen idle.
        if (e.code() == ExitCode::Interrupted || e.code() == ExitCode::UsbError)
            throw;
        // The queue is read again because the program or another korvo may have changed it during
        // the print. The job is then ended as not finished.
        reload();
        queue().markEnded(job.id, false);
        event("failed", port, cpuId, job.id, job.file, e.what());
        // Start is returned even for a failed print, since a job was started.
        return OrraQueueGate::Start;
    }
    // The queue is read again for the same reason as after a failure.
    reload();
    queue().markEnded(job.id, true);
    event("finished", port, cpuId, job.id, job.file, "");
    return OrraQueueGate::Start;
}

void QueueCommand::run(bool once) {
    // chosen holds the printers the session was set to. only is the --port given, and negative
    // when none was.
    const std::set<uint8_t> chosen = session_.printers();
    const int only = session_.options().port;
    for (;;) {
        output_.onInterrupt("stopped running the queue");
        if (Interrupt::requested())
            throw CliError(ExitCode::Interrupted, "stopped running the queue");
        // Printers plugged in while the queue runs take part (with --port only that one); one unplugged
        // keeps its jobs until it is back.
        std::set<uint8_t> ports = once ? chosen : session_.client().connected();
        // With --port, a runner works only while that port is connected; otherwise the round sees
        // no printers.
        if (only >= 0 && !once)
            ports = ports.count(static_cast<uint8_t>(only)) ? chosen : std::set<uint8_t>();
        bool startedAny = false;
        bool staggered = false;
        for (uint8_t port : ports) {
            // Each look reads the queue again, so it sees changes made by the program or by the
            // look before it.
            reload();
            try {
                const OrraQueueGate::Decision decision = look(port);
                startedAny = startedAny || decision == OrraQueueGate::Start;
                staggered = staggered || decision == OrraQueueGate::Staggered;
            } catch (const CliError& e) {
                // A single look that fails says so by the exit code; a runner goes on with the others.
                if (e.code() == ExitCode::Interrupted || (once && ports.size() == 1))
                    throw;
                // The error is noted and the round goes on with the next port.
                output_.note("korvo: " + std::string(e.what()));
            }
        }
        // A staggered printer needs only time, so once keeps going round until no printer started
        // a job and none waits for its slot.
        if (once && !startedAny && !staggered)
            return;
        // After a start, the next round follows at once. Otherwise the predicate never holds, so
        // the wait is a pause of up to one second.
        if (!startedAny)
            session_.client().waitForPrinters([](const std::set<uint8_t>&) { return false; },
                                              PrinterSession::Clock::now() + std::chrono::seconds(1));
    }
}

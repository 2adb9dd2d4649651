// korvo serve and the program's print queue.
#include "ServeQueue.h"

#include "CliError.h"
#include "Output.h"
#include "StatusView.h"

#include "queue/OrraDataFolder.h"
#include "queue/OrraDatabase.h"
#include "queue/OrraPrintQueue.h"
#include "queue/OrraQueueGate.h"

#include <QCoreApplication>
#include <QFile>
#include <QFileInfo>

namespace {

using State = StatusView::State;

// Qt's SQL drivers are plugins, and Qt loads plugins only for an application object.
int appArgc = 1;
// QCoreApplication keeps references to argc and argv for its lifetime, so they live in static
// storage.
char appName[] = "korvo";
char* appArgv[] = {appName, nullptr};

std::string text(const QString& s) {
    return s.toStdString();
}

} // namespace

ServeQueue::ServeQueue(ServePrinters& printers, Output& output) : printers_(printers), output_(output) {
    // The application object is made only when none exists yet and is owned here.
    if (!QCoreApplication::instance())
        app_ = std::make_unique<QCoreApplication>(appArgc, appArgv);
    OrraDataFolder::adoptName();
    database_ = std::make_unique<OrraDatabase>(OrraDatabase::defaultPath());
    // A database that did not open is fatal for korvo serve, reported with its path.
    if (!database_->isOpen())
        throw CliError(ExitCode::Failure, "cannot open the print queue's database " + text(database_->path()));
}

// The queue holds a raw pointer to the database, so it is destroyed first.
ServeQueue::~ServeQueue() {
    queue_.reset();
    database_.reset();
}

// The name is ignored; the print is only recorded, and true is always returned, so start() reports
// it as queued.
bool ServeQueue::later(const std::string& id, const std::string& model, const std::string& file, const std::string&) {
    std::lock_guard<std::mutex> lock(lock_);
    handed_.push_back({QString::fromStdString(id), QString::fromStdString(model), QFile::decodeName(file.c_str())});
    return true;
}

void ServeQueue::step(const std::map<uint8_t, KorvoJobInterface::StatusMsg>& latest) {
    std::vector<Handed> handed;
    {
        std::lock_guard<std::mutex> lock(lock_);
        // Swapping under the lock lets host threads keep handing prints on while the database work
        // runs unlocked.
        handed.swap(handed_);
    }
    // The program or korvo queue may have changed the queue since the last round.
    queue_ = std::make_unique<OrraPrintQueue>(database_.get());
    for (const Handed& h : handed) {
        // An empty id from add() means the print could not be queued; its file is left in the
        // spool.
        if (queue_->add(h.file, h.id, h.model).isEmpty())
            output_.note("korvo: cannot queue " + text(h.file) + " for " + text(h.id) + "; the file stays in the spool");
        else
            output_.line("Queued " + text(QFileInfo(h.file).fileName()) + " for printer " + text(h.id));
    }
    for (const auto& [port, status] : latest)
        if (!status.cpu_id.empty())
            look(port, status);
}

void ServeQueue::look(uint8_t port, const KorvoJobInterface::StatusMsg& status) {
    const QString cpuId = QString::fromStdString(status.cpu_id);
    const QString model = QString::fromStdString(status.model_name);
    Seen& seen = seen_[cpuId];
    const HostPrinterInfo info = printers_.info(port);
    const State state = StatusView::state(status.state);

    // The end is taken before anything can start, so the job korvo started here is closed before
    // the next one is picked.
    if (const std::optional<bool> end = printers_.takeEnd(port); end && seen.running) {
        queue_->markEnded(seen.running, *end);
        output_.line(std::string(*end ? "Finished" : "Stopped") + " queued job " + std::to_string(seen.running) +
                     " on printer " + text(cpuId));
        seen.running = 0;
    }
    // Any state besides Idle, Busy, Error and Offline counts as holding a job; the queue is told
    // on each change into it.
    const bool holding = info.state != HostPrinterState::Idle && info.state != HostPrinterState::Busy &&
                         info.state != HostPrinterState::Error && info.state != HostPrinterState::Offline;
    if (holding && !seen.holding)
        queue_->notePrintStarted(cpuId);  // a print from a slicer puts a part on the plate as well
    seen.holding = holding;
    if (info.state == HostPrinterState::Idle) {
        queue_->notePlate(cpuId, QString::fromStdString(status.build_plate));
        // A queue job no one follows any more (korvo serve restarted): whether it finished is unknown.
        if (const std::optional<OrraQueueJob> unseen = queue_->printingOn(cpuId); unseen && seen.running == 0)
            queue_->markEnded(unseen->id, false);
    }

    OrraQueueGate::Printer facts;
    facts.connected = true;
    // Both must be idle, so a printer still showing Finishing for kEndShown after an end is not
    // yet given a new job.
    facts.idle = info.state == HostPrinterState::Idle && state == State::Idle;
    facts.filament = QString::fromStdString(status.filament);
    facts.buildPlate = QString::fromStdString(status.build_plate);
    facts.plateClear = queue_->isPlateClear(cpuId);
    facts.stopped = queue_->isStopped(cpuId);
    facts.printingQueueJob = queue_->printingOn(cpuId).has_value();
    const std::optional<OrraQueueJob> next = queue_->nextFor(cpuId, model);
    const auto now = ServePrinters::Clock::now();
    // since is -1 until korvo serve has started a job; the stagger goes to milliseconds, e.g. 60 s
    // becomes 60000.
    const qint64 since =
        started_ ? std::chrono::duration_cast<std::chrono::milliseconds>(now - lastStart_).count() : -1;
    if (OrraQueueGate::decide(facts, next.has_value(), since, qint64(queue_->staggerSeconds()) * 1000) !=
        OrraQueueGate::Start)
        return;

    const OrraQueueJob job = *next;
    // The job is marked printing before the start, and ended without success if the start fails.
    queue_->markPrinting(job.id, cpuId);
    queue_->notePrintStarted(cpuId);
    lastStart_ = now;
    started_ = true;
    // startNow() does not hand a busy printer's print on, so a failed start cannot queue the job a
    // second time.
    const HostOutcome outcome =
        printers_.startNow(text(cpuId), QFile::encodeName(job.file).toStdString(), text(job.fileName()));
    if (outcome.kind != HostOutcome::Done) {
        queue_->markEnded(job.id, false);
        output_.note("korvo: queued job " + std::to_string(job.id) + " did not start on printer " + text(cpuId) +
                     ": " + outcome.reason);
        return;
    }
    // running ties the next end from takeEnd() to this job's id.
    seen.running = job.id;
    seen.holding = true;
    output_.line("Started queued job " + std::to_string(job.id) + " (" + text(job.fileName()) + ") on printer " +
                 text(cpuId));
}

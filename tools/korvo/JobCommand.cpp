// korvo print, pause and abort.
#include "JobCommand.h"

#include "CliError.h"
#include "Interrupt.h"
#include "JsonWriter.h"
#include "Output.h"
#include "PrinterSession.h"
#include "ProgressBar.h"
#include "QueuedJobHint.h"
#include "SleepLock.h"
#include "StatusFollower.h"
#include "StatusView.h"

#include "korvo/KorvoPrintPlan.h"

#include <algorithm>
#include <future>
#include <memory>
#include <optional>

namespace {

using StatusMsg = KorvoJobInterface::StatusMsg;
using State = StatusView::State;

struct Upload {
    ProgressBar* bar;
    Output* output;
    int streamed; // whole percent last streamed
};

void onUploadProgress(double percent, std::string, void* user) {
    Upload& upload = *static_cast<Upload*>(user);
    upload.bar->update(percent);
    const int whole = static_cast<int>(percent);
    if (upload.output->json() && whole != upload.streamed) {
        upload.streamed = whole;
        JsonWriter json;
        json.beginObject().field("phase", "upload").field("progress", whole).endObject();
        upload.output->stream(json);
    }
    // The library offers no cancel; an exception out of its call-back ends the upload between two
    // blocks, and it closes its file on the way out.
    if (Interrupt::requested())
        throw CliError(ExitCode::Interrupted, "upload interrupted");
}

double seconds(std::chrono::milliseconds duration) {
    return static_cast<double>(duration.count()) / 1000.0;
}

bool partOfAJob(State state) {
    return StatusView::holdsJob(state) || StatusView::isHoming(state);
}

std::string onPort(uint8_t port) {
    return "the printer on port " + std::to_string(port);
}

} // namespace

JobCommand::JobCommand(PrinterSession& session, Output& output) : session_(session), output_(output) {}

void JobCommand::print(const std::string& path, bool follow, bool force) {
    // The checks every sender makes, so that a wrong path fails with a clear message instead of half-way
    // through.
    const KorvoJobFileCheck::JobFile file = KorvoJobFileCheck::InspectJobFile(path);
    const std::string cannotUse = "cannot use job file \"" + path + "\": ";
    if (file.problem != KorvoJobFileCheck::JobFile::NoProblem)
        throw CliError(ExitCode::UnreadableFile, cannotUse + KorvoJobFileCheck::ProblemText(file));
    const KorvoJobFileCheck::Verdict verdict = file.verdict;
    if (verdict == KorvoJobFileCheck::Empty || verdict == KorvoJobFileCheck::Unreadable)
        throw CliError(ExitCode::UnreadableFile, cannotUse + KorvoJobFileCheck::Reason(verdict));
    const uint64_t bytes = file.size;
    // The printer would take anything and "print" it.
    if (!force && verdict != KorvoJobFileCheck::LooksLikeGcode)
        throw CliError(ExitCode::UnreadableFile, "cannot use job file \"" + path +
                                                     "\": " + KorvoJobFileCheck::Reason(verdict) +
                                                     "; it does not look like G-code (--force sends it anyway)");
    const uint8_t port = session_.port();

    // A busy printer refuses a job only after swallowing all of it; a queued job that has not started
    // yet is replaced, which is how a wrong file is taken back.
    const StatusMsg before = session_.requestStatus();
    const State state = StatusView::state(before.state);
    if (state != State::Idle && state != State::JobQueued && state != State::Unknown)
        throw CliError(ExitCode::PrinterError, onPort(port) + " is busy (" + StatusView::stateWords(before.state) +
                                                   "); it takes a job only when it is idle");

    // A suspend would cut the upload, and while korvo follows the print, its report.
    const SleepLock awake((follow ? "Printing " : "Sending ") + path + (follow ? " on " : " to ") + onPort(port),
                          output_);
    output_.note("Uploading " + path + " (" + std::to_string(bytes) + " bytes) to " + onPort(port));
    const std::string interrupted = "upload interrupted; " + onPort(port) + " holds part of the job";
    output_.onInterrupt(interrupted);
    // The file's timing is read while it uploads, for the time left of the print that follows.
    std::future<KorvoPrintPlan> plan;
    if (follow)
        plan = std::async(std::launch::async, [path] { return KorvoPrintPlan::FromFile(path); });
    {
        ProgressBar bar(output_.progressStream(), output_.progressRedraws(), "Uploading");
        Upload upload{&bar, &output_, -1};
        try {
            session_.onJobChannel([&] { session_.client().SendJobFile(port, path, onUploadProgress, &upload, false); });
        } catch (const CliError& e) {
            if (e.code() != ExitCode::Interrupted)
                throw;
            bar.finish();
            throw CliError(ExitCode::Interrupted, interrupted);
        }
    }
    if (!follow) {
        output_.onInterrupt("interrupted");
        printResult(path, bytes, nullptr, nullptr);
        return;
    }
    output_.onInterrupt("stopped following; the job goes on on " + onPort(port));
    PrintClock clock;
    clock.setPlan(plan.get());
    const StatusMsg last = followPrint(before, clock);
    printResult(path, bytes, &last, &clock);
}

StatusMsg JobCommand::followPrint(const StatusMsg& before, PrintClock& clock) {
    using Clock = PrinterSession::Clock;
    const uint8_t port = session_.port();
    const auto uploaded = Clock::now();
    const auto patience = session_.options().answerTimeout();

    std::unique_ptr<ProgressBar> bar;
    // States that read the same to people (the steps of calibrating) are one step on the screen.
    std::string shownWords;
    bool tookJob = false;
    bool built = false;
    int builtPercent = 0;
    QueuedJobHint buttonHint;
    StatusMsg last;
    std::optional<StatusMsg> streamed;
    try {
        StatusFollower(session_).follow([&](const StatusMsg& status) {
            const auto now = Clock::now();
            last = status;
            const State state = StatusView::state(status.state);
            // An error that was there before the upload is old news; a new one is about this job (the
            // printer refusing it, a broken checksum, a stalled upload).
            if (status.error != 0 && status.error != before.error) {
                bar.reset();
                throw CliError(ExitCode::PrinterError, onPort(port) + " reported error " +
                                                           std::to_string(status.error) + " (" +
                                                           StatusView::errorText(status.error) + ")");
            }
            tookJob = tookJob || partOfAJob(state);
            // Until the printer has taken the job, what it reports is older than the upload.
            if (!tookJob)
                return waitingForTheJob(uploaded, patience);
            clock.onReport(status, now);
            if (StatusView::stateWords(status.state) != shownWords) {
                shownWords = StatusView::stateWords(status.state);
                bar.reset();
                output_.note("State: " + StatusView::stateWords(status.state));
                if (state == State::OutOfFilament)
                    output_.note("The printer is out of filament: korvo load, then korvo pause, to go on.");
                if (state == State::Paused)
                    output_.note("The print is paused: korvo pause resumes it.");
                if (state == State::Building)
                    bar =
                        std::make_unique<ProgressBar>(output_.progressStream(), output_.progressRedraws(), "Printing");
            }
            if (buttonHint.due(state, now))
                output_.note(QueuedJobHint::kText);
            if (bar)
                bar->update(status.progress,
                            StatusView::temperature(status.extruder_temperature) + "  " + clock.describe());
            if (!streamed || streamed->state != status.state || streamed->progress != status.progress ||
                StatusView::temperature(streamed->extruder_temperature) !=
                    StatusView::temperature(status.extruder_temperature)) {
                streamed = status;
                streamProgress(status, clock);
            }
            if (state == State::Building) {
                built = true;
                builtPercent = status.progress;
            }

            if (state != State::Idle)
                return false;
            bar.reset();
            // The printer reports 100 % before it goes idle; idle from anything less is an abort.
            if (built && builtPercent >= 100)
                return true;
            if (built)
                throw CliError(ExitCode::PrinterError, "the print on " + onPort(port) + " was aborted at " +
                                                           std::to_string(builtPercent) + "%");
            throw CliError(ExitCode::PrinterError, onPort(port) + " dropped the job before building it");
        });
    } catch (const CliError& e) {
        if (e.code() != ExitCode::Interrupted)
            throw;
        bar.reset();
        throw CliError(ExitCode::Interrupted, "stopped following; the job goes on on " + onPort(port));
    }
    return last;
}

bool JobCommand::waitingForTheJob(PrinterSession::Clock::time_point uploaded, std::chrono::milliseconds patience) {
    // Still the report from before the upload, or the printer ignored the job.
    if (PrinterSession::Clock::now() - uploaded > patience)
        throw CliError(ExitCode::PrinterError, onPort(session_.port()) + " did not take the job");
    return false;
}

void JobCommand::streamProgress(const StatusMsg& status, const PrintClock& clock) {
    if (!output_.json())
        return;
    JsonWriter json;
    json.beginObject()
        .field("phase", "print")
        .field("state", StatusView::stateWords(status.state))
        .field("state_raw", status.state)
        .field("progress", status.progress)
        .field("temperature", status.extruder_temperature)
        .field("elapsed", seconds(clock.elapsed()))
        .key("time_left");
    const int64_t left = clock.remainingMs();
    if (left < 0)
        json.null();
    else
        json.value(static_cast<double>(left) / 1000.0);
    json.field("error", status.error).endObject();
    output_.stream(json);
}

void JobCommand::printResult(const std::string& path, uint64_t bytes, const StatusMsg* last, const PrintClock* clock) {
    const uint8_t port = session_.port();
    const auto total = clock ? clock->elapsed() : std::chrono::milliseconds(0);
    if (output_.json()) {
        JsonWriter json;
        json.beginObject()
            .field("phase", "result")
            .field("port", unsigned{port})
            .field("file", path)
            .field("bytes", static_cast<int64_t>(bytes))
            .field("uploaded", true)
            .field("followed", last != nullptr);
        if (last) {
            json.field("total_time", seconds(total));
            json.key("status").beginObject();
            StatusView::writeFields(json, *last);
            json.endObject();
        }
        json.endObject();
        output_.document(json);
    } else if (last) {
        output_.line("Printed " + path + " on " + onPort(port) + " in " + PrintClock::format(total) + ".");
    } else {
        output_.line("Uploaded " + path + " (" + std::to_string(bytes) + " bytes) to " + onPort(port) + ".");
    }
}

void JobCommand::pause() {
    const uint8_t port = session_.port();
    const StatusMsg before = session_.requestStatus();
    const State state = StatusView::state(before.state);
    // The printer has one message for both directions: it pauses a build and resumes a paused one.
    State goal;
    if (state == State::Building || state == State::Pausing)
        goal = State::Paused;
    else if (state == State::Paused || state == State::Unpaused)
        goal = State::Building;
    else
        throw CliError(ExitCode::PrinterError, onPort(port) + " is not printing (" +
                                                   StatusView::stateWords(before.state) + "); nothing to pause");
    if (state != State::Pausing && state != State::Unpaused)
        session_.onJobChannel([&] { session_.client().SendPause(port); });
    output_.note(goal == State::Paused ? "Pausing..." : "Resuming...");
    const StatusMsg last = waitFor(goal, {State::Pausing, State::Paused, State::Unpaused, State::Building});
    finishControl(goal == State::Paused ? "paused" : "resumed", last);
}

void JobCommand::abort() {
    const uint8_t port = session_.port();
    const StatusMsg before = session_.requestStatus();
    const State state = StatusView::state(before.state);
    // While it takes an upload, the printer reads everything on the job channel as the job's bytes.
    if (state == State::FileRx)
        throw CliError(ExitCode::PrinterError, onPort(port) + " is still receiving a job; abort it once it is queued");
    if (!partOfAJob(state))
        throw CliError(ExitCode::PrinterError,
                       onPort(port) + " has no job (" + StatusView::stateWords(before.state) + "); nothing to abort");
    session_.onJobChannel([&] { session_.client().SendAbort(port); });
    finishControl("aborted", waitFor(State::Idle, {}));
}

StatusMsg JobCommand::waitFor(State goal, const std::vector<State>& onTheWay) {
    const uint8_t port = session_.port();
    StatusMsg last;
    StatusFollower(session_).follow([&](const StatusMsg& status) {
        last = status;
        const State state = StatusView::state(status.state);
        if (state == goal)
            return true;
        // Anything else than the way there (a job ending, an abort from elsewhere) answers for itself.
        if (!onTheWay.empty() && std::find(onTheWay.begin(), onTheWay.end(), state) == onTheWay.end())
            throw CliError(ExitCode::PrinterError,
                           onPort(port) + " went to " + StatusView::stateWords(status.state) + " instead");
        return false;
    });
    return last;
}

void JobCommand::finishControl(const std::string& what, const StatusMsg& last) {
    const uint8_t port = session_.port();
    if (output_.json()) {
        JsonWriter json;
        json.beginObject().field("port", unsigned{port}).field("done", what);
        json.key("status").beginObject();
        StatusView::writeFields(json, last);
        json.endObject().endObject();
        output_.document(json);
    } else {
        output_.line("Print on port " + std::to_string(port) + " " + what + ".");
    }
}

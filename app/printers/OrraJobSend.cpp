// One job-file upload: turns the library's progress events into signals on the GUI thread.
#include "printers/OrraJobSend.h"

#include "printers/OrraDevice.h"
#include "printers/OrraJobProgressEvent.h"
#include "printers/OrraJobSendPrivate.h"

#include <QThreadPool>
#include <QtConcurrent/QtConcurrentRun>

OrraJobSend::OrraJobSend(OrraDevice* device) : QObject(device), d(std::make_shared<OrraJobSendPrivate>(this)) {}

// Detaches the record first, so the upload task, which still holds it, drops progress instead of
// posting to a deleted sender.
OrraJobSend::~OrraJobSend() { d->release(); }

qint64 OrraJobSend::progress() const { return d->progress; }
bool OrraJobSend::isDone() const { return d->done; }
bool OrraJobSend::hasFailed() const { return d->failed; }
bool OrraJobSend::wasCancelled() const {
    return d->cancelled;
}
bool OrraJobSend::fileChanged() const {
    return d->changed;
}

void OrraJobSend::cancel() {
    // Only a flag: the upload stops at its next progress call-back below 100, and failed() arrives
    // later through reportFailure.
    d->cancelRequested = true;
}

void OrraJobSend::queueUpload(QThreadPool* pool, KorvoClient* client, uint8_t port, const QString& path) {
    // The task holds its own copy, which keeps the record alive after the sender is gone.
    std::shared_ptr<OrraJobSendPrivate> record = d;
    QtConcurrent::run(pool, [record, client, port, path] { record->upload(client, port, path); });
}

void OrraJobSend::reportFailure(const QString& message, bool cancelled, bool changed) {
    // The first ending wins: a failure after done(), or a second failure, is dropped.
    if (d->done || d->failed)
        return;
    d->failed = true;
    d->cancelled = cancelled;
    d->changed = changed;
    emit failed(message);
}

bool OrraJobSend::event(QEvent* event) {
    if (event->type() != OrraJobProgressEvent::eventType())
        return QObject::event(event);
    const int progress = static_cast<OrraJobProgressEvent*>(event)->progress();
    d->progress = progress;
    emit progressChanged(progress);
    // done() is emitted once, even if 100 is reported again.
    if (progress == 100 && !d->done) {
        d->done = true;
        emit done();
    }
    return true;
}

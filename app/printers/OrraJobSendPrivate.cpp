// The upload task of a job sender and the hand-over of its progress to the GUI thread.
#include "printers/OrraJobSendPrivate.h"

#include "printers/OrraJobProgressEvent.h"
#include "printers/OrraJobSend.h"

#include <korvo/KorvoClient.h>

#include <QCoreApplication>
#include <QFile>
#include <QMetaObject>

#include <sys/stat.h>

#include <exception>

namespace {
// Size and time of last change; a file a writer is still at changes one of them.
struct FileStamp {
    bool known = false;
    off_t size = 0;
    struct timespec modified {};
    bool operator!=(const FileStamp& other) const {
        return known != other.known || size != other.size || modified.tv_sec != other.modified.tv_sec ||
               modified.tv_nsec != other.modified.tv_nsec;
    }
};

FileStamp stampOf(const std::string& path) {
    FileStamp stamp;
    struct stat info {};
    if (::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode)) {
        stamp.known = true;
        stamp.size = info.st_size;
        stamp.modified = info.st_mtim;
    }
    return stamp;
}

// Thrown out of the library's progress call-back, which ends the upload between two blocks; the library
// takes its writes still in flight back on the way out.
struct UploadCancelled {};
} // namespace

OrraJobSendPrivate::OrraJobSendPrivate(OrraJobSend* owner) : owner(owner) {}

void OrraJobSendPrivate::upload(KorvoClient* client, uint8_t port, const QString& path) {
    // The library ends a failed upload by throwing; caught here, the failure reaches the caller instead
    // of leaving its progress display waiting for a 100 that never comes.
    const std::string file = QFile::encodeName(path).toStdString();
    const FileStamp before = stampOf(file);
    try {
        client->SendJobFile(port, file, &OrraJobSendPrivate::progressCallback, this, false);
    } catch (const UploadCancelled&) {
        postFailure(QStringLiteral("Upload cancelled"), true);
    } catch (const std::exception& e) {
        const bool changed = before.known && stampOf(file) != before;
        postFailure(QString::fromLocal8Bit(e.what()), false, changed);
    } catch (...) {
        postFailure(QStringLiteral("Unknown Korvo Error"));
    }
}

void OrraJobSendPrivate::progressCallback(double progress, std::string, void* user) {
    auto* record = static_cast<OrraJobSendPrivate*>(user);
    // Not after the last block: an upload that is through is the printer's job, not a cancelled one.
    if (record->cancelRequested && progress < 100.0)
        throw UploadCancelled();
    record->post(new OrraJobProgressEvent(static_cast<int>(progress)));
}

void OrraJobSendPrivate::post(QEvent* event) {
    std::lock_guard<std::mutex> lock(ownerLock);
    if (owner)
        QCoreApplication::postEvent(owner, event);
    else
        delete event;
}

void OrraJobSendPrivate::postFailure(const QString& message, bool cancelled, bool changed) {
    std::lock_guard<std::mutex> lock(ownerLock);
    if (!owner)
        return;
    OrraJobSend* target = owner;
    // Queued behind the progress events already posted, so listeners see them first.
    QMetaObject::invokeMethod(
        target, [target, message, cancelled, changed] { target->reportFailure(message, cancelled, changed); },
        Qt::QueuedConnection);
}

void OrraJobSendPrivate::release() {
    std::lock_guard<std::mutex> lock(ownerLock);
    owner = nullptr;
}

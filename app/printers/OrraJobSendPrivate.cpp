// The upload task of a job sender and the hand-over of its progress to the GUI thread.
#include "printers/OrraJobSendPrivate.h"

#include "printers/OrraJobProgressEvent.h"
#include "printers/OrraJobSend.h"

#include <korvo/KorvoClient.h>

#include <QCoreApplication>
#include <QMetaObject>

#include <exception>

OrraJobSendPrivate::OrraJobSendPrivate(OrraJobSend* owner) : owner(owner) {}

void OrraJobSendPrivate::upload(KorvoClient* client, uint8_t port, const QString& path) {
    // The library ends a failed upload by throwing; caught here, the failure reaches the caller instead
    // of leaving its progress display waiting for a 100 that never comes.
    try {
        client->SendJobFile(port, path.toStdString(), &OrraJobSendPrivate::progressCallback, this, false);
    } catch (const std::exception& e) {
        postFailure(QString::fromLocal8Bit(e.what()));
    } catch (...) {
        postFailure(QStringLiteral("Unknown Korvo Error"));
    }
}

void OrraJobSendPrivate::progressCallback(double progress, std::string, void* user) {
    static_cast<OrraJobSendPrivate*>(user)->post(new OrraJobProgressEvent(static_cast<int>(progress)));
}

void OrraJobSendPrivate::post(QEvent* event) {
    std::lock_guard<std::mutex> lock(ownerLock);
    if (owner)
        QCoreApplication::postEvent(owner, event);
    else
        delete event;
}

void OrraJobSendPrivate::postFailure(const QString& message) {
    std::lock_guard<std::mutex> lock(ownerLock);
    if (!owner)
        return;
    OrraJobSend* target = owner;
    // Queued behind the progress events already posted, so listeners see them first.
    QMetaObject::invokeMethod(
        target, [target, message] { target->reportFailure(message); }, Qt::QueuedConnection);
}

void OrraJobSendPrivate::release() {
    std::lock_guard<std::mutex> lock(ownerLock);
    owner = nullptr;
}

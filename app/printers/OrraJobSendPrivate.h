// The job sender's private record, shared with the upload task that posts into it.
#pragma once

#include <QString>

#include <atomic>
#include <cstdint>
#include <mutex>
#include <string>

class KorvoClient;
class OrraJobSend;
class QEvent;

// Shared so that progress posted from the pool thread can never reach a sender that is already gone.
struct OrraJobSendPrivate {
    explicit OrraJobSendPrivate(OrraJobSend* owner);

    // Job pool thread.
    void upload(KorvoClient* client, uint8_t port, const QString& path);
    // Whatever thread the library reports progress on; user is the record.
    static void progressCallback(double progress, std::string text, void* user);
    // Hands the event to the owner, or drops it once the owner is gone.
    void post(QEvent* event);
    void postFailure(const QString& message, bool cancelled = false, bool changed = false);
    // The owner's destructor: nothing is posted to it afterwards.
    void release();

    std::mutex ownerLock;
    OrraJobSend* owner;
    // Set on the GUI thread, read between blocks on the pool thread.
    std::atomic<bool> cancelRequested{false};
    // GUI thread only.
    qint64 progress = 0;
    bool done = false;
    bool failed = false;
    bool cancelled = false;
    bool changed = false;
};

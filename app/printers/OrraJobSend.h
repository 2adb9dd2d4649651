// One job-file upload to a printer: progress, then done() once, or failed() with the reason.
#pragma once

#include <QObject>
#include <QString>

#include <cstdint>
#include <memory>

class KorvoClient;
class OrraDevice;
class QThreadPool;
struct OrraJobSendPrivate;

class OrraJobSend : public QObject {
    Q_OBJECT
public:
    // Made by OrraDevice::sendJob, as the device's child.
    explicit OrraJobSend(OrraDevice* device);
    ~OrraJobSend() override;

    qint64 progress() const;
    bool isDone() const;
    bool hasFailed() const;
    // Stops the upload between two blocks: failed() follows, and wasCancelled() tells it apart. Once the
    // job's header is out the printer holds part of a job, and drops it by itself when no more comes.
    void cancel();
    bool wasCancelled() const;
    // The upload failed because the file changed while it was read (a slicer still writing it).
    bool fileChanged() const;

signals:
    void progressChanged(int progress);
    void done();
    // The upload stopped early (file unreadable, printer gone); no done() follows. The message is the
    // library's text.
    void failed(QString message);

protected:
    bool event(QEvent* event) override;

private:
    friend class OrraDevice;
    friend struct OrraJobSendPrivate;

    void queueUpload(QThreadPool* pool, KorvoClient* client, uint8_t port, const QString& path);
    void reportFailure(const QString& message, bool cancelled, bool changed);

    // Shared with the upload task, which may still be posting when the sender is deleted.
    std::shared_ptr<OrraJobSendPrivate> d;
};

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
    void reportFailure(const QString& message);

    // Shared with the upload task, which may still be posting when the sender is deleted.
    std::shared_ptr<OrraJobSendPrivate> d;
};

// One print from the owner's request to the printer holding the job: check, ask, send, report.
#pragma once

#include <korvo/KorvoJobFileCheck.h>

#include <QObject>
#include <QPointer>
#include <QSharedPointer>
#include <QString>
#include <QTimer>

#include <memory>

class OrraDevice;
class OrraJobMetadata;
class OrraJobSend;
class OrraPrintAsker;
class OrraPrintWatch;

// Every way to start a print (Print File, a drop, Print Again, the test print) goes through here, so the
// rules hold for all of them:
// - the printer is the one given at the start, fixed when the owner asked, never looked up later;
// - the file is checked off the GUI thread (a FIFO or a slow disk never holds the window) with the same
//   checks korvo makes; what cannot be sent is refused, what does not look like G-code is asked about;
// - the printer is asked for a fresh status first and a busy one gets a clear refusal, with nothing
//   sent and nothing of the new job applied to the one it runs;
// - the end-of-print watch learns of the job only when it is sent, and the upload can be cancelled.
class OrraPrintFlow : public QObject {
    Q_OBJECT
public:
    enum Outcome {
        Sent,      // the printer holds the whole job
        Declined,  // the owner said No to a question
        Refused,   // nothing was sent: the file or the printer would not do
        Failed,    // the upload broke off, or the file changed while it was sent
        Cancelled, // the owner cancelled the upload
    };
    Q_ENUM(Outcome)

    // How long a printer has to answer the status request before it counts as not answering.
    static constexpr int kStatusAnswerMs = 5000;

    // The asker must outlive the flow; the watch may be null.
    OrraPrintFlow(QSharedPointer<OrraDevice> device, OrraPrintWatch* watch, OrraPrintAsker* asker,
                  QObject* parent = nullptr);
    ~OrraPrintFlow() override;

    // What the owner is told when the upload fails; %1 is the reason. The window's own text by default.
    void setFailureText(const QString& text);
    // Runs the flow for the file once; finished() follows exactly once.
    void start(const QString& path);
    // Stops the upload under way; the printer drops the part it got by its own rule.
    void cancelUpload();

    QSharedPointer<OrraDevice> device() const;
    QString path() const;
    // What the slicer wrote in the file, read with the check; null until then and for a file that cannot
    // be sent. The device keeps it with the job once the upload starts.
    std::shared_ptr<const OrraJobMetadata> metadata() const;
    bool isUploading() const;

signals:
    // The upload begins: time to show its progress.
    void uploadStarted();
    void progressChanged(int percent);
    void finished(OrraPrintFlow::Outcome outcome);

private:
    struct FileCheck;
    void fileChecked(const KorvoJobFileCheck::JobFile& file);
    void askForStatus();
    void statusAnswered();
    void send();
    void uploadFailed(const QString& message);
    void finish(Outcome outcome, const QString& tell = QString());
    void noteCancelOnceHeld();

    QSharedPointer<OrraDevice> m_device;
    QPointer<OrraPrintWatch> m_watch;
    OrraPrintAsker* m_asker;
    QString m_path;
    std::shared_ptr<const OrraJobMetadata> m_metadata;
    QString m_failureText;
    QTimer m_statusTimeout;
    QMetaObject::Connection m_statusAnswer;
    QPointer<OrraJobSend> m_sender;
    bool m_headerOut = false;
    bool m_finished = false;
};

// Sends a support report (the user's address, the report text and chosen files) to the support desk.
#pragma once

#include <QByteArray>
#include <QFuture>
#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class OrraDeployment;

// What the report dialog calls: check the address with OrraEmailAddress, build the text with
// reportText(), pick the files with attachmentFiles() when the user agreed, and send(). The dialog
// empties the dumps directory with removeDumps() when it closes.
class OrraBugReporter : public QObject {
    Q_OBJECT
public:
    // A request that makes no progress for this long fails the report.
    static constexpr int DefaultTransferTimeout = 30000;

    // supportUrl is the desk's base URL (https only); user and password its Basic credentials;
    // mailbox the address reports are sent to.
    OrraBugReporter(const QUrl& supportUrl, const QString& user, const QString& password, const QString& mailbox,
                    QObject* parent = nullptr);
    // The desk, credentials and mailbox of the deployment.
    explicit OrraBugReporter(const OrraDeployment& deployment, QObject* parent = nullptr);
    // Reports still being sent end with false.
    ~OrraBugReporter() override;

    // Opens a case from eMail with reportText as its body, then uploads files one by one in list order.
    // The future finishes with true when the case and every file were accepted, false at the first
    // failure (later files are not sent). Never blocks; the future always finishes: every request is
    // bounded by the transfer time-out. Several reports may run at once, each a new case.
    QFuture<bool> send(const QString& eMail, const QString& reportText, const QStringList& files);

    int transferTimeout() const;
    // Milliseconds without progress before a request is given up; 0 waits for ever. Applies to later sends.
    void setTransferTimeout(int msec);

    // The case body as sent, in Qt's indented JSON form.
    QByteArray caseBody(const QString& eMail, const QString& reportText) const;

    // The description exactly as typed, followed by a separator line and the application version,
    // operating system and CPU architecture.
    static QString reportText(const QString& description);
    // <application data location>/dumps, where crash dumps and dumps written on request land.
    static QString dumpDirectory();
    // The regular files (no symbolic links) of the dumps directory, then those of the log directory.
    static QStringList attachmentFiles();
    // Deletes every regular file of the dumps directory.
    static void removeDumps();

private:
    QUrl m_supportUrl;
    QByteArray m_authorization;
    QString m_mailbox;
    int m_transferTimeout = DefaultTransferTimeout;
};

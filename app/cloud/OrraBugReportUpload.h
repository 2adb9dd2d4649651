// One sending of a support report: the case, then its attachments one by one, on a network manager of its own.
#pragma once

#include "cloud/OrraSupportAttachment.h"

#include <QByteArray>
#include <QFuture>
#include <QFutureInterface>
#include <QFutureWatcher>
#include <QObject>
#include <QPointer>
#include <QStringList>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;

// Deletes itself, and its network manager with it, once it has reported. Destroyed early (its parent
// goes) it reports false, so that a watcher of the future is never left waiting.
class OrraBugReportUpload : public QObject {
    Q_OBJECT
public:
    // baseUrl is the desk's base URL (paths are appended to it as they are); authorization is the
    // whole header value; transferTimeout the milliseconds without progress before a request is given up.
    OrraBugReportUpload(const QUrl& baseUrl, const QByteArray& authorization, int transferTimeout,
                        QObject* parent = nullptr);
    ~OrraBugReportUpload() override;

    // Call once. The future finishes with true when the case and every file were accepted.
    QFuture<bool> start(const QByteArray& caseBody, const QStringList& files);

private:
    QNetworkReply* post(const QUrl& url, const QByteArray& body);
    // True for a finished 2xx answer; otherwise logs why and returns false.
    bool accepted(QNetworkReply* reply, const QString& what);
    void onCaseAnswer(QNetworkReply* reply);
    void prepareNext();
    void onPrepared();
    void onAttachmentAnswer(QNetworkReply* reply);
    // The attachments path from the case answer, resolved on the desk's own origin; invalid when the
    // answer names none or points elsewhere (the files and the credentials stay with this desk).
    QUrl attachmentsUrl(const QByteArray& answer) const;
    void finish(bool ok);

    QUrl m_baseUrl;
    QByteArray m_authorization;
    int m_transferTimeout;
    QNetworkAccessManager* m_manager;
    QFutureInterface<bool> m_result;
    QStringList m_files;
    int m_next = 0;
    QUrl m_attachments;
    QString m_current;
    QFutureWatcher<OrraSupportAttachment> m_prepared;
    QPointer<QNetworkReply> m_reply;
    bool m_finished = false;
};

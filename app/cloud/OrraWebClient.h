// Client of the store's REST web service: account, printers and update queries, all asynchronous.
#pragma once

#include "cloud/OrraUpdateInfo.h"
#include "cloud/OrraWebError.h"

#include <QObject>
#include <QString>
#include <QStringList>
#include <QUrl>

class QNetworkAccessManager;
class QNetworkReply;
class OrraWebClientPrivate;

// Every slot sends one request at once and the matching signal delivers the outcome; nothing is
// queued, retried or thrown. Lives on the GUI thread, like the network access manager it shares.
class OrraWebClient : public QObject {
    Q_OBJECT
public:
    // A request that makes no progress for this long ends as "store unreachable" (a download: TimeoutError).
    static constexpr int DefaultTransferTimeout = 30000;

    OrraWebClient(const QUrl& baseUrl, const QString& clientId, const QString& clientSecret,
                  const QByteArray& identifierKey, QNetworkAccessManager* networkAccessManager,
                  QObject* parent = nullptr);
    ~OrraWebClient() override;

    QString accessToken() const;
    QString refreshToken() const;
    QNetworkAccessManager* networkAccessManager() const;

    // Milliseconds without progress after which a transfer is given up; 0 waits for ever. Applies
    // to requests sent afterwards.
    int transferTimeout() const;
    void setTransferTimeout(int msec);

    // Fetches info.url with a plain GET. Never null: the caller owns the reply and deletes it. A URL
    // that is not https is not fetched; its reply ends with ProtocolUnknownError, like any failed
    // download (errorOccurred, then finished), so callers need no second error path. A stalled
    // transfer ends with TimeoutError; abort() ends it with OperationCanceledError.
    QNetworkReply* download(const OrraUpdateInfo& info);

signals:
    void registered(OrraWebError error);
    void logInCompleted(OrraWebError error);
    void tokensChanged(QString accessToken, QString refreshToken);
    void profileReceived(OrraWebError error, QString displayName);
    // The info names the printer it was asked for (OrraUpdateInfo::cpuId), so that an answer that comes
    // after the owner turned to another printer is never taken for that one's.
    void firmwareUpdateInfo(OrraUpdateInfo fu);
    void applicationUpdateInfo(OrraUpdateInfo fu);
    // cpuId: the printer the request was for.
    void printerRegistered(OrraWebError error, QString cpuId);
    void printerUnlinked(OrraWebError error, QString cpuId);
    void userPrinters(OrraWebError error, QStringList printerCpuIds);
    void passwordResetAsked(OrraWebError error);

public slots:
    void registerUser(QString username, QString eMail, QString password);
    void logIn(QString eMail, QString password);
    void setTokens(QString accessToken, QString refreshToken);
    void requestProfile();
    void setUserAgent(QString agent);
    void queryFirmwareUpdates(QString curVersion, QString cpuId);
    void queryApplicationUpdates(QString curVersion);
    void registerPrinter(QString name, QString model, QString cpuId, QString fwName, QString fwVersion,
                         uint protoVersion);
    void unlinkPrinter(QString cpuId);
    void queryUserPrinters();
    void askPasswordReset(QString mail);

private:
    friend class OrraWebClientPrivate;
    OrraWebClientPrivate* d;
};

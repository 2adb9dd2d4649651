// The reply handed out for a download: a network reply that can also fail before it is sent.
#pragma once

#include <QNetworkReply>
#include <QPointer>

class OrraTransferTimer;

// Callers of the download treat every outcome alike: bytes through readyRead/read, progress through
// downloadProgress, and one errorOccurred followed by finished on any failure, including a URL the
// client refused to fetch (ProtocolUnknownError) and a transfer that stalled (TimeoutError). A
// plain network reply cannot carry either: Qt reports its own time-out as a cancel, and a refused
// URL would otherwise mean a null pointer every caller has to remember.
class OrraDownloadReply : public QNetworkReply {
    Q_OBJECT
public:
    // Relays inner, which stays a child of its network access manager; the relay takes over the
    // duty to delete it. A transfer without progress for timeoutMsec (0: never) ends with TimeoutError.
    OrraDownloadReply(QNetworkReply* inner, int timeoutMsec, QObject* parent = nullptr);
    // A reply for a request that was never sent: finishes, once the caller is back in the event
    // loop, with code and text.
    OrraDownloadReply(const QNetworkRequest& request, NetworkError code, const QString& text,
                      QObject* parent = nullptr);
    ~OrraDownloadReply() override;

    void abort() override;
    qint64 bytesAvailable() const override;

protected:
    qint64 readData(char* data, qint64 maxSize) override;
    void sslConfigurationImplementation(QSslConfiguration& configuration) const override;

private:
    void copyMetaData();
    void failWith(NetworkError code, const QString& text);
    void finishRelay();

    QPointer<QNetworkReply> m_inner;
    QPointer<OrraTransferTimer> m_timer;
};

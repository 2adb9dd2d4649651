// A network reply that relays a download, or one that fails at once for a refused request.
#include "cloud/OrraDownloadReply.h"

#include "cloud/OrraTransferTimer.h"

#include <QSslConfiguration>
#include <QTimer>

OrraDownloadReply::OrraDownloadReply(QNetworkReply* inner, int timeoutMsec, QObject* parent)
    : QNetworkReply(parent), m_inner(inner) {
    setRequest(inner->request());
    setUrl(inner->url());
    setOperation(inner->operation());
    // Unbuffered: the bytes already wait in the inner reply's buffer, no need for a second copy.
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);

    m_timer = OrraTransferTimer::watch(inner, timeoutMsec);
    connect(inner, &QNetworkReply::metaDataChanged, this, [this] {
        copyMetaData();
        emit metaDataChanged();
    });
    connect(inner, &QNetworkReply::readyRead, this, &QNetworkReply::readyRead);
    connect(inner, &QNetworkReply::downloadProgress, this, &QNetworkReply::downloadProgress);
    connect(inner, &QNetworkReply::uploadProgress, this, &QNetworkReply::uploadProgress);
    connect(inner, &QNetworkReply::redirected, this, &QNetworkReply::redirected);
    connect(inner, &QNetworkReply::encrypted, this, &QNetworkReply::encrypted);
    connect(inner, &QNetworkReply::sslErrors, this, &QNetworkReply::sslErrors);
    connect(inner, &QNetworkReply::errorOccurred, this, [this](NetworkError code) {
        copyMetaData();
        if (m_timer && m_timer->expired())
            failWith(TimeoutError,
                     tr("The download made no progress for %1 seconds").arg(m_timer->interval() / 1000.0));
        else
            failWith(code, m_inner->errorString());
    });
    connect(inner, &QNetworkReply::finished, this, &OrraDownloadReply::finishRelay);
    // The manager deletes its replies when it goes; a download still running then must still end.
    // Queued, because the manager may be about to delete this reply too in the same sweep.
    connect(inner, &QObject::destroyed, this, [this] {
        QTimer::singleShot(0, this, [this] {
            if (isFinished())
                return;
            failWith(OperationCanceledError, tr("The download was cancelled"));
            setFinished(true);
            emit readChannelFinished();
            emit finished();
        });
    });
}

OrraDownloadReply::OrraDownloadReply(const QNetworkRequest& request, NetworkError code, const QString& text,
                                     QObject* parent)
    : QNetworkReply(parent) {
    setRequest(request);
    setUrl(request.url());
    setOperation(QNetworkAccessManager::GetOperation);
    open(QIODevice::ReadOnly | QIODevice::Unbuffered);
    setError(code, text);
    QTimer::singleShot(0, this, [this, code, text] {
        failWith(code, text);
        setFinished(true);
        emit readChannelFinished();
        emit finished();
    });
}

OrraDownloadReply::~OrraDownloadReply() {
    if (m_inner) {
        m_inner->disconnect(this);
        m_inner->abort();
        // Later, not now: the caller may be deleting us from within one of the inner reply's signals.
        m_inner->deleteLater();
    }
}

void OrraDownloadReply::abort() {
    if (m_inner && !m_inner->isFinished())
        m_inner->abort();
}

qint64 OrraDownloadReply::bytesAvailable() const {
    return QNetworkReply::bytesAvailable() + (m_inner ? m_inner->bytesAvailable() : 0);
}

qint64 OrraDownloadReply::readData(char* data, qint64 maxSize) {
    const qint64 read = m_inner ? m_inner->read(data, maxSize) : 0;
    if (read <= 0 && isFinished())
        return -1;
    return qMax<qint64>(read, 0);
}

void OrraDownloadReply::sslConfigurationImplementation(QSslConfiguration& configuration) const {
    if (m_inner)
        configuration = m_inner->sslConfiguration();
}

void OrraDownloadReply::copyMetaData() {
    if (!m_inner)
        return;
    setUrl(m_inner->url());
    for (const QNetworkReply::RawHeaderPair& header : m_inner->rawHeaderPairs())
        setRawHeader(header.first, header.second);
    for (int attribute = QNetworkRequest::HttpStatusCodeAttribute; attribute < 64; ++attribute) {
        const QVariant value = m_inner->attribute(QNetworkRequest::Attribute(attribute));
        if (value.isValid())
            setAttribute(QNetworkRequest::Attribute(attribute), value);
    }
}

void OrraDownloadReply::failWith(NetworkError code, const QString& text) {
    if (isFinished())
        return;
    setError(code, text);
    emit errorOccurred(code);
    // Callers written against older Qt listen to the deprecated signal; Qt's own replies still send both.
    QT_WARNING_PUSH
    QT_WARNING_DISABLE_DEPRECATED
    emit error(code);
    QT_WARNING_POP
}

void OrraDownloadReply::finishRelay() {
    if (isFinished())
        return;
    copyMetaData();
    setFinished(true);
    emit readChannelFinished();
    emit finished();
}

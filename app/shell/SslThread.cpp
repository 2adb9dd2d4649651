// Warms up TLS off the GUI thread with one throw-away https request.
#include "shell/SslThread.h"

#include <QDebug>
#include <QEventLoop>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>

SslThread::SslThread(const QUrl& url, QObject* parent) : QThread(parent), m_url(url) {}

QUrl SslThread::url() const {
    return m_url;
}

int SslThread::timeout() const {
    return m_timeout;
}

void SslThread::setTimeout(int msec) {
    m_timeout = msec;
}

void SslThread::run() {
    qDebug() << "Initializing SSL";
    QNetworkAccessManager manager;
    QNetworkReply* reply = manager.get(QNetworkRequest(m_url));
    QEventLoop loop;
    connect(reply, &QNetworkReply::finished, &loop, &QEventLoop::quit);
    // Whatever the library could set up by then is all a silent peer will ever let it set up.
    QTimer::singleShot(m_timeout, &loop, [reply] {
        qDebug() << "SSL warm-up timed out";
        reply->abort();
    });
    // A failed request is as good as a successful one: by then TLS has been set up either way.
    loop.exec();
    reply->deleteLater();
    qDebug() << "SSL initialized";
}

SslThread* loadSslAsync(const QUrl& url) {
    auto* thread = new SslThread(url);
    QObject::connect(thread, &QThread::finished, thread, &QObject::deleteLater);
    return thread;
}

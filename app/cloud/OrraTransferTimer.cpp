// Inactivity time-out of one network reply.
#include "cloud/OrraTransferTimer.h"

#include <QNetworkReply>

OrraTransferTimer* OrraTransferTimer::watch(QNetworkReply* reply, int msec) {
    // A reply that has already finished will not emit finished again, so its timer would never be
    // stopped and would later mark it expired.
    if (!reply || msec <= 0 || reply->isFinished())
        return nullptr;
    return new OrraTransferTimer(reply, msec);
}

bool OrraTransferTimer::hasExpired(const QNetworkReply* reply) {
    // Only direct children are searched, which is where the constructor's QObject(reply) puts the
    // timer.
    const auto* timer = reply ? reply->findChild<OrraTransferTimer*>(QString(), Qt::FindDirectChildrenOnly) : nullptr;
    return timer && timer->expired();
}

OrraTransferTimer::OrraTransferTimer(QNetworkReply* reply, int msec) : QObject(reply) {
    m_timer.setSingleShot(true);
    m_timer.setInterval(msec);
    // Any progress restarts the single-shot interval, so msec bounds a stall rather than the whole
    // transfer.
    auto restart = [this] { m_timer.start(); };
    connect(reply, &QNetworkReply::downloadProgress, this, restart);
    connect(reply, &QNetworkReply::uploadProgress, this, restart);
    connect(reply, &QNetworkReply::finished, &m_timer, &QTimer::stop);
    connect(&m_timer, &QTimer::timeout, this, [this, reply] {
        // Set before abort, so handlers reached through the abort already see the reply as
        // expired.
        m_expired = true;
        emit timedOut();
        reply->abort();
    });
    m_timer.start();
}

bool OrraTransferTimer::expired() const {
    return m_expired;
}

int OrraTransferTimer::interval() const {
    return m_timer.interval();
}

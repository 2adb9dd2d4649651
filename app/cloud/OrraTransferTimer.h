// Gives up on a network transfer that makes no progress for a while, and remembers that it did.
#pragma once

#include <QObject>
#include <QTimer>

class QNetworkReply;

// Qt ends its own transfer time-out with OperationCanceledError, the same code as a deliberate
// cancel, which our error mapping must treat as "no error". This timer keeps the difference.
class OrraTransferTimer : public QObject {
    Q_OBJECT
public:
    // Starts watching reply (the timer becomes its child); a time-out of 0 or less watches nothing
    // and returns nullptr. Any upload or download progress starts the time-out again.
    static OrraTransferTimer* watch(QNetworkReply* reply, int msec);
    // True when reply was aborted by its timer.
    static bool hasExpired(const QNetworkReply* reply);

    bool expired() const;
    int interval() const;

signals:
    void timedOut();

private:
    OrraTransferTimer(QNetworkReply* reply, int msec);

    QTimer m_timer;
    bool m_expired = false;
};

// Warms up TLS off the GUI thread: loading and initialising the TLS library can take long enough to freeze a window.
#pragma once

#include <QThread>
#include <QUrl>

// Fetches one https page on a network access manager of its own and throws the answer away; the
// only point is that the TLS library is loaded and initialised before the GUI thread needs it.
// Shares nothing with other threads; its end is announced by QThread::finished.
class SslThread : public QThread {
    Q_OBJECT
public:
    // A proxy or captive portal that accepts the connection and then stays silent would otherwise hold
    // back everything that waits for the warm-up (update checks, the store bridge) for the whole session.
    static constexpr int DefaultTimeout = 30000;

    explicit SslThread(const QUrl& url, QObject* parent = nullptr);

    QUrl url() const;
    // Milliseconds after which the request is given up and the warm-up counts as done; set before start().
    int timeout() const;
    void setTimeout(int msec);

protected:
    void run() override;

private:
    const QUrl m_url;
    int m_timeout = DefaultTimeout;
};

// A warm-up thread for url that deletes itself when it has finished. Returned unstarted and without a
// parent, so that the caller can connect to finished before it runs, then start it.
SslThread* loadSslAsync(const QUrl& url);

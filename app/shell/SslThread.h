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
    explicit SslThread(const QUrl& url, QObject* parent = nullptr);

    QUrl url() const;

protected:
    void run() override;

private:
    const QUrl m_url;
};

// A warm-up thread for url that deletes itself when it has finished. Returned unstarted and without a
// parent, so that the caller can connect to finished before it runs, then start it.
SslThread* loadSslAsync(const QUrl& url);

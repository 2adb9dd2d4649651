// The application object: a QApplication that owns the single-instance channel and answers "raise".
#pragma once

#include <QApplication>
#include <QString>
#include <QStringList>

class IPCChannel;
struct IPCAppPrivate;

class IPCApp : public QApplication {
    Q_OBJECT
public:
    static constexpr int RaiseTimeoutMs = 30000;

    // The channel is named appId, or the executable's full path when appId is empty, so that copies
    // installed in different places do not see each other.
    IPCApp(int& argc, char** argv, const QString& appId);
    ~IPCApp() override;

    bool isMaster() const;
    // Client side of the handshake: true when the master answered within timeoutMs. The files (absolute
    // paths) go to the master before it is asked to raise its window.
    bool raiseMaster(int timeoutMs = RaiseTimeoutMs, const QStringList& files = QStringList());
    // Runs the role decision again on a new channel of the same name.
    void becomeMaster();

    IPCChannel* channel() const;

signals:
    // The master was asked to bring its window to the front.
    void raise();
    // Files a client handed over, after raise().
    void filesHanded(const QStringList& paths);

private slots:
    void handleMessage(const QString& message);

private:
    IPCAppPrivate* d;
};

// The application object with its single-instance channel: the master answers "raise", a client asks.
#include "shell/IPCApp.h"

#include "shell/IPCChannel.h"

#include <QEventLoop>
#include <QTimer>

namespace {

// One message a file, ahead of "raise": a path may hold any character a separator could be.
const QLatin1String kOpenPrefix("open:");

} // namespace

struct IPCAppPrivate {
    IPCApp* owner;
    IPCChannel* channel = nullptr;
    QStringList handed;
};

IPCApp::IPCApp(int& argc, char** argv, const QString& appId)
    : QApplication(argc, argv), d(new IPCAppPrivate{this, nullptr, {}}) {
    const QString name = appId.isEmpty() ? QCoreApplication::applicationFilePath() : appId;
    d->channel = new IPCChannel(name, this);
    connect(d->channel, &IPCChannel::messageReceived, this, &IPCApp::handleMessage);
}

IPCApp::~IPCApp() {
    delete d->channel;
    delete d;
}

bool IPCApp::isMaster() const {
    return d->channel->isListening();
}

bool IPCApp::raiseMaster(int timeoutMs, const QStringList& files) {
    if (isMaster())
        return false;
    for (const QString& file : files) {
        if (!d->channel->sendMessage(kOpenPrefix + file))
            return false;
    }
    if (!d->channel->sendMessage(QStringLiteral("raise")))
        return false;

    bool answered = false;
    QEventLoop loop;
    QTimer timer;
    timer.setSingleShot(true);
    timer.setTimerType(Qt::CoarseTimer);
    connect(&timer, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Any text counts as the answer; the hook lives only for this wait.
    const QMetaObject::Connection hook =
        connect(d->channel, &IPCChannel::messageReceived, &loop, [&answered, &loop](const QString&) {
            answered = true;
            loop.quit();
        });
    timer.start(timeoutMs);
    loop.exec();
    disconnect(hook);
    return answered;
}

void IPCApp::becomeMaster() {
    // The new channel is complete before the old one goes, so the name is never left without an owner.
    auto* fresh = new IPCChannel(d->channel->name(), this);
    connect(fresh, &IPCChannel::messageReceived, this, &IPCApp::handleMessage);
    delete d->channel;
    d->channel = fresh;
}

IPCChannel* IPCApp::channel() const {
    return d->channel;
}

void IPCApp::handleMessage(const QString& message) {
    if (message.startsWith(kOpenPrefix)) {
        d->handed << message.mid(kOpenPrefix.size());
        return;
    }
    if (message != QLatin1String("raise"))
        return;
    d->channel->sendMessage(QStringLiteral("raised"));
    emit raise();
    if (!d->handed.isEmpty()) {
        const QStringList files = d->handed;
        d->handed.clear();
        emit filesHanded(files);
    }
}

// Desktop notices through the freedesktop notification server on the session bus.
#pragma once

#include "shell/OrraNotifier.h"

#include <QDBusConnection>
#include <QHash>
#include <QQueue>
#include <QString>
#include <QStringList>

class QDBusPendingCallWatcher;

// Each notice asks the server what it can do first (actions, markup), so a server that starts or changes
// while the program runs is taken as it is now. Notices go one at a time: the id the server gives one is
// what the next of its printer replaces, so the next waits for it. Every call is asynchronous and never
// starts a server that is not running: with no owner of the name, the notice is undelivered.
class OrraDesktopNotifier : public OrraNotifier {
    Q_OBJECT
public:
    static const QString kService;
    static const QString kPath;
    static const QString kInterface;

    explicit OrraDesktopNotifier(const QDBusConnection& bus, QObject* parent = nullptr);
    ~OrraDesktopNotifier() override;

    void notify(const OrraNotice& notice) override;

private slots:
    void onActionInvoked(uint id, const QString& actionKey);
    void onNotificationClosed(uint id, uint reason);

private:
    void next();
    void capabilitiesAnswered(QDBusPendingCallWatcher* call);
    void notifyAnswered(QDBusPendingCallWatcher* call);
    void giveUp();

    QDBusConnection m_bus;
    QQueue<OrraNotice> m_queue;
    bool m_busy = false;
    // The server's id of the notice shown last for each key, and the notice each id shows.
    QHash<QString, uint> m_idByKey;
    QHash<uint, OrraNotice> m_shown;
};

// logind's sleep lock ("sleep", mode "block") over Qt D-Bus: held while its file descriptor is open.
#pragma once

#include "shell/OrraSleepLock.h"

#include <QDBusConnection>
#include <QDBusUnixFileDescriptor>
#include <QHash>
#include <QSet>

// The descriptor closes with the process, so a crash leaves no lock behind. The call is asynchronous: a
// slow or absent logind never holds the window. Where logind is absent or refuses, the work goes on and
// the log says so once for the life of the object.
class OrraLogindSleepLock : public OrraSleepLock {
    Q_OBJECT
public:
    // Who the desktop names as holding the lock.
    static const char* const Who;

    explicit OrraLogindSleepLock(QObject* parent = nullptr);
    // On the given bus instead of the system bus.
    explicit OrraLogindSleepLock(const QDBusConnection& bus, QObject* parent = nullptr);
    ~OrraLogindSleepLock() override;

    int take(const QString& why) override;
    void release(int ticket) override;
    bool held() const override;

signals:
    // logind said no to the ticket's lock, or could not be asked; the work goes on without it.
    void refused(int ticket);

private:
    void tellRefused(int ticket, const QString& reason);

    QDBusConnection m_bus;
    int m_lastTicket = 0;
    // Taken and not released: waiting for logind's answer, or in m_locks.
    QSet<int> m_wanted;
    QHash<int, QDBusUnixFileDescriptor> m_locks;
    bool m_toldRefused = false;
};

// logind's sleep lock: Inhibit's descriptor kept per ticket, the refusal logged once.
#include "shell/OrraLogindSleepLock.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QLoggingCategory>

Q_LOGGING_CATEGORY(lcSleepLock, "OrraSleepLock")

const char* const OrraLogindSleepLock::Who = "Vantix Printer Tool";

OrraLogindSleepLock::OrraLogindSleepLock(QObject* parent) : OrraLogindSleepLock(QDBusConnection::systemBus(), parent) {}

OrraLogindSleepLock::OrraLogindSleepLock(const QDBusConnection& bus, QObject* parent)
    : OrraSleepLock(parent), m_bus(bus) {}

OrraLogindSleepLock::~OrraLogindSleepLock() = default;

int OrraLogindSleepLock::take(const QString& why) {
    const int ticket = ++m_lastTicket;
    m_wanted.insert(ticket);
    if (!m_bus.isConnected()) {
        // Answered from the event loop like logind's refusal, so callers see one order of events.
        QMetaObject::invokeMethod(
            this,
            [this, ticket] {
                m_wanted.remove(ticket);
                tellRefused(ticket, QStringLiteral("no system bus"));
            },
            Qt::QueuedConnection);
        return ticket;
    }
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.login1"), QStringLiteral("/org/freedesktop/login1"),
        QStringLiteral("org.freedesktop.login1.Manager"), QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QString::fromLatin1(Who) << why << QStringLiteral("block");
    auto* watcher = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, watcher, ticket] {
        QDBusUnixFileDescriptor lock;
        {
            const QDBusPendingReply<QDBusUnixFileDescriptor> reply = *watcher;
            if (reply.isError()) {
                m_wanted.remove(ticket);
                tellRefused(ticket, reply.error().message());
            } else {
                lock = reply.value();
            }
        }
        // The reply keeps a copy of the descriptor, which would hold the lock after its release: it goes
        // back to the event loop at once.
        watcher->deleteLater();
        if (!lock.isValid() || !m_wanted.contains(ticket))
            return; // refused, or released meanwhile: the last copy closes here
        const bool first = m_locks.isEmpty();
        m_locks.insert(ticket, lock);
        if (first)
            emit heldChanged(true);
    });
    return ticket;
}

void OrraLogindSleepLock::release(int ticket) {
    m_wanted.remove(ticket);
    if (m_locks.remove(ticket) > 0 && m_locks.isEmpty())
        emit heldChanged(false);
}

bool OrraLogindSleepLock::held() const {
    return !m_locks.isEmpty();
}

void OrraLogindSleepLock::tellRefused(int ticket, const QString& reason) {
    if (!m_toldRefused) {
        m_toldRefused = true;
        qCWarning(lcSleepLock).noquote() << "Cannot keep this PC awake while the printer needs it (" + reason +
                                                "); the work goes on, but the PC may sleep meanwhile";
    }
    emit refused(ticket);
}

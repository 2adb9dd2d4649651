// A private session bus for a test, with python3-dbusmock's notification-daemon template as the server.
#pragma once

#include <QDBusConnection>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QVariantList>
#include <QVariantMap>

// The bus lives as long as the object (and dies with the test's process); the server can come and go on it. Reads and
// signals go over a connection of the mock's own, so the code under test keeps its connection to itself.
class NotificationServerMock {
public:
    // One Notify call as the server received it.
    struct Notice {
        QString appName;
        uint replacesId = 0;
        QString icon;
        QString summary;
        QString body;
        QStringList actions;
        QVariantMap hints;
        int timeout = 0;

        bool operator==(const Notice& other) const {
            return summary == other.summary && body == other.body && replacesId == other.replacesId &&
                   actions == other.actions && hints == other.hints;
        }
    };

    NotificationServerMock() = default;
    ~NotificationServerMock();

    // Starts dbus-daemon on a private session bus; true once its address is known.
    bool startBus();
    QString address() const { return m_address; }
    // Starts the server with the capabilities given and waits until it owns its name on the bus.
    bool startServer(const QStringList& capabilities);
    // Starts another server program (a real notification daemon) on the bus the same way.
    bool startServerProgram(const QString& program, const QStringList& arguments);
    // Ends the server and waits until its name has left the bus.
    bool stopServer();
    QString errorText() const { return m_error; }

    // Every Notify the server received, in order (the mock's call log).
    QList<Notice> notices();
    // What the server answered to the Notify calls: ids follow the mock's own numbering, a replacement keeps
    // its id.
    static uint idOf(const QList<Notice>& notices, int index);
    // The server tells its clients the owner chose key on notice id / closed it.
    bool invokeAction(uint id, const QString& key);
    bool close(uint id, uint reason = 2);

private:
    QDBusConnection connection() const;
    bool emitSignal(const QString& name, const QString& signature, const QVariantList& arguments);

    QProcess m_bus;
    QProcess m_server;
    QString m_address;
    QString m_error;
};

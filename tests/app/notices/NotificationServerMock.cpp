// Runs dbus-daemon and the dbusmock notification server for a test and reads back what the server got.
#include "NotificationServerMock.h"

#include <QDBusArgument>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusServiceWatcher>
#include <QDBusVariant>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSignalSpy>

namespace {

// The name of the mock's own connection to the private bus; connection() looks it up by this name
// and the destructor drops it, so the mock's calls never touch the process's session-bus
// connection.
const char kConnection[] = "notification-server-mock";
const QString kService = QStringLiteral("org.freedesktop.Notifications");
const QString kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kMock = QStringLiteral("org.freedesktop.DBus.Mock");
// One limit for every wait here: process start, reading the bus address, name registration and
// each blocking D-Bus call.
constexpr int kStartMs = 10000;

// A value of an "av" as plain Qt: string lists and maps demarshalled, variants unwrapped.
QVariant plain(const QVariant& value) {
    // A variant is unwrapped and its content made plain again, so variants nested in variants end
    // as plain values.
    if (value.userType() == qMetaTypeId<QDBusVariant>())
        return plain(value.value<QDBusVariant>().variant());
    if (value.userType() != qMetaTypeId<QDBusArgument>())
        return value;
    const QDBusArgument argument = value.value<QDBusArgument>();
    // A string array becomes a QStringList, as the Notify actions are read with toStringList().
    if (argument.currentSignature() == QLatin1String("as"))
        return qdbus_cast<QStringList>(argument);
    // Each map value is made plain in turn, so a hint sent as a variant, such as urgency, compares
    // as a plain int.
    if (argument.currentSignature() == QLatin1String("a{sv}")) {
        QVariantMap map;
        argument >> map;
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = plain(it.value());
        return map;
    }
    // Other signatures stay a QDBusArgument.
    return value;
}

} // namespace

NotificationServerMock::~NotificationServerMock() {
    // The server is stopped before the bus it uses; each process gets five seconds after
    // terminate, then is killed.
    for (QProcess* process : {&m_server, &m_bus}) {
        if (process->state() == QProcess::NotRunning)
            continue;
        process->terminate();
        if (!process->waitForFinished(5000)) {
            process->kill();
            process->waitForFinished(5000);
        }
    }
    QDBusConnection::disconnectFromBus(QLatin1String(kConnection));
}

bool NotificationServerMock::startBus() {
    m_bus.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    // Killed with the test: a crashed test leaves no bus holding its output and its runner waiting.
    m_bus.start(QStringLiteral("setpriv"),
                {QStringLiteral("--pdeathsig"), QStringLiteral("KILL"), QStringLiteral("dbus-daemon"),
                 QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
    if (!m_bus.waitForStarted(kStartMs)) {
        m_error = QStringLiteral("dbus-daemon did not start: ") + m_bus.errorString();
        return false;
    }
    // --print-address=1 writes the address to standard output; the loop waits until a whole line
    // is there, and fails if no data comes within the limit.
    while (!m_bus.canReadLine()) {
        if (!m_bus.waitForReadyRead(kStartMs)) {
            m_error = QStringLiteral("dbus-daemon printed no address");
            return false;
        }
    }
    // Trimmed to drop the line's newline before it is used as an address.
    m_address = QString::fromUtf8(m_bus.readLine()).trimmed();
    if (!QDBusConnection::connectToBus(m_address, QLatin1String(kConnection)).isConnected()) {
        m_error = QStringLiteral("cannot reach the private bus at ") + m_address;
        return false;
    }
    return true;
}

QDBusConnection NotificationServerMock::connection() const {
    return QDBusConnection(QLatin1String(kConnection));
}

bool NotificationServerMock::startServer(const QStringList& capabilities) {
    // The template takes its capabilities as one space-separated string in a JSON object, e.g.
    // {"body","actions"} becomes {"capabilities":"body actions"}.
    const QJsonObject parameters{{QStringLiteral("capabilities"), capabilities.join(QLatin1Char(' '))}};
    return startServerProgram(QStringLiteral("/usr/bin/python3"),
                              {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--template"),
                               QStringLiteral("notification_daemon"), QStringLiteral("-p"),
                               QString::fromUtf8(QJsonDocument(parameters).toJson(QJsonDocument::Compact))});
}

bool NotificationServerMock::startServerProgram(const QString& program, const QStringList& arguments) {
    // Watcher and spy exist before the process starts, so a registration during the start is still
    // caught.
    QDBusServiceWatcher watcher(kService, connection(), QDBusServiceWatcher::WatchForRegistration);
    QSignalSpy registered(&watcher, &QDBusServiceWatcher::serviceRegistered);
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    // The server gets the private bus as its session bus.
    environment.insert(QStringLiteral("DBUS_SESSION_BUS_ADDRESS"), m_address);
    m_server.setProcessEnvironment(environment);
    m_server.setProcessChannelMode(QProcess::ForwardedChannels);
    // setpriv kills the server with the test's process, as with the bus.
    m_server.start(QStringLiteral("setpriv"),
                   QStringList{QStringLiteral("--pdeathsig"), QStringLiteral("KILL"), program} + arguments);
    if (!m_server.waitForStarted(kStartMs)) {
        m_error = program + QStringLiteral(" did not start: ") + m_server.errorString();
        return false;
    }
    // The name may already be taken before the spy could see it, so the bus is asked first and the
    // signal is awaited only if it is not yet registered.
    if (!connection().interface()->isServiceRegistered(kService) && !registered.wait(kStartMs)) {
        m_error = program + QStringLiteral(" never took ") + kService;
        return false;
    }
    return true;
}

bool NotificationServerMock::stopServer() {
    QDBusServiceWatcher watcher(kService, connection(), QDBusServiceWatcher::WatchForUnregistration);
    QSignalSpy gone(&watcher, &QDBusServiceWatcher::serviceUnregistered);
    m_server.terminate();
    if (!m_server.waitForFinished(kStartMs))
        return false;
    // True when the name is already gone or its removal is signalled within the limit.
    return !connection().interface()->isServiceRegistered(kService) || gone.wait(kStartMs);
}

QList<NotificationServerMock::Notice> NotificationServerMock::notices() {
    QList<Notice> notices;
    // The mock logs every method call; only the Notify calls are fetched.
    const QDBusMessage reply =
        connection().call(QDBusMessage::createMethodCall(kService, kPath, kMock, QStringLiteral("GetMethodCalls"))
                              << QStringLiteral("Notify"),
                          QDBus::Block, kStartMs);
    // On a failed call the error is kept and an empty list returned.
    if (reply.type() != QDBusMessage::ReplyMessage) {
        m_error = reply.errorMessage();
        return notices;
    }
    // a(tav): when, then the arguments.
    const QDBusArgument calls = reply.arguments().value(0).value<QDBusArgument>();
    calls.beginArray();
    while (!calls.atEnd()) {
        qulonglong when = 0;
        QVariantList arguments;
        calls.beginStructure();
        calls >> when;
        calls.beginArray();
        while (!calls.atEnd()) {
            QDBusVariant value;
            calls >> value;
            // Each Notify argument is made plain before it is read by position below.
            arguments.append(plain(value.variant()));
        }
        calls.endArray();
        calls.endStructure();
        Notice notice;
        // The positions follow the Notify argument order; value() gives an empty value where an
        // argument is absent.
        notice.appName = arguments.value(0).toString();
        notice.replacesId = arguments.value(1).toUInt();
        notice.icon = arguments.value(2).toString();
        notice.summary = arguments.value(3).toString();
        notice.body = arguments.value(4).toString();
        notice.actions = arguments.value(5).toStringList();
        notice.hints = arguments.value(6).toMap();
        notice.timeout = arguments.value(7).toInt();
        notices.append(notice);
    }
    calls.endArray();
    return notices;
}

uint NotificationServerMock::idOf(const QList<Notice>& notices, int index) {
    // The mock hands out 1, 2, ... to new notices and keeps the id of one replaced.
    uint next = 1;
    uint id = 0;
    // Replays the numbering up to index. With replacesIds 0, 0, 1 the ids are 1, 2, 1, so
    // idOf(notices, 2) is 1; an index past the end gives the last notice's id, a negative one
    // gives 0.
    for (int i = 0; i <= index && i < notices.size(); ++i)
        id = notices.at(i).replacesId != 0 ? notices.at(i).replacesId : next++;
    return id;
}

bool NotificationServerMock::invokeAction(uint id, const QString& key) {
    return emitSignal(QStringLiteral("ActionInvoked"), QStringLiteral("us"), {id, key});
}

bool NotificationServerMock::close(uint id, uint reason) {
    return emitSignal(QStringLiteral("NotificationClosed"), QStringLiteral("uu"), {id, reason});
}

bool NotificationServerMock::emitSignal(const QString& name, const QString& signature, const QVariantList& arguments) {
    QDBusMessage call = QDBusMessage::createMethodCall(kService, kPath, kMock, QStringLiteral("EmitSignal"));
    // EmitSignal takes the signal's name, its D-Bus signature and the argument list after the
    // first argument.
    call << QString() << name << signature << QVariant::fromValue(arguments);
    const QDBusMessage reply = connection().call(call, QDBus::Block, kStartMs);
    if (reply.type() != QDBusMessage::ReplyMessage)
        m_error = reply.errorMessage();
    // False on any error reply or timeout, with the reply's message kept for errorText().
    return reply.type() == QDBusMessage::ReplyMessage;
}

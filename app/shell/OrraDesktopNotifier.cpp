// Desktop notices through org.freedesktop.Notifications: capabilities, Notify, and the owner's answers.
#include "shell/OrraDesktopNotifier.h"

#include "shell/OrraNoticeDecision.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDebug>
#include <QGuiApplication>

// Every call and signal subscription in this class goes to this one service, path and interface.
const QString OrraDesktopNotifier::kService = QStringLiteral("org.freedesktop.Notifications");
const QString OrraDesktopNotifier::kPath = QStringLiteral("/org/freedesktop/Notifications");
const QString OrraDesktopNotifier::kInterface = QStringLiteral("org.freedesktop.Notifications");

namespace {

// The desktop entry's name, which is also its icon's name.
QString desktopEntry() {
    // This falls back to "vantixtool" when the application set no desktop file name. The result is
    // sent as both the icon and the desktop-entry hint.
    const QString name = QGuiApplication::desktopFileName();
    return name.isEmpty() ? QStringLiteral("vantixtool") : name;
}

} // namespace

OrraDesktopNotifier::OrraDesktopNotifier(const QDBusConnection& bus, QObject* parent)
    : OrraNotifier(parent), m_bus(bus) {
    // Registering these types lets OrraNotice and its Action travel through queued signal
    // connections.
    qRegisterMetaType<OrraNotice>();
    qRegisterMetaType<OrraNotice::Action>();
    // The server sends these signals for every program's notices. The slots keep only the ids
    // found in m_shown.
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("ActionInvoked"), this,
                  SLOT(onActionInvoked(uint, QString)));
    m_bus.connect(kService, kPath, kInterface, QStringLiteral("NotificationClosed"), this,
                  SLOT(onNotificationClosed(uint, uint)));
}

OrraDesktopNotifier::~OrraDesktopNotifier() = default;

// Only the first notice into an idle queue starts the chain. Otherwise notifyAnswered or giveUp
// moves on to the next one.
void OrraDesktopNotifier::notify(const OrraNotice& notice) {
    m_queue.enqueue(notice);
    if (!m_busy)
        next();
}

void OrraDesktopNotifier::next() {
    if (m_queue.isEmpty()) {
        m_busy = false;
        return;
    }
    // m_busy stays true until the queue drains, so notify never starts a second chain alongside
    // this one.
    m_busy = true;
    if (!m_bus.isConnected()) {
        giveUp();
        return;
    }
    QDBusMessage ask = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("GetCapabilities"));
    // Without auto-start, a bus with no owner of the name makes the call fail, and the notice goes
    // undelivered.
    ask.setAutoStartService(false);
    auto* call = new QDBusPendingCallWatcher(m_bus.asyncCall(ask), this);
    connect(call, &QDBusPendingCallWatcher::finished, this, &OrraDesktopNotifier::capabilitiesAnswered);
}

void OrraDesktopNotifier::capabilitiesAnswered(QDBusPendingCallWatcher* call) {
    call->deleteLater();
    const QDBusPendingReply<QStringList> capabilities = *call;
    if (capabilities.isError()) {
        qInfo() << "No notification server:" << capabilities.error().message();
        giveUp();
        return;
    }
    // The notice stays at the head of the queue until Notify succeeds, so giveUp still finds it
    // after either call fails.
    const OrraNotice& notice = m_queue.head();
    const QStringList caps = capabilities.value();
    // A file name is the owner's text, never markup.
    const QString body = caps.contains(QLatin1String("body-markup")) ? notice.body.toHtmlEscaped() : notice.body;
    QVariantMap hints;
    hints.insert(QStringLiteral("urgency"), QVariant::fromValue(uchar(notice.urgency)));
    hints.insert(QStringLiteral("category"), notice.category);
    hints.insert(QStringLiteral("desktop-entry"), desktopEntry());

    QDBusMessage show = QDBusMessage::createMethodCall(kService, kPath, kInterface, QStringLiteral("Notify"));
    show.setAutoStartService(false);
    // Arguments follow Notify's order. A key never shown yet replaces id 0, which means a new
    // notice. The final -1 leaves the timeout to the server.
    show << QGuiApplication::applicationDisplayName() << m_idByKey.value(notice.key, 0u) << desktopEntry()
         << notice.title << body << OrraNoticeDecision::serverActions(notice, caps) << hints << int(-1);
    auto* shown = new QDBusPendingCallWatcher(m_bus.asyncCall(show), this);
    connect(shown, &QDBusPendingCallWatcher::finished, this, &OrraDesktopNotifier::notifyAnswered);
}

void OrraDesktopNotifier::notifyAnswered(QDBusPendingCallWatcher* call) {
    call->deleteLater();
    const QDBusPendingReply<uint> id = *call;
    if (id.isError()) {
        qInfo() << "The notification server refused a notice:" << id.error().message();
        giveUp();
        return;
    }
    const OrraNotice notice = m_queue.dequeue();
    // The server may answer with a new id instead of the replaced one. The old id's entry is then
    // dropped, so its signals stop matching.
    const uint replaced = m_idByKey.value(notice.key, 0u);
    if (replaced != 0 && replaced != id.value())
        m_shown.remove(replaced);
    m_idByKey.insert(notice.key, id.value());
    m_shown.insert(id.value(), notice);
    next();
}

void OrraDesktopNotifier::giveUp() {
    // The head is dequeued before undelivered is emitted, so the chain moves on to the next notice
    // whatever the listener does.
    const OrraNotice notice = m_queue.dequeue();
    emit undelivered(notice);
    next();
}

void OrraDesktopNotifier::onActionInvoked(uint id, const QString& actionKey) {
    const auto shown = m_shown.constFind(id);
    if (shown == m_shown.constEnd())
        return; // another program's notice
    // Action keys that actionOf does not recognise are ignored.
    const std::optional<OrraNotice::Action> action = OrraNoticeDecision::actionOf(actionKey);
    if (action)
        emit actionInvoked(*shown, *action);
}

void OrraDesktopNotifier::onNotificationClosed(uint id, uint reason) {
    Q_UNUSED(reason)
    const auto shown = m_shown.constFind(id);
    if (shown == m_shown.constEnd())
        return;
    // Replacing a closed notice would bring back one the owner dismissed under a stale id: the next is new.
    if (m_idByKey.value(shown->key) == id)
        m_idByKey.remove(shown->key);
    m_shown.erase(shown);
}

// The stand-in NetworkManager's D-Bus side: methods, properties, introspection and the scan notice.
#include "NetworkManagerStandIn.h"

#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QTimer>

namespace {

// kService and kManager hold the same text but play different roles: one is the bus name claimed
// in start(), the other the interface name matched in methodsOf().
const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kRoot = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kManager = QStringLiteral("org.freedesktop.NetworkManager");
const QString kWireless = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString kSettings = QStringLiteral("org.freedesktop.NetworkManager.Settings");
const QString kConnection = QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection");
// Calls on this interface go to properties() instead of reply(); finishScan() also sends
// PropertiesChanged on this interface.
const QString kProperties = QStringLiteral("org.freedesktop.DBus.Properties");

// Long enough that a client has subscribed before the notice goes out, as with a real radio.
constexpr int kScanMs = 50;

using Settings = QMap<QString, QVariantMap>;

// Wraps each string as a QDBusObjectPath, so the reply is marshalled as an object-path array
// ("ao") rather than as a string array.
QVariant pathList(const QList<QString>& list) {
    QList<QDBusObjectPath> result;
    for (const QString& path : list)
        result.append(QDBusObjectPath(path));
    return QVariant::fromValue(result);
}

// Asks QtDBus for the D-Bus signature of the value's type, for the introspection XML; a type it
// has no signature for falls back to "v".
QString signatureOf(const QVariant& value) {
    const char* signature = QDBusMetaType::typeToSignature(value.userType());
    return signature != nullptr ? QString::fromLatin1(signature) : QStringLiteral("v");
}

// Makes a signature or name fit inside an XML attribute value. & is replaced first, so the
// entities added by the later replacements are not escaped twice.
QString escaped(QString text) {
    return text.replace('&', "&amp;").replace('<', "&lt;").replace('>', "&gt;").replace('"', "&quot;");
}

} // namespace

NetworkManagerStandIn::NetworkManagerStandIn(const QDBusConnection& bus, QObject* parent)
    : QDBusVirtualObject(parent), bus_(bus), world_(StandInObjects::standard()) {
    // Registering the nested map type lets GetSettings return a Settings value as a{sa{sv}};
    // without it QtDBus could not marshal that reply.
    qDBusRegisterMetaType<Settings>();
}

// Registers the object at "/" with SubPath, so calls to every object path reach handleMessage(),
// then claims both bus names. The || chain stops at the first failure and leaves the later steps
// undone. On failure the message is written through error, so the pointer must be valid.
bool NetworkManagerStandIn::start(QString* error) {
    if (!bus_.registerVirtualObject(QStringLiteral("/"), this, QDBusConnection::SubPath) ||
        !bus_.registerService(QLatin1String(kControlService)) || !bus_.registerService(kService)) {
        *error = bus_.lastError().message();
        return false;
    }
    return true;
}

// Each Method holds a name, its input signatures and its output signatures. reply() compares the
// joined inputs with a call's signature, so RequestScan matches only a call whose signature is
// "a{sv}". An interface not listed has no methods.
QList<NetworkManagerStandIn::Method> NetworkManagerStandIn::methodsOf(const QString& interface) {
    if (interface == kManager)
        return {{QStringLiteral("GetDevices"), {}, {QStringLiteral("ao")}},
                {QStringLiteral("GetAllDevices"), {}, {QStringLiteral("ao")}}};
    if (interface == kWireless)
        return {{QStringLiteral("GetAccessPoints"), {}, {QStringLiteral("ao")}},
                {QStringLiteral("GetAllAccessPoints"), {}, {QStringLiteral("ao")}},
                {QStringLiteral("RequestScan"), {QStringLiteral("a{sv}")}, {}}};
    if (interface == kSettings)
        return {{QStringLiteral("ListConnections"), {}, {QStringLiteral("ao")}}};
    if (interface == kConnection)
        return {{QStringLiteral("GetSettings"), {}, {QStringLiteral("a{sa{sv}}")}}};
    if (interface == QLatin1String(kControlInterface))
        return {{QStringLiteral("Hang"), {QStringLiteral("s")}, {}},
                {QStringLiteral("Release"), {}, {}},
                {QStringLiteral("Held"), {}, {QStringLiteral("u")}},
                {QStringLiteral("Leave"), {}, {}},
                {QStringLiteral("Join"), {}, {}}};
    return {};
}

// The control path has only the control interface. Any other path lists the interfaces of its
// property map, and a path with no object gives an empty list.
QStringList NetworkManagerStandIn::interfacesAt(const QString& path) const {
    if (path == QLatin1String(kControlPath))
        return {QLatin1String(kControlInterface)};
    return world_.objects.value(path).properties.keys();
}

QString NetworkManagerStandIn::introspect(const QString& path) const {
    QString xml;
    const QStringList interfaces = interfacesAt(path);
    for (const QString& interface : interfaces) {
        xml += QStringLiteral("  <interface name=\"%1\">\n").arg(interface);
        for (const Method& method : methodsOf(interface)) {
            xml += QStringLiteral("    <method name=\"%1\">\n").arg(method.name);
            for (const QString& in : method.in)
                xml += QStringLiteral("      <arg type=\"%1\" direction=\"in\"/>\n").arg(escaped(in));
            for (const QString& out : method.out)
                xml += QStringLiteral("      <arg type=\"%1\" direction=\"out\"/>\n").arg(escaped(out));
            xml += QStringLiteral("    </method>\n");
        }
        // Properties are advertised read-only, which matches properties(): it answers only Get and
        // GetAll.
        const QVariantMap properties = world_.objects.value(path).properties.value(interface);
        for (auto it = properties.cbegin(); it != properties.cend(); ++it)
            xml += QStringLiteral("    <property name=\"%1\" type=\"%2\" access=\"read\"/>\n")
                       .arg(it.key(), escaped(signatureOf(it.value())));
        xml += QStringLiteral("  </interface>\n");
    }
    // The standard Properties interface is advertised on every object that has interfaces except
    // the control path, whose calls go to control() and never reach properties().
    if (!interfaces.isEmpty() && path != QLatin1String(kControlPath))
        xml += QStringLiteral(
            "  <interface name=\"org.freedesktop.DBus.Properties\">\n"
            "    <method name=\"Get\"><arg type=\"s\" direction=\"in\"/><arg type=\"s\" direction=\"in\"/>"
            "<arg type=\"v\" direction=\"out\"/></method>\n"
            "    <method name=\"GetAll\"><arg type=\"s\" direction=\"in\"/>"
            "<arg type=\"a{sv}\" direction=\"out\"/></method>\n"
            "    <signal name=\"PropertiesChanged\"><arg type=\"s\"/><arg type=\"a{sv}\"/>"
            "<arg type=\"as\"/></signal>\n"
            "  </interface>\n");
    // Children, so that a client can walk the tree from the root.
    const QString prefix = path == QLatin1String("/") ? path : path + QLatin1Char('/');
    // The set keeps one child name per first segment. From "/org/freedesktop", the object
    // "/org/freedesktop/NetworkManager/Devices/1" contributes "NetworkManager". Children come out
    // in the set's order, not sorted.
    QSet<QString> children;
    QStringList all = world_.objects.keys();
    all.append(QLatin1String(kControlPath));
    for (const QString& object : qAsConst(all))
        if (object.startsWith(prefix) && object.size() > prefix.size())
            children.insert(object.mid(prefix.size()).section(QLatin1Char('/'), 0, 0));
    for (const QString& child : qAsConst(children))
        xml += QStringLiteral("  <node name=\"%1\"/>\n").arg(child);
    return xml;
}

bool NetworkManagerStandIn::handleMessage(const QDBusMessage& message, const QDBusConnection&) {
    // Signals and replies are declined with false; every method call is answered or held, and
    // returns true.
    if (message.type() != QDBusMessage::MethodCallMessage)
        return false;
    // Introspection is answered for any path, even one with no object, so a client can walk down
    // through intermediate nodes that have only children.
    if (message.interface() == QLatin1String("org.freedesktop.DBus.Introspectable") &&
        message.member() == QLatin1String("Introspect")) {
        bus_.send(message.createReply(
            QStringLiteral("<!DOCTYPE node PUBLIC \"-//freedesktop//DTD D-BUS Object Introspection 1.0//EN\"\n"
                           "\"http://www.freedesktop.org/standards/dbus/1.0/introspect.dtd\">\n<node>\n") +
            introspect(message.path()) + QStringLiteral("</node>\n")));
        return true;
    }
    // The control path is checked before hanging_, so Hang, Held and Release are never held
    // themselves.
    if (message.path() == QLatin1String(kControlPath))
        return control(message);
    // "*" holds every call. Otherwise a call is held when its member name was given to Hang,
    // whatever its interface or path.
    if (hanging_.contains(QStringLiteral("*")) || hanging_.contains(message.member())) {
        held_.append(message); // answered, if ever, on Release
        return true;
    }
    answer(message);
    return true;
}

// Properties calls and all other calls are built separately, then sent the same way, both here and
// when Release answers held calls.
void NetworkManagerStandIn::answer(const QDBusMessage& message) {
    bus_.send(message.interface() == kProperties ? properties(message) : reply(message));
}

QDBusMessage NetworkManagerStandIn::reply(const QDBusMessage& message) {
    const QString path = message.path();
    const QString member = message.member();
    // An unknown path fails before any method check. Testing contains first also keeps
    // world_.objects[path] further down from adding an entry.
    if (!world_.objects.contains(path))
        return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"), path);
    const QStringList interfaces = interfacesAt(path);
    const QString interface = message.interface();
    bool known = false;
    // An empty interface in the call matches any interface at the path. A call is known when its
    // name and exact input signature match one listed method.
    for (const QString& candidate : interfaces) {
        if (!interface.isEmpty() && candidate != interface)
            continue;
        for (const Method& method : methodsOf(candidate))
            known = known || (method.name == member && method.in.join(QString()) == message.signature());
    }
    if (!known)
        return message.createErrorReply(
            QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"),
            QStringLiteral("No method %1(%2) at %3").arg(member, message.signature(), path));
    // Dispatch is by member name alone, because the check above has already tied the member to an
    // interface on this object.
    if (member == QLatin1String("GetDevices") || member == QLatin1String("GetAllDevices"))
        return message.createReply(pathList(world_.devices));
    if (member == QLatin1String("GetAllAccessPoints"))
        return message.createReply(pathList(world_.accessPoints.value(path)));
    // GetAccessPoints returns the Wireless AccessPoints property, which finishScan() leaves alone,
    // while GetAllAccessPoints reads the separate accessPoints list for the path.
    if (member == QLatin1String("GetAccessPoints"))
        return message.createReply(world_.objects[path].properties[kWireless].value(QStringLiteral("AccessPoints")));
    if (member == QLatin1String("ListConnections"))
        return message.createReply(pathList(world_.connectionSettings.keys()));
    if (member == QLatin1String("GetSettings"))
        return message.createReply(QVariant::fromValue(world_.connectionSettings.value(path)));
    // The empty reply goes out at once, and finishScan() runs kScanMs later from the event loop,
    // so the LastScan change always follows the reply.
    if (member == QLatin1String("RequestScan")) {
        QTimer::singleShot(kScanMs, this, [this, path] { finishScan(path); });
        return message.createReply();
    }
    // Fallback for a listed method that has no branch above.
    return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.Failed"), member);
}

QDBusMessage NetworkManagerStandIn::properties(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    // value() gives an empty object for an unknown path, so GetAll there fails with
    // UnknownInterface and Get with UnknownProperty, not with UnknownObject.
    const auto& object = world_.objects.value(message.path());
    if (message.member() == QLatin1String("GetAll") && message.signature() == QLatin1String("s")) {
        const QString interface = arguments.at(0).toString();
        if (!object.properties.contains(interface))
            return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownInterface"), interface);
        return message.createReply(object.properties.value(interface));
    }
    if (message.member() == QLatin1String("Get") && message.signature() == QLatin1String("ss")) {
        const QVariantMap values = object.properties.value(arguments.at(0).toString());
        if (!values.contains(arguments.at(1).toString()))
            return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownProperty"),
                                            arguments.at(1).toString());
        // Get wraps the value in QDBusVariant so the reply's signature is "v"; GetAll's map goes
        // out as a{sv}.
        return message.createReply(QVariant::fromValue(QDBusVariant(values.value(arguments.at(1).toString()))));
    }
    // Any other member, Set included, or Get and GetAll called with other argument types, is
    // refused as read-only.
    return message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.PropertyReadOnly"), message.member());
}

void NetworkManagerStandIn::finishScan(const QString& device) {
    // LastScan grows by 1000 with each scan (1000, 2000, ...), so every finished scan gives a new,
    // larger value than the one before.
    const qlonglong lastScan = ++scans_ * 1000;
    world_.objects[device].properties[kWireless][QStringLiteral("LastScan")] = QVariant::fromValue(lastScan);
    // The signal carries the interface, the changed values and an empty list of invalidated names,
    // in the order of the standard PropertiesChanged signal.
    QDBusMessage changed = QDBusMessage::createSignal(device, kProperties, QStringLiteral("PropertiesChanged"));
    changed.setArguments(
        {kWireless, QVariantMap{{QStringLiteral("LastScan"), QVariant::fromValue(lastScan)}}, QStringList()});
    bus_.send(changed);
}

bool NetworkManagerStandIn::control(const QDBusMessage& message) {
    const QString member = message.member();
    // Hang only adds a member name. Calls already answered are unaffected, and names build up
    // until Release clears them.
    if (member == QLatin1String("Hang") && message.signature() == QLatin1String("s")) {
        hanging_.insert(message.arguments().at(0).toString());
    } else if (member == QLatin1String("Release")) {
        hanging_.clear();
        // held_ is emptied before answering, and the held calls are then answered in the order
        // they arrived.
        const QList<QDBusMessage> held = std::exchange(held_, {});
        for (const QDBusMessage& call : held)
            answer(call);
    } else if (member == QLatin1String("Held")) {
        // Held and unknown members send their own reply and return early, so the shared empty
        // reply at the end is not sent a second time.
        bus_.send(message.createReply(QVariant::fromValue<quint32>(quint32(held_.size()))));
        return true;
    } else if (member == QLatin1String("Leave")) {
        // Leave and Join drop and retake the NetworkManager bus name while the object stays
        // registered, so clients see that service vanish and come back.
        bus_.unregisterService(kService);
    } else if (member == QLatin1String("Join")) {
        bus_.registerService(kService);
    } else {
        bus_.send(message.createErrorReply(QStringLiteral("org.freedesktop.DBus.Error.UnknownMethod"), member));
        return true;
    }
    bus_.send(message.createReply());
    return true;
}

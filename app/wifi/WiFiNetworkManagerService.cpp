// NetworkManager's D-Bus API read the way the scanner reads the Windows Wi-Fi service.
// Calls on the caller's thread are short and bounded; a scan's results are read on a pool thread once
// the device's LastScan changes, and only then is the notice given, so nothing the GUI thread asks for
// afterwards waits on the bus.
#include "wifi/WiFiNetworkManagerService.h"

#include <QDBusArgument>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QHash>
#include <QLoggingCategory>
#include <QMutex>
#include <QMutexLocker>
#include <QtConcurrent/QtConcurrentRun>

#include <algorithm>

Q_DECLARE_LOGGING_CATEGORY(lcWiFiClient)

namespace {

const QString kService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kManagerPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kSettingsPath = QStringLiteral("/org/freedesktop/NetworkManager/Settings");
const QString kManagerInterface = QStringLiteral("org.freedesktop.NetworkManager");
const QString kDeviceInterface = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString kWirelessInterface = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString kAccessPointInterface = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");
const QString kSettingsInterface = QStringLiteral("org.freedesktop.NetworkManager.Settings");
const QString kConnectionInterface = QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection");
const QString kPropertiesInterface = QStringLiteral("org.freedesktop.DBus.Properties");

constexpr quint32 kDeviceTypeWifi = 2;
constexpr quint32 kApFlagPrivacy = 0x1;
constexpr quint32 kKeyMgmtPsk = 0x100;
constexpr quint32 kKeyMgmt8021X = 0x200;
constexpr quint32 kKeyMgmtSae = 0x400;
constexpr quint32 kKeyMgmtEapSuiteB192 = 0x2000;

// Calls the GUI thread waits for; NetworkManager answers these in milliseconds when it is well.
constexpr int kQuickCallMs = 1000;
// Calls of the pool thread that reads a scan's results.
constexpr int kReadCallMs = 10000;
// Neither a failed call nor a D-Bus error type; what a call without a bus gives.
constexpr int kNoBus = 1000;
constexpr int kUnknownInterface = 1001;

using Settings = QMap<QString, QVariantMap>;

int resultOf(const QDBusMessage& reply) {
    if (reply.type() == QDBusMessage::ReplyMessage)
        return 0;
    const QDBusError error(reply);
    return error.isValid() ? static_cast<int>(error.type()) : static_cast<int>(QDBusError::Other);
}

bool serviceAbsent(const QDBusMessage& reply) {
    return QDBusError(reply).type() == QDBusError::ServiceUnknown ||
           reply.errorName() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner");
}

QDBusMessage call(const QDBusConnection& bus, const QString& path, const QString& interface, const QString& method,
                  const QVariantList& arguments, int timeoutMs) {
    QDBusMessage message = QDBusMessage::createMethodCall(kService, path, interface, method);
    message.setArguments(arguments);
    return bus.call(message, QDBus::Block, timeoutMs);
}

QVariantMap allProperties(const QDBusConnection& bus, const QString& path, const QString& interface, int timeoutMs,
                          int* result) {
    const QDBusMessage reply = call(bus, path, kPropertiesInterface, QStringLiteral("GetAll"), {interface}, timeoutMs);
    *result = resultOf(reply);
    if (*result != 0 || reply.arguments().isEmpty())
        return {};
    return qdbus_cast<QVariantMap>(reply.arguments().constFirst());
}

QList<QDBusObjectPath> objectPaths(const QDBusMessage& reply) {
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qdbus_cast<QList<QDBusObjectPath>>(reply.arguments().constFirst());
}

// Paths of the Wi-Fi devices enumerated so far in this process, by interface id: a client made from
// an interface list finds its device again without asking the bus.
QMutex devicePathsMutex;
QHash<QUuid, QString>& devicePaths() {
    static QHash<QUuid, QString> paths;
    return paths;
}

QString devicePath(const QUuid& interface) {
    QMutexLocker lock(&devicePathsMutex);
    return devicePaths().value(interface);
}

} // namespace

struct WiFiNetworkManagerService::Shared {
    struct Snapshot {
        QList<Network> networks;
        QHash<QByteArray, QList<AccessPoint>> accessPoints; // by SSID
    };

    explicit Shared(const QDBusConnection& connection) : bus(connection) {}

    // Runs on a pool thread: everything after a scan, read before anyone is told.
    void readScan(const QString& path) {
        const QUuid interface = interfaceId(path);
        Snapshot snapshot;
        const QDBusMessage reply =
            call(bus, path, kWirelessInterface, QStringLiteral("GetAllAccessPoints"), {}, kReadCallMs);
        if (resultOf(reply) != 0) {
            qCWarning(lcWiFiClient) << "NetworkManager did not list the access points of" << path << "-"
                                    << QDBusError(reply).message();
            return;
        }
        struct Seen {
            QByteArray ssid;
            quint8 strongest = 0;
            bool securityEnabled = false;
            Authentication authentication = Authentication::Open;
        };
        QList<Seen> seen; // in the order NetworkManager lists the access points
        for (const QDBusObjectPath& accessPoint : objectPaths(reply)) {
            int result = 0;
            const QVariantMap properties =
                allProperties(bus, accessPoint.path(), kAccessPointInterface, kReadCallMs, &result);
            if (result == QDBusError::NoReply || result == QDBusError::Timeout)
                return; // NetworkManager is stuck: no list rather than one pool thread waiting per access point
            if (result != 0)
                continue; // gone since the list was made
            const QByteArray ssid = properties.value(QStringLiteral("Ssid")).toByteArray();
            const auto strength =
                static_cast<quint8>(qMin(100u, properties.value(QStringLiteral("Strength")).toUInt()));
            const quint32 frequencyMHz = properties.value(QStringLiteral("Frequency")).toUInt();
            snapshot.accessPoints[ssid].append(AccessPoint{frequencyMHz * 1000});
            auto entry = std::find_if(seen.begin(), seen.end(), [&](const Seen& s) { return s.ssid == ssid; });
            if (entry == seen.end()) {
                seen.append(Seen{ssid, 0, false, Authentication::Open});
                entry = seen.end() - 1;
            }
            // The network is as good, and secured the way, its strongest access point is.
            if (entry->strongest == 0 || strength > entry->strongest) {
                entry->strongest = strength;
                classify(properties.value(QStringLiteral("Flags")).toUInt(),
                         properties.value(QStringLiteral("WpaFlags")).toUInt(),
                         properties.value(QStringLiteral("RsnFlags")).toUInt(), &entry->securityEnabled,
                         &entry->authentication);
            }
        }
        const QHash<QByteArray, QStringList> profiles = savedProfiles();
        for (const Seen& network : qAsConst(seen)) {
            Network entry{QString(), network.ssid, network.strongest, network.securityEnabled, network.authentication};
            snapshot.networks.append(entry);
            for (const QString& profile : profiles.value(network.ssid)) {
                entry.profileName = profile;
                snapshot.networks.append(entry);
            }
        }
        QMutexLocker lock(&mutex);
        snapshots.insert(interface, snapshot);
        // Under the lock, so that close() cannot return while a notice is under way.
        if (notice)
            notice(interface);
    }

    // Saved Wi-Fi connections' ids by SSID; none when the settings cannot be read.
    QHash<QByteArray, QStringList> savedProfiles() {
        QHash<QByteArray, QStringList> profiles;
        const QDBusMessage reply =
            call(bus, kSettingsPath, kSettingsInterface, QStringLiteral("ListConnections"), {}, kReadCallMs);
        for (const QDBusObjectPath& connection : objectPaths(reply)) {
            const QDBusMessage settingsReply =
                call(bus, connection.path(), kConnectionInterface, QStringLiteral("GetSettings"), {}, kReadCallMs);
            if (resultOf(settingsReply) != 0 || settingsReply.arguments().isEmpty())
                continue;
            const Settings settings = qdbus_cast<Settings>(settingsReply.arguments().constFirst());
            const QVariantMap general = settings.value(QStringLiteral("connection"));
            if (general.value(QStringLiteral("type")).toString() != QLatin1String("802-11-wireless"))
                continue;
            const QByteArray ssid =
                settings.value(QStringLiteral("802-11-wireless")).value(QStringLiteral("ssid")).toByteArray();
            profiles[ssid].append(general.value(QStringLiteral("id")).toString());
        }
        return profiles;
    }

    QDBusConnection bus;
    QMutex mutex;
    ScanNotice notice;                // guarded by mutex
    QHash<QUuid, Snapshot> snapshots; // guarded by mutex
};

WiFiNetworkManagerService::WiFiNetworkManagerService() : WiFiNetworkManagerService(QDBusConnection::systemBus()) {}

WiFiNetworkManagerService::WiFiNetworkManagerService(const QDBusConnection& bus)
    : shared_(std::make_shared<Shared>(bus)) {
    qDBusRegisterMetaType<Settings>();
}

WiFiNetworkManagerService::~WiFiNetworkManagerService() {
    close();
}

int WiFiNetworkManagerService::open(quint32 clientVersion, quint32* negotiatedVersion) {
    *negotiatedVersion = clientVersion;
    if (!shared_->bus.isConnected())
        qCWarning(lcWiFiClient) << "No system bus:" << shared_->bus.lastError().message();
    return 0;
}

void WiFiNetworkManagerService::close() {
    if (subscribed_) {
        shared_->bus.disconnect(kService, QString(), kPropertiesInterface, QStringLiteral("PropertiesChanged"), this,
                                SLOT(propertiesChanged(QDBusMessage)));
        subscribed_ = false;
    }
    QMutexLocker lock(&shared_->mutex);
    shared_->notice = nullptr;
}

int WiFiNetworkManagerService::enumInterfaces(QList<WiFiInterface>* interfaces) {
    interfaces->clear();
    const QDBusConnection& bus = shared_->bus;
    if (!bus.isConnected()) {
        qCWarning(lcWiFiClient) << "No system bus, so no NetworkManager: no Wi-Fi interfaces";
        return 0;
    }
    const QDBusMessage reply =
        call(bus, kManagerPath, kManagerInterface, QStringLiteral("GetDevices"), {}, kQuickCallMs);
    if (serviceAbsent(reply)) {
        qCWarning(lcWiFiClient) << "NetworkManager is not on the system bus: no Wi-Fi interfaces";
        return 0;
    }
    if (resultOf(reply) != 0)
        return resultOf(reply);
    for (const QDBusObjectPath& device : objectPaths(reply)) {
        int result = 0;
        const QVariantMap properties = allProperties(bus, device.path(), kDeviceInterface, kQuickCallMs, &result);
        if (result != 0)
            return result;
        if (properties.value(QStringLiteral("DeviceType")).toUInt() != kDeviceTypeWifi)
            continue;
        const QUuid id = interfaceId(device.path());
        {
            QMutexLocker lock(&devicePathsMutex);
            devicePaths().insert(id, device.path());
        }
        interfaces->append(WiFiInterface(properties.value(QStringLiteral("Interface")).toString(), id));
    }
    return 0;
}

int WiFiNetworkManagerService::registerScanNotice(ScanNotice notice) {
    {
        QMutexLocker lock(&shared_->mutex);
        shared_->notice = std::move(notice);
    }
    if (subscribed_ || !shared_->bus.isConnected())
        return 0;
    // Every device's property changes: the match rule goes to the bus daemon, never to NetworkManager,
    // and follows NetworkManager should it start later.
    subscribed_ = shared_->bus.connect(kService, QString(), kPropertiesInterface, QStringLiteral("PropertiesChanged"),
                                       this, SLOT(propertiesChanged(QDBusMessage)));
    return subscribed_ ? 0 : static_cast<int>(shared_->bus.lastError().type());
}

int WiFiNetworkManagerService::scan(const QUuid& interface) {
    const QString path = devicePath(interface);
    if (path.isEmpty())
        return kUnknownInterface;
    if (!shared_->bus.isConnected())
        return kNoBus;
    QDBusMessage message =
        QDBusMessage::createMethodCall(kService, path, kWirelessInterface, QStringLiteral("RequestScan"));
    message.setArguments({QVariant::fromValue(QVariantMap())});
    // Its answer would only say whether the request was taken; the notice tells the rest.
    return shared_->bus.send(message) ? 0 : kNoBus;
}

int WiFiNetworkManagerService::availableNetworks(const QUuid& interface, QList<Network>* networks) {
    QMutexLocker lock(&shared_->mutex);
    *networks = shared_->snapshots.value(interface).networks;
    return 0;
}

int WiFiNetworkManagerService::accessPoints(const QUuid& interface, const Network& network,
                                            QList<AccessPoint>* accessPoints) {
    QMutexLocker lock(&shared_->mutex);
    *accessPoints = shared_->snapshots.value(interface).accessPoints.value(network.ssid);
    return 0;
}

QUuid WiFiNetworkManagerService::interfaceId(const QString& devicePath) {
    static const QUuid ns(QStringLiteral("{3c9b7f0e-5a61-4c8e-9d43-1f2a6b7e8c05}"));
    return QUuid::createUuidV5(ns, devicePath);
}

void WiFiNetworkManagerService::classify(quint32 flags, quint32 wpaFlags, quint32 rsnFlags, bool* securityEnabled,
                                         Authentication* authentication) {
    *securityEnabled = true;
    // A personal key wins over enterprise where an access point offers both: the printer can use it. WPA3's
    // SAE counts as such a key only beside WPA2's (transition mode); alone the printer cannot use it.
    if (rsnFlags & kKeyMgmtPsk)
        *authentication = Authentication::RsnaPsk;
    else if (rsnFlags & kKeyMgmtSae)
        *authentication = Authentication::Sae;
    else if (rsnFlags & (kKeyMgmt8021X | kKeyMgmtEapSuiteB192))
        *authentication = Authentication::Rsna;
    else if (wpaFlags & kKeyMgmtPsk)
        *authentication = Authentication::WpaPsk;
    else if (wpaFlags & kKeyMgmt8021X)
        *authentication = Authentication::Wpa;
    else if (wpaFlags != 0 || rsnFlags != 0)
        *authentication = Authentication::Other; // opportunistic encryption and the like
    else if (flags & kApFlagPrivacy)
        *authentication = Authentication::SharedKey; // privacy without WPA: WEP
    else {
        *securityEnabled = false;
        *authentication = Authentication::Open;
    }
}

void WiFiNetworkManagerService::propertiesChanged(const QDBusMessage& message) {
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 2 || arguments.at(0).toString() != kWirelessInterface)
        return;
    const QVariantMap changed = qdbus_cast<QVariantMap>(arguments.at(1));
    if (!changed.contains(QStringLiteral("LastScan")))
        return;
    QtConcurrent::run([shared = shared_, path = message.path()] { shared->readScan(path); });
}

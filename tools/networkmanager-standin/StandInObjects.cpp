// The stand-in NetworkManager's fixed world.
#include "StandInObjects.h"

#include <QDBusObjectPath>

namespace {

// Object paths of the manager, its devices, access points and settings all begin with this root,
// and the manager itself is served at it.
const QString kRoot = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kDevice = QStringLiteral("org.freedesktop.NetworkManager.Device");
const QString kWireless = QStringLiteral("org.freedesktop.NetworkManager.Device.Wireless");
const QString kAccessPoint = QStringLiteral("org.freedesktop.NetworkManager.AccessPoint");

// Security flag words as NetworkManager reports them.
constexpr quint32 kPrivacy = 0x1;
constexpr quint32 kPairTkip = 0x4;
constexpr quint32 kPairCcmp = 0x8;
constexpr quint32 kGroupTkip = 0x40;
constexpr quint32 kGroupCcmp = 0x80;
constexpr quint32 kPsk = 0x100;
constexpr quint32 k8021X = 0x200;
constexpr quint32 kSae = 0x400;

// One access point as the tables in standard() list it; flags, wpa and rsn take the security words
// above and become the Flags, WpaFlags and RsnFlags properties.
struct Ap {
    QByteArray ssid;
    quint32 frequencyMHz;
    quint8 strength;
    quint32 flags;
    quint32 wpa;
    quint32 rsn;
};

// Turns path strings into QDBusObjectPath values so a list property carries the "ao" type rather
// than an array of strings.
QVariant paths(const QList<QString>& list) {
    QList<QDBusObjectPath> result;
    for (const QString& path : list)
        result.append(QDBusObjectPath(path));
    return QVariant::fromValue(result);
}

// An SSID the printer's network list can carry as it is.
bool plainName(const QByteArray& ssid) {
    // An empty SSID is the hidden network, which the printer's list leaves out.
    if (ssid.isEmpty())
        return false;
    // Only printable ASCII passes, and ':' and ';' are refused because printerNetworks() uses them
    // as field and entry separators; the Latin-1 "Caf\xe9" fails here whether char is signed or
    // not.
    for (const char c : ssid) {
        if (c < 0x20 || c > 0x7e || c == ':' || c == ';')
            return false;
    }
    return true;
}

} // namespace

const QString StandInObjects::kDemoKey = QStringLiteral("secret123");
const QString StandInObjects::kDemoWepKey = QStringLiteral("12345");

// Walks every device's access points, hidden ones included, keeps one entry per SSID and joins
// them as ssid:key:encryption:strength entries separated by ';'.
QString StandInObjects::printerNetworks() const {
    struct Reachable {
        int encryption;
        QString key;
        quint8 strength;
    };
    // Keyed by raw SSID; QMap keeps its keys sorted, so the output lists networks in byte order of
    // their names.
    QMap<QByteArray, Reachable> reachable;
    for (const QList<QString>& aps : accessPoints) {
        for (const QString& path : aps) {
            const QVariantMap ap = objects.value(path).properties.value(kAccessPoint);
            const QByteArray ssid = ap.value(QStringLiteral("Ssid")).toByteArray();
            const quint32 frequency = ap.value(QStringLiteral("Frequency")).toUInt();
            // 2400 to 2499 MHz passes, so Office5G, Edge4915, Band5900 and HomeNet's 5180 MHz
            // point are dropped here.
            if (!plainName(ssid) || frequency < 2400 || frequency >= 2500) // the printer's radio is 2.4 GHz only
                continue;
            // WPA and RSN words are merged so a WPA1 network such as LegacyWpa, whose PSK bit sits
            // in WpaFlags, counts the same as a WPA2 one.
            const quint32 security =
                ap.value(QStringLiteral("WpaFlags")).toUInt() | ap.value(QStringLiteral("RsnFlags")).toUInt();
            const bool privacy = ap.value(QStringLiteral("Flags")).toUInt() & kPrivacy;
            Reachable network{0, QString(), static_cast<quint8>(ap.value(QStringLiteral("Strength")).toUInt())};
            // Encryption 2 is PSK, 1 is WEP (privacy bit with no WPA or RSN flags, as OldWep) and
            // 0 is open with an empty key, as Cafe; a PSK bit wins whatever else is set, while
            // SaeOnly and CorpNet carry no PSK bit and are skipped.
            if (security & kPsk)
                network = {2, kDemoKey, network.strength};
            else if (security != 0)
                continue; // SAE or 802.1X: beyond the printer's firmware
            else if (privacy)
                network = {1, kDemoWepKey, network.strength};
            // A stronger sighting replaces a weaker one and a tie keeps the first: HomeNet is seen
            // at 80 on wlan0 and at 90 on wlan1, so 90 is kept.
            if (!reachable.contains(ssid) || reachable.value(ssid).strength < network.strength)
                reachable.insert(ssid, network);
        }
    }
    QStringList entries;
    // With the standard world this yields
    // Cafe::0:30;HomeNet:secret123:2:90;LegacyWpa:secret123:2:35;OldWep:12345:1:40;Upstairs:secret123:2:50.
    for (auto it = reachable.cbegin(); it != reachable.cend(); ++it)
        entries.append(QStringLiteral("%1:%2:%3:%4")
                           .arg(QString::fromLatin1(it.key()), it->key)
                           .arg(it->encryption)
                           .arg(it->strength));
    return entries.join(QLatin1Char(';'));
}

StandInObjects StandInObjects::standard() {
    StandInObjects world;
    const quint32 wpa2 = kPairCcmp | kGroupCcmp;
    // The first Wi-Fi device's table: 2.4 GHz points from 2412 to 2462 MHz, 5 GHz ones, points at
    // 4915 and 5900 MHz, plus the hidden entry with an empty SSID and the Latin-1 one.
    const QList<Ap> first = {
        {"HomeNet", 2412, 80, kPrivacy, 0, wpa2 | kPsk},
        {"HomeNet", 5180, 60, kPrivacy, 0, wpa2 | kPsk},
        {"Office5G", 5500, 70, kPrivacy, 0, wpa2 | kPsk},
        {"SaeOnly", 2437, 55, kPrivacy, 0, wpa2 | kSae},
        {"CorpNet", 2462, 65, kPrivacy, 0, wpa2 | k8021X},
        {"OldWep", 2422, 40, kPrivacy, 0, 0},
        {"Cafe", 2442, 30, 0, 0, 0},
        {"", 2457, 20, kPrivacy, 0, wpa2 | kPsk},
        {QByteArray("Caf\xe9", 4), 2417, 45, 0, 0, 0},
        {"LegacyWpa", 2427, 35, kPrivacy, kPairTkip | kGroupTkip | kPsk, 0},
        {"Edge4915", 4915, 50, kPrivacy, 0, wpa2 | kPsk},
        {"Band5900", 5900, 50, kPrivacy, 0, wpa2 | kPsk},
    };
    // wlan1 repeats HomeNet on another channel with a stronger signal, which exercises the
    // strongest-wins rule in printerNetworks().
    const QList<Ap> second = {
        {"Upstairs", 2412, 50, kPrivacy, 0, wpa2 | kPsk},
        {"HomeNet", 2437, 90, kPrivacy, 0, wpa2 | kPsk},
    };

    // Shared by every addDevice call, so access point paths run on across devices: wlan0's twelve
    // take 1 to 12 and wlan1's two take 13 and 14.
    int apNumber = 0;
    auto addDevice = [&](int number, const QString& interfaceName, quint32 type, const QString& mac,
                         const QList<Ap>& aps) {
        // Device paths end in the number passed in, so wlan0 is Devices/1, eth0 Devices/2 and
        // wlan1 Devices/3.
        const QString path = kRoot + QStringLiteral("/Devices/%1").arg(number);
        StandInObject device;
        device.properties[kDevice] = {
            {QStringLiteral("Interface"), interfaceName},
            {QStringLiteral("Driver"), type == 2 ? QStringLiteral("iwlwifi") : QStringLiteral("e1000e")},
            {QStringLiteral("DeviceType"), QVariant::fromValue<quint32>(type)},
            {QStringLiteral("State"), QVariant::fromValue<quint32>(100)},
            {QStringLiteral("HwAddress"), mac},
            {QStringLiteral("Managed"), true},
        };
        // Only type 2 devices get access points and the Wireless interface; the wired device has
        // just the Device properties.
        if (type == 2) {
            QList<QString> all;
            QList<QString> visible;
            for (const Ap& ap : aps) {
                // Pre-increment starts numbering at 1; the same number, as two hex digits, ends
                // the point's HwAddress, so the twelfth reads 02:00:00:00:01:0c.
                const QString apPath = kRoot + QStringLiteral("/AccessPoint/%1").arg(++apNumber);
                StandInObject accessPoint;
                accessPoint.properties[kAccessPoint] = {
                    {QStringLiteral("Flags"), QVariant::fromValue<quint32>(ap.flags)},
                    {QStringLiteral("WpaFlags"), QVariant::fromValue<quint32>(ap.wpa)},
                    {QStringLiteral("RsnFlags"), QVariant::fromValue<quint32>(ap.rsn)},
                    {QStringLiteral("Ssid"), ap.ssid},
                    {QStringLiteral("Frequency"), QVariant::fromValue<quint32>(ap.frequencyMHz)},
                    {QStringLiteral("HwAddress"),
                     QStringLiteral("02:00:00:00:01:%1").arg(apNumber, 2, 16, QLatin1Char('0'))},
                    {QStringLiteral("Mode"), QVariant::fromValue<quint32>(2)},
                    {QStringLiteral("MaxBitrate"), QVariant::fromValue<quint32>(270000)},
                    {QStringLiteral("Strength"), QVariant::fromValue<quint8>(ap.strength)},
                    {QStringLiteral("LastSeen"), QVariant::fromValue<qint32>(1000)},
                };
                world.objects.insert(apPath, accessPoint);
                all.append(apPath);
                // The hidden point is still served and kept in accessPoints, but left out of the
                // device's AccessPoints property.
                if (!ap.ssid.isEmpty())
                    visible.append(apPath);
            }
            // Keeps the full list, hidden points included, which printerNetworks() walks.
            world.accessPoints.insert(path, all);
            device.properties[kWireless] = {
                {QStringLiteral("HwAddress"), mac},
                {QStringLiteral("PermHwAddress"), mac},
                {QStringLiteral("Mode"), QVariant::fromValue<quint32>(2)},
                {QStringLiteral("Bitrate"), QVariant::fromValue<quint32>(0)},
                {QStringLiteral("AccessPoints"), paths(visible)},
                {QStringLiteral("ActiveAccessPoint"), QVariant::fromValue(QDBusObjectPath(QStringLiteral("/")))},
                {QStringLiteral("WirelessCapabilities"), QVariant::fromValue<quint32>(0x7ff)},
                {QStringLiteral("LastScan"), QVariant::fromValue<qlonglong>(-1)},
            };
        }
        // Inserted only after the wireless properties are filled in, since the map stores its own
        // copy of the device.
        world.objects.insert(path, device);
        world.devices.append(path);
    };
    // Call order fixes the order of devices, which becomes the Devices and AllDevices properties
    // below, and the access point numbering.
    addDevice(1, QStringLiteral("wlan0"), 2, QStringLiteral("02:00:00:00:00:01"), first);
    addDevice(2, QStringLiteral("eth0"), 1, QStringLiteral("02:00:00:00:00:02"), {});
    addDevice(3, QStringLiteral("wlan1"), 2, QStringLiteral("02:00:00:00:00:03"), second);

    // Built after the devices so that world.devices is complete when the Devices lists are made.
    StandInObject manager;
    manager.properties[QStringLiteral("org.freedesktop.NetworkManager")] = {
        {QStringLiteral("Devices"), paths(world.devices)},
        {QStringLiteral("AllDevices"), paths(world.devices)},
        {QStringLiteral("WirelessEnabled"), true},
        {QStringLiteral("WirelessHardwareEnabled"), true},
        {QStringLiteral("NetworkingEnabled"), true},
        {QStringLiteral("Version"), QStringLiteral("1.42.4")},
        {QStringLiteral("State"), QVariant::fromValue<quint32>(70)},
    };
    world.objects.insert(kRoot, manager);

    const QString settingsPath = kRoot + QStringLiteral("/Settings");
    const QString homePath = settingsPath + QStringLiteral("/1");
    const QString wiredPath = settingsPath + QStringLiteral("/2");
    // Each saved connection is stored as settings grouped by section name; the wireless one names
    // HomeNet by its SSID bytes.
    world.connectionSettings.insert(
        homePath, {{QStringLiteral("connection"),
                    {{QStringLiteral("id"), QStringLiteral("Home Network")},
                     {QStringLiteral("type"), QStringLiteral("802-11-wireless")},
                     {QStringLiteral("uuid"), QStringLiteral("7f0c1f7e-0d7e-4c55-9a57-4b7f1b7e2a01")}}},
                   {QStringLiteral("802-11-wireless"),
                    {{QStringLiteral("ssid"), QByteArray("HomeNet")},
                     {QStringLiteral("mode"), QStringLiteral("infrastructure")}}}});
    world.connectionSettings.insert(
        wiredPath, {{QStringLiteral("connection"),
                     {{QStringLiteral("id"), QStringLiteral("Wired connection 1")},
                      {QStringLiteral("type"), QStringLiteral("802-3-ethernet")},
                      {QStringLiteral("uuid"), QStringLiteral("7f0c1f7e-0d7e-4c55-9a57-4b7f1b7e2a02")}}}});
    StandInObject settings;
    settings.properties[QStringLiteral("org.freedesktop.NetworkManager.Settings")] = {
        {QStringLiteral("Connections"), paths(world.connectionSettings.keys())},
        {QStringLiteral("Hostname"), QStringLiteral("standin")},
        {QStringLiteral("CanModify"), false},
    };
    world.objects.insert(settingsPath, settings);
    // Each connection path also becomes an object; its Filename ends in the path's last segment,
    // so Settings/1 gets system-connections/1.
    for (const QString& path : world.connectionSettings.keys()) {
        StandInObject connection;
        connection.properties[QStringLiteral("org.freedesktop.NetworkManager.Settings.Connection")] = {
            {QStringLiteral("Unsaved"), false},
            {QStringLiteral("Flags"), QVariant::fromValue<quint32>(0)},
            {QStringLiteral("Filename"),
             QStringLiteral("/etc/NetworkManager/system-connections/") + path.section('/', -1)},
        };
        world.objects.insert(path, connection);
    }
    return world;
}

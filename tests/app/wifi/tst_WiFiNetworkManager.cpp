// The NetworkManager backend over a real private bus (dbus-daemon) against the stand-in NetworkManager:
// interfaces, a scan's networks, an absent service and a hanging one; and the stand-in held to
// NetworkManager's own interface descriptions.
#include "StandInNetworkManager.h"
#include "wifi/WiFiClient.h"
#include "wifi/WiFiFakeService.h"
#include "wifi/WiFiNetwork.h"
#include "wifi/WiFiNetworkManagerService.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusVariant>
#include <QDateTime>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QFile>
#include <QSignalSpy>
#include <QXmlStreamReader>
#include <QtTest>

#include <stdexcept>

#include <csignal>

namespace {

const QString kInterfaceDirectory = QStringLiteral("/usr/share/dbus-1/interfaces");

// "profile|ssid|quality|security|bands", sorted, so a whole scan compares in one line.
QStringList describe(const QList<WiFiNetwork>& networks) {
    QStringList lines;
    for (const WiFiNetwork& n : networks)
        lines << QStringLiteral("%1|%2|%3|%4|%5")
                     .arg(n.profileName(), n.ssid())
                     .arg(n.signalQuality())
                     .arg(int(n.security()))
                     .arg(int(n.bands()));
    // Sorting makes the comparison independent of the order a scan reports networks in. Security
    // and bands are printed as plain ints, so the expected lines build them from the same enum
    // values.
    lines.sort();
    return lines;
}

// Members of one interface as a description file or an introspection gives them: "method Name(in)->(out)",
// "signal Name(args)", "property Name type".
QMap<QString, QStringList> members(const QByteArray& xml) {
    QMap<QString, QStringList> result;
    QXmlStreamReader reader(xml);
    QString interface;
    QString member;
    QString kind;
    QString in;
    QString out;
    // A small state machine: the current interface and member stay set while their child elements
    // are read, and a member is written out only at its end element.
    while (!reader.atEnd()) {
        reader.readNext();
        const auto attributes = reader.attributes();
        if (reader.isStartElement() && reader.name() == QLatin1String("interface")) {
            interface = attributes.value(QLatin1String("name")).toString();
        } else if (reader.isStartElement() &&
                   (reader.name() == QLatin1String("method") || reader.name() == QLatin1String("signal"))) {
            kind = reader.name().toString();
            member = attributes.value(QLatin1String("name")).toString();
            // Arguments are reset for each member, so types never carry over from the previous
            // method or signal.
            in.clear();
            out.clear();
        } else if (reader.isStartElement() && reader.name() == QLatin1String("arg") && !member.isEmpty()) {
            // Signal arguments carry no direction, so they all count as inputs.
            const bool output = attributes.value(QLatin1String("direction")) == QLatin1String("out");
            (output ? out : in) += attributes.value(QLatin1String("type")).toString();
        } else if (reader.isEndElement() &&
                   (reader.name() == QLatin1String("method") || reader.name() == QLatin1String("signal"))) {
            // A method with one argument of type "ao" and direction out becomes "method
            // GetDevices()->(ao)". A signal with an argument of type "o" becomes "signal Name(o)".
            result[interface] << (kind == QLatin1String("method")
                                      ? QStringLiteral("method %1(%2)->(%3)").arg(member, in, out)
                                      : QStringLiteral("signal %1(%2)").arg(member, in));
            member.clear();
        } else if (reader.isStartElement() && reader.name() == QLatin1String("property")) {
            // A property is recorded at its start element with its name and type only. Its access
            // mode is left out, so only name and type are compared.
            result[interface] << QStringLiteral("property %1 %2")
                                     .arg(attributes.value(QLatin1String("name")).toString(),
                                          attributes.value(QLatin1String("type")).toString());
        }
    }
    return result;
}

// A container value from GetAll stays as an undecoded QDBusArgument, so its own signature is read.
// A plain value's signature comes from its Qt type; a uint, for example, gives "u".
QString signatureOf(const QVariant& value) {
    if (value.userType() == qMetaTypeId<QDBusArgument>())
        return value.value<QDBusArgument>().currentSignature();
    return QString::fromLatin1(QDBusMetaType::typeToSignature(value.userType()));
}

} // namespace

class tst_WiFiNetworkManager : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();

    void interfacesAreTheWifiDevices();
    void scanReadsEveryKindOfNetwork();
    void secondDeviceHasItsOwnNetworks();
    void absentServiceMeansNoInterfaces();
    void hangingInterfaceQueryFailsInBoundedTime();
    void hangingScanLeavesTheGuiThreadFree();
    void standInFollowsNetworkManagerInterfaces();
    void privateBusEndsWithItsStarter();
    void flagsClassification_data();
    void flagsClassification();

private:
    QList<WiFiNetwork> scan(const WiFiInterface& interface);
    WiFiInterface interfaceNamed(const QString& name);

    StandInNetworkManager standIn_;
};

void tst_WiFiNetworkManager::initTestCase() {
    QVERIFY2(standIn_.start(), qPrintable(standIn_.errorText()));
    QVERIFY(QDBusConnection::systemBus().isConnected());
}

void tst_WiFiNetworkManager::cleanup() {
    // Runs after every test, whether or not it used hang() or leave(). Release answers any held
    // call, and join puts the service back on the bus, so a failed test cannot stall the next one.
    QVERIFY(standIn_.release());
    QVERIFY(standIn_.join());
}

// Matches on the description. When no interface matches, a default WiFiInterface is returned,
// which callers detect by its null guid.
WiFiInterface tst_WiFiNetworkManager::interfaceNamed(const QString& name) {
    for (const WiFiInterface& interface : WiFiClient::interfaces())
        if (interface.description() == name)
            return interface;
    return {};
}

// Each call uses a fresh client. If scanCompleted does not arrive within 15 s, the result is an
// empty list, so a lost scan shows as a mismatch rather than a hang. The networks are the first
// argument of the first emission.
QList<WiFiNetwork> tst_WiFiNetworkManager::scan(const WiFiInterface& interface) {
    WiFiClient client(interface);
    QSignalSpy completed(&client, &WiFiClient::scanCompleted);
    client.startScan();
    if (!completed.wait(15000))
        return {};
    return completed.at(0).at(0).value<QList<WiFiNetwork>>();
}

void tst_WiFiNetworkManager::interfacesAreTheWifiDevices() {
    const QList<WiFiInterface> interfaces = WiFiClient::interfaces();
    QCOMPARE(interfaces.size(), 2); // the wired device is left out
    QCOMPARE(interfaces[0].description(), QStringLiteral("wlan0"));
    QCOMPARE(interfaces[1].description(), QStringLiteral("wlan1"));
    // interfaceNamed signals "not found" with a null guid, so a real interface must never have
    // one.
    QVERIFY(!interfaces[0].guid().isNull());
    QVERIFY(interfaces[0].guid() != interfaces[1].guid());
    QCOMPARE(WiFiClient::interfaces(), interfaces); // the same ids every time
}

void tst_WiFiNetworkManager::scanReadsEveryKindOfNetwork() {
    const WiFiInterface wlan0 = interfaceNamed(QStringLiteral("wlan0"));
    QVERIFY(!wlan0.guid().isNull());
    const int open = WiFiClient::OPEN, wep = WiFiClient::WEP, psk = WiFiClient::WPA_PSK, ent = WiFiClient::WPA_ENT,
              sae = WiFiClient::WPA3_SAE;
    // Twelve networks, the same count hangingScanLeavesTheGuiThreadFree expects. HomeNet appears
    // once as an access point and once under its saved connection's profile name.
    QStringList expected = {
        QStringLiteral("|HomeNet|80|%1|3").arg(psk),
        QStringLiteral("Home Network|HomeNet|80|%1|3").arg(psk), // the saved connection's entry
        QStringLiteral("|Office5G|70|%1|2").arg(psk),
        QStringLiteral("|SaeOnly|55|%1|1").arg(sae),
        QStringLiteral("|CorpNet|65|%1|1").arg(ent),
        QStringLiteral("|OldWep|40|%1|1").arg(wep),
        QStringLiteral("|Cafe|30|%1|1").arg(open),
        QStringLiteral("||20|%1|1").arg(psk), // hidden: only GetAllAccessPoints lists it
        QStringLiteral("|Caf\u00e9|45|%1|1").arg(open),
        QStringLiteral("|LegacyWpa|35|%1|1").arg(psk),
        QStringLiteral("|Edge4915|50|%1|2").arg(psk),
        QStringLiteral("|Band5900|50|%1|0").arg(psk),
    };
    expected.sort();
    QCOMPARE(describe(scan(wlan0)), expected);
}

void tst_WiFiNetworkManager::secondDeviceHasItsOwnNetworks() {
    const WiFiInterface wlan1 = interfaceNamed(QStringLiteral("wlan1"));
    const int psk = WiFiClient::WPA_PSK;
    // wlan1 reports HomeNet with its own quality and band value, unlike the entry on wlan0. This
    // shows each device is scanned separately.
    QStringList expected = {QStringLiteral("|HomeNet|90|%1|1").arg(psk),
                            QStringLiteral("Home Network|HomeNet|90|%1|1").arg(psk),
                            QStringLiteral("|Upstairs|50|%1|1").arg(psk)};
    expected.sort();
    QCOMPARE(describe(scan(wlan1)), expected);
}

void tst_WiFiNetworkManager::absentServiceMeansNoInterfaces() {
    // With the service off the bus, interfaces() must log exactly this warning and return empty.
    // QTest fails the test if the ignored message is never emitted.
    QVERIFY(standIn_.leave());
    QTest::ignoreMessage(QtWarningMsg, "NetworkManager is not on the system bus: no Wi-Fi interfaces");
    QVERIFY(WiFiClient::interfaces().isEmpty());
    // Once the service rejoins, the count is back to two. No empty result is kept from the absent
    // period.
    QVERIFY(standIn_.join());
    QCOMPARE(WiFiClient::interfaces().size(), 2);
}

void tst_WiFiNetworkManager::hangingInterfaceQueryFailsInBoundedTime() {
    QVERIFY(standIn_.hang(QStringLiteral("GetDevices")));
    QTest::ignoreMessage(QtWarningMsg,
                         QRegularExpression(QStringLiteral("^Error querying Wlan interfaces - result: \\d+$")));
    QString thrown;
    try {
        WiFiClient::interfaces();
    } catch (const std::runtime_error& error) {
        thrown = QString::fromUtf8(error.what());
    }
    QCOMPARE(thrown, QStringLiteral("Cannot query Wlan interfaces"));
}

void tst_WiFiNetworkManager::hangingScanLeavesTheGuiThreadFree() {
    const WiFiInterface wlan0 = interfaceNamed(QStringLiteral("wlan0"));
    WiFiClient client(wlan0);
    QSignalSpy completed(&client, &WiFiClient::scanCompleted);
    // The hang is set before startScan, so the scan's GetAllAccessPoints call is the one held.
    QVERIFY(standIn_.hang(QStringLiteral("GetAllAccessPoints")));
    client.startScan();
    // The scan is done and its results are being read off the GUI thread: the stand-in holds the call
    // while this thread goes on serving its events (QTRY runs them).
    QTRY_COMPARE(standIn_.held(), 1);
    // While the call is held, no result may be delivered.
    QCOMPARE(completed.count(), 0);
    QVERIFY(standIn_.release());
    QVERIFY(completed.wait(15000));
    QCOMPARE(completed.at(0).at(0).value<QList<WiFiNetwork>>().size(), 12);
}

void tst_WiFiNetworkManager::standInFollowsNetworkManagerInterfaces() {
    QDBusConnection bus = QDBusConnection::systemBus();
    // A breadth-first walk over every object the service exports, starting at the root.
    QStringList paths = {QStringLiteral("/")};
    int checked = 0;
    while (!paths.isEmpty()) {
        const QString path = paths.takeFirst();
        const QDBusMessage reply =
            bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.NetworkManager"), path,
                                                    QStringLiteral("org.freedesktop.DBus.Introspectable"),
                                                    QStringLiteral("Introspect")),
                     QDBus::Block, 5000);
        QVERIFY2(reply.type() == QDBusMessage::ReplyMessage, qPrintable(path + ": " + reply.errorMessage()));
        const QString xml = reply.arguments().value(0).toString();
        QXmlStreamReader nodes(xml);
        // Only direct child nodes are queued. The outer node takes depth from 0 to 1, a child sees
        // depth 1 and raises it to 2, and its end element brings it back. A child "org" of "/"
        // becomes "/org", and a child "Devices" of "/org" becomes "/org/Devices".
        int depth = 0;
        while (!nodes.atEnd()) {
            nodes.readNext();
            if (nodes.isStartElement() && nodes.name() == QLatin1String("node") && depth++ == 1)
                paths << (path == QLatin1String("/") ? path : path + '/') + nodes.attributes().value("name").toString();
            else if (nodes.isEndElement() && nodes.name() == QLatin1String("node"))
                --depth;
        }

        // Interfaces outside the NetworkManager prefix, such as the standard D-Bus ones, are
        // skipped below.
        const QMap<QString, QStringList> served = members(xml.toUtf8());
        for (auto it = served.cbegin(); it != served.cend(); ++it) {
            if (!it.key().startsWith(QLatin1String("org.freedesktop.NetworkManager")))
                continue;
            QFile file(kInterfaceDirectory + '/' + it.key() + QStringLiteral(".xml"));
            QVERIFY2(file.open(QIODevice::ReadOnly), qPrintable(file.fileName()));
            const QStringList described = members(file.readAll()).value(it.key());
            for (const QString& member : it.value()) {
                QVERIFY2(described.contains(member), qPrintable(path + ": " + it.key() + ": " + member));
                ++checked;
            }
            // What GetAll actually sends carries the types the description gives.
            const QDBusMessage all =
                bus.call(QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.NetworkManager"), path,
                                                        QStringLiteral("org.freedesktop.DBus.Properties"),
                                                        QStringLiteral("GetAll"))
                             << it.key(),
                         QDBus::Block, 5000);
            QVERIFY2(all.type() == QDBusMessage::ReplyMessage, qPrintable(path + ": " + all.errorMessage()));
            // GetAll answers with one a{sv} map, read entry by entry as a QDBusArgument.
            const QDBusArgument map = all.arguments().at(0).value<QDBusArgument>();
            map.beginMap();
            while (!map.atEnd()) {
                QString name;
                QDBusVariant value;
                map.beginMapEntry();
                map >> name >> value;
                map.endMapEntry();
                // Each sent value is formatted like a property from members(), so the
                // description's name and type must both match.
                const QString property = QStringLiteral("property %1 %2").arg(name, signatureOf(value.variant()));
                QVERIFY2(described.contains(property), qPrintable(path + ": " + it.key() + ": sent " + property));
            }
            map.endMap();
        }
    }
    QVERIFY2(checked > 40, qPrintable(QString::number(checked))); // the walk reached the devices and access points
}

// A test that crashes must not leave its stand-in and private bus behind: they would hold the test's output
// open and keep its runner waiting.
void tst_WiFiNetworkManager::privateBusEndsWithItsStarter() {
    QProcess starter;
    starter.start(QStringLiteral("/bin/sh"), {QStringLiteral("-c"), QStringLiteral("\"$0\" --private-bus & wait"),
                                              StandInNetworkManager::program()});
    QVERIFY(starter.waitForStarted(10000));
    while (!starter.canReadLine())
        QVERIFY2(starter.waitForReadyRead(15000), "the stand-in never said it was ready");
    const QString address =
        QJsonDocument::fromJson(starter.readLine()).object().value(QStringLiteral("address")).toString();
    QVERIFY(!address.isEmpty());
    const auto reachable = [&address] {
        // Each probe gets a fresh name and drops it afterwards, so every probe is a new connection
        // rather than one Qt has kept under that name.
        const QString name = QStringLiteral("probe-%1").arg(QDateTime::currentMSecsSinceEpoch());
        const bool connected = QDBusConnection::connectToBus(address, name).isConnected();
        QDBusConnection::disconnectFromBus(name);
        return connected;
    };
    QVERIFY(reachable());
    ::kill(pid_t(starter.processId()), SIGKILL);
    QVERIFY(starter.waitForFinished(10000));
    // Once its starter is gone, the private bus must close within 15 s.
    QTRY_VERIFY_WITH_TIMEOUT(!reachable(), 15000);
}

void tst_WiFiNetworkManager::flagsClassification_data() {
    QTest::addColumn<uint>("flags");
    QTest::addColumn<uint>("wpa");
    QTest::addColumn<uint>("rsn");
    QTest::addColumn<int>("security"); // as the scanner ends up reading it

    // Each row gives the raw flags, WPA flags and RSN flags as uints, and the security the client
    // should report for them.
    QTest::newRow("open") << 0u << 0u << 0u << int(WiFiClient::OPEN);
    QTest::newRow("privacy alone: WEP") << 1u << 0u << 0u << int(WiFiClient::WEP);
    QTest::newRow("WPA2-PSK") << 1u << 0u << 0x188u << int(WiFiClient::WPA_PSK);
    QTest::newRow("WPA3-SAE only") << 1u << 0u << 0x488u << int(WiFiClient::WPA3_SAE);
    QTest::newRow("WPA2/WPA3 transition") << 1u << 0u << 0x588u << int(WiFiClient::WPA_PSK);
    QTest::newRow("WPA-PSK (TKIP)") << 1u << 0x144u << 0u << int(WiFiClient::WPA_PSK);
    QTest::newRow("WPA2-Enterprise") << 1u << 0u << 0x288u << int(WiFiClient::WPA_ENT);
    QTest::newRow("WPA3-Enterprise 192-bit") << 1u << 0u << 0x2088u << int(WiFiClient::WPA_ENT);
    QTest::newRow("WPA-Enterprise") << 1u << 0x244u << 0u << int(WiFiClient::WPA_ENT);
    QTest::newRow("OWE: no key to give") << 0u << 0u << 0x888u << int(WiFiClient::OPEN);
}

void tst_WiFiNetworkManager::flagsClassification() {
    QFETCH(uint, flags);
    QFETCH(uint, wpa);
    QFETCH(uint, rsn);
    QFETCH(int, security);
    // Through the scanner with a one-network service, so the mapping is checked end to end.
    bool enabled = false;
    WiFiService::Authentication authentication = WiFiService::Authentication::Open;
    // classify sets enabled and authentication through the pointers. The starting values above are
    // only defaults.
    WiFiNetworkManagerService::classify(flags, wpa, rsn, &enabled, &authentication);
    auto state = std::make_shared<WiFiFakeService::State>();
    const QUuid id = QUuid::createUuid();
    // One network under the interface's id: no profile name, ssid "n", quality 50, and the
    // classified security.
    state->networks[id] = {WiFiService::Network{QString(), "n", 50, enabled, authentication}};
    WiFiClient client(WiFiInterface(QStringLiteral("x"), id), std::make_unique<WiFiFakeService>(state));
    QSignalSpy completed(&client, &WiFiClient::scanCompleted);
    // Announcing the scan as complete makes the client read the single network, whose security is
    // then compared.
    state->notifyScanComplete(id);
    QVERIFY(completed.wait(5000));
    QCOMPARE(int(completed.at(0).at(0).value<QList<WiFiNetwork>>().at(0).security()), security);
}

QTEST_GUILESS_MAIN(tst_WiFiNetworkManager)
#include "tst_WiFiNetworkManager.moc"

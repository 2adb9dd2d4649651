// Every operation of the device through the real library to a stand-in printer and its firmware.
#include "PrinterTestSupport.h"

#include "printers/OrraJobSend.h"

#include <QFuture>
#include <QHash>
#include <QJsonArray>
#include <QMutex>
#include <QRegularExpression>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <libusb.h>

#include <chrono>

using namespace printertest;

namespace {

// The firmware's "__return__" per command name, as JSON text; commands not listed answer 0. Shared with
// the printer's reply thread.
struct FirmwareAnswers {
    // Guards returns: set runs on the test thread while reply runs on the printer's reply thread.
    QMutex lock;
    // Command name to raw JSON text, spliced into the reply as it stands, so each value must
    // itself be valid JSON (a number, an object, and so on).
    QHash<QString, QByteArray> returns;

    // A later set for the same command replaces the earlier answer.
    void set(const QString& command, const QByteArray& json) {
        QMutexLocker guard(&lock);
        returns.insert(command, json);
    }
    // Reads the request's "command" object and echoes its idx and name back so the library can
    // pair reply and request. For example, idx 5 and name "wifi_client_get_status" with nothing
    // set gives {"command":{"idx":5,"name":"wifi_client_get_status","__return__":0}}. A request
    // that is not JSON parses to an empty object, giving name "" and idx 0.
    std::string reply(const std::string& requestData) {
        const QJsonObject command =
            QJsonDocument::fromJson(QByteArray::fromStdString(requestData)).object().value("command").toObject();
        const QString name = command.value("name").toString();
        // The answer for any command that has no entry.
        QByteArray value = "0";
        {
            // The lock is held only for the lookup; the reply is built outside it.
            QMutexLocker guard(&lock);
            value = returns.value(name, value);
        }
        return (R"({"command":{"idx":)" + QByteArray::number(command.value("idx").toInt()) + R"(,"name":")" +
                name.toUtf8() + R"(","__return__":)" + value + "}}")
            .toStdString();
    }
};

// The "command" objects the printer received, in order.
QList<QJsonObject> commandsReceived(const StandInPrinter& printer) {
    // An envelope that does not parse, or has no data.command, adds an empty object, so indices
    // still follow the order of the envelopes.
    QList<QJsonObject> result;
    for (const std::string& envelope : printer.envelopes())
        result << QJsonDocument::fromJson(QByteArray::fromStdString(envelope))
                      .object()
                      .value("data")
                      .toObject()
                      .value("command")
                      .toObject();
    return result;
}

// A command without a name contributes an empty string, which keeps the list aligned with the
// commands.
QStringList names(const QList<QJsonObject>& commands) {
    QStringList result;
    for (const QJsonObject& command : commands)
        result << command.value("name").toString();
    return result;
}

// Each array element's integer is cut to one char; a value that is not an array yields an empty
// result.
QByteArray bytesOf(const QJsonValue& array) {
    QByteArray result;
    for (const QJsonValue& value : array.toArray())
        result.append(static_cast<char>(value.toInt()));
    return result;
}

// Zero-fills up to the record's fixed size: "Home" to 32 gives the 4 bytes followed by 28 zeros,
// and 32 bytes of 'n' to 32 add nothing.
QByteArray padded(const QByteArray& bytes, int size) { return bytes + QByteArray(size - bytes.size(), '\0'); }

// Keeps the event loop turning (reports from the printer arrive as events) while the operation runs.
template <typename T> T resultOf(QFuture<T> future) {
    // qWaitFor processes events while it polls, so reports and replies keep arriving; on timeout
    // it only warns, and result() then blocks until the future finishes.
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, 40000))
        qWarning("operation still running after 40 s");
    return future.result();
}

// Simulated seconds per real second: heating, joining a network and moving the head take seconds.
constexpr double kSpeed = 40.0;

// Operations with a QFuture<bool> result, so unansweredCommandFails can run each one from a data
// row.
enum Operation { ConnectWifi, DisconnectWifi, SetWiFiConfig, BridgingOn, BridgingOff };

// Fixed arguments for every operation; the Wi-Fi calls use the same "Home"/"secret123" that
// wifiSession joins with.
QFuture<bool> run(OrraDevice& device, Operation operation) {
    switch (operation) {
    case ConnectWifi:
        return device.connectWifi("Home", "secret123");
    case DisconnectWifi:
        return device.disconnectWifi();
    case SetWiFiConfig:
        return device.setWiFiConfig("Home", "secret123", true);
    case BridgingOn:
        return device.setBridging(true);
    case BridgingOff:
        return device.setBridging(false);
    }
    // Reached only for a value outside the enum.
    return {};
}

} // namespace

// Registers Operation with the meta-type system, which QTest::addColumn and QFETCH need for the
// column type.
Q_DECLARE_METATYPE(Operation)

// Checks what reaches the printer, what it does, how its answers become results, and that an unanswered
// command counts as failed. Where a test needs answers the firmware would not give (exact record
// contents, refusals), it scripts them in place of the firmware.
class tst_OrraDeviceOperations : public QObject {
    Q_OBJECT

private slots:
    // QtTest calls init before each test slot (and each data row) and cleanup after it.
    void init();
    void cleanup();

    // Each _data slot supplies the rows for the slot of the same name without the suffix.
    void connectWifi_data();
    void connectWifi();
    void wifiSession();
    void setWiFiConfigIsUsedAtNextBoot();
    void setWiFiConfigStopsAtFirstRefusal_data();
    void setWiFiConfigStopsAtFirstRefusal();
    void wifiStatusRecord_data();
    void wifiStatusRecord();
    void unansweredWiFiStatus();
    void storeConnection();
    void bridging();
    void unansweredCommandFails_data();
    void unansweredCommandFails();
    void raiseHeadCommands();
    void raiseHeadOnPrinter();
    void filament_data();
    void filament();
    void enterDfuHandsPrinterToFirmwareUpdate();
    void pollStatusWaitsWhileReceivingFile();
    void pauseResumeCancelOnPrinter();
    void jobControlRefusedWhileReceivingFile();
    void attachedCounts();

private:
    // Commands are answered from answers_ from now on, not by the firmware.
    void scriptAnswers();

    // Filled in by activateWithFirmware through its reference argument.
    std::shared_ptr<StandInPrinter> printer_;
    // Exists only after scriptAnswers; the printer's responder holds it weakly.
    std::shared_ptr<FirmwareAnswers> answers_;
    // The registry's active device for port 1.
    QSharedPointer<OrraDevice> device_;
};

// Each test starts from an emptied bus with one firmware-driven printer on port 1, running kSpeed
// times faster than real time. The test stops here unless that printer became active and idle.
void tst_OrraDeviceOperations::init() {
    SimBus::instance().reset();
    device_ = activateWithFirmware(printer_, 1, kSpeed);
    QVERIFY(device_);
    QCOMPARE(device_->state(), OrraDevice::Idle);
}

// The responder captures a weak_ptr, so it never keeps the answers alive. Once cleanup drops
// answers_, any late request on the reply thread gets "{}" instead of touching a freed object.
void tst_OrraDeviceOperations::scriptAnswers() {
    answers_ = std::make_shared<FirmwareAnswers>();
    std::weak_ptr<FirmwareAnswers> answers = answers_;
    printer_->setResponder([answers](const std::string& request) {
        const auto live = answers.lock();
        return live ? live->reply(request) : std::string("{}");
    });
}

// Releases the test's device handle before the registry is destroyed. Then it drops the printer
// and the scripted answers, and resets the bus so the next init starts empty.
void tst_OrraDeviceOperations::cleanup() {
    device_.reset();
    OrraDeviceRegistry::destroyInstance();
    printer_.reset();
    answers_.reset();
    SimBus::instance().reset();
}

void tst_OrraDeviceOperations::connectWifi_data() {
    QTest::addColumn<QByteArray>("network"); // as the printer's radio sees it
    QTest::addColumn<QString>("ssid");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QByteArray>("ssidSent");
    QTest::addColumn<QByteArray>("keySent");
    QTest::addColumn<bool>("connected");

    QTest::newRow("right key") << QByteArray("Home") << "Home" << "secret123" << QByteArray("Home")
                               << QByteArray("secret123") << true;
    QTest::newRow("wrong key") << QByteArray("Home") << "Home" << "secret" << QByteArray("Home")
                               << QByteArray("secret") << false;
    QTest::newRow("no such network") << QByteArray("Home") << "Office" << "secret123" << QByteArray("Office")
                                     << QByteArray("secret123") << false;
    // The printer sees a network of 32 'n', so the cut SSID matches it exactly and the join
    // succeeds.
    QTest::newRow("40-character SSID is cut to 32")
        << QByteArray(32, 'n') << QString(40, 'n') << "secret123" << QByteArray(32, 'n') << QByteArray("secret123")
        << true;
    // U+00E9 goes out as the single byte 0xE9, the same bytes as the network's name, so the join
    // succeeds.
    QTest::newRow("Latin-1 characters go as single bytes")
        << QByteArray("Caf\xe9") << QString::fromUtf8("Caf\u00e9") << "secret123" << QByteArray("Caf\xe9")
        << QByteArray("secret123") << true;
    // "Caf€!" goes out as C a f 0 !, and "Жey" goes out as 0 e y. Neither SSID matches "Home", so
    // the join fails.
    QTest::newRow("characters above U+00FF become 0")
        << QByteArray("Home") << QString::fromUtf8("Caf\u20ac!") << QString::fromUtf8("\u0416ey")
        << QByteArray("Caf\0!", 5) << QByteArray("\0ey", 3) << false;
}

void tst_OrraDeviceOperations::connectWifi() {
    QFETCH(QByteArray, network);
    QFETCH(QString, ssid);
    QFETCH(QString, key);
    QFETCH(QByteArray, ssidSent);
    QFETCH(QByteArray, keySent);
    QFETCH(bool, connected);
    // Only the SSID is set; the other members of the network keep their defaults.
    StandInPrinter::Network inRange;
    inRange.ssid = network.toStdString();
    printer_->setKnownNetworks({inRange});

    QCOMPARE(resultOf(device_->connectWifi(ssid, key)), connected);
    QCOMPARE(printer_->wifiConnected(), connected);
    const QList<QJsonObject> commands = commandsReceived(*printer_);
    QCOMPARE(names(commands), QStringList{"wifi_client_connect"});
    const QJsonObject args = commands.at(0).value("args").toObject();
    QCOMPARE(args.value("interface_t").toInt(), 0);
    const QJsonObject record = args.value("connect_t").toObject();
    // The whole fixed-size field is compared, so any bytes left after the text must be zeros.
    QCOMPARE(bytesOf(record.value("ssid")), padded(ssidSent, 32));
    QCOMPARE(bytesOf(record.value("key")), padded(keySent, 64));
    QCOMPARE(record.value("timeout").toInt(), 15000);
}

void tst_OrraDeviceOperations::wifiSession() {
    QVERIFY(resultOf(device_->connectWifi("Home", "secret123")));

    const OrraWiFiStatus joined = resultOf(device_->queryWiFiStatus());
    QVERIFY(joined.isConnected());
    QCOMPARE(joined.ssid(), QStringLiteral("Home"));
    QCOMPARE(joined.ipAddress().protocol(), QAbstractSocket::IPv4Protocol);
    QVERIFY(!joined.ipAddress().isNull() && !joined.subnetMask().isNull() && !joined.defaultGateway().isNull());
    // Six lowercase two-digit hex groups joined by colons.
    QVERIFY2(QRegularExpression("^([0-9a-f]{2}:){5}[0-9a-f]{2}$").match(joined.macAddress()).hasMatch(),
             qPrintable(joined.macAddress()));

    QVERIFY(resultOf(device_->disconnectWifi()));
    QVERIFY(!printer_->wifiConnected());
    const OrraWiFiStatus left = resultOf(device_->queryWiFiStatus());
    QVERIFY(!left.isConnected());
    QVERIFY(left.ipAddress().isNull());
    QVERIFY(left.ssid().isEmpty());
    QCOMPARE(left.macAddress(), joined.macAddress()); // the adapter's address is there either way
}

// The three configuration items must go out in the order SSID, key, auto-connect. The printer
// joins the network only when it boots from cold, which can take up to 10 s of real time.
void tst_OrraDeviceOperations::setWiFiConfigIsUsedAtNextBoot() {
    QVERIFY(!printer_->wifiConnected());
    QVERIFY(resultOf(device_->setWiFiConfig("Home", "secret123", true)));
    QCOMPARE(names(commandsReceived(*printer_)),
             (QStringList{"wifi_set_auto_connect_ssid_configuration_item",
                          "wifi_set_auto_connect_key_configuration_item", "wifi_set_auto_connect_configuration_item"}));
    QVERIFY(!printer_->wifiConnected()); // stored, not joined
    printer_->bootFromCold();
    QTRY_VERIFY_WITH_TIMEOUT(printer_->wifiConnected(), 10000);
}

// refusedBy names the one item whose answer is 1 (empty means none), sent lists the commands
// expected to reach the printer, and result is the operation's outcome. A refused SSID or key
// stops the sequence there; a refused auto-connect still sends all three but fails.
void tst_OrraDeviceOperations::setWiFiConfigStopsAtFirstRefusal_data() {
    QTest::addColumn<QString>("refusedBy");
    QTest::addColumn<QStringList>("sent");
    QTest::addColumn<bool>("result");
    const QString ssidItem = "wifi_set_auto_connect_ssid_configuration_item";
    const QString keyItem = "wifi_set_auto_connect_key_configuration_item";
    const QString autoItem = "wifi_set_auto_connect_configuration_item";
    QTest::newRow("all stored") << QString() << QStringList{ssidItem, keyItem, autoItem} << true;
    QTest::newRow("SSID refused") << ssidItem << QStringList{ssidItem} << false;
    QTest::newRow("key refused") << keyItem << QStringList{ssidItem, keyItem} << false;
    QTest::newRow("auto-connect refused") << autoItem << QStringList{ssidItem, keyItem, autoItem} << false;
}

// Answers are scripted, so every command returns 0 except the refused one, which returns 1. A
// nonzero return therefore counts as a refusal.
void tst_OrraDeviceOperations::setWiFiConfigStopsAtFirstRefusal() {
    QFETCH(QString, refusedBy);
    QFETCH(QStringList, sent);
    QFETCH(bool, result);
    scriptAnswers();
    if (!refusedBy.isEmpty())
        answers_->set(refusedBy, "1");

    // Unlike the Latin-1 join record, these items carry UTF-8, so "Café" becomes C a f 0xC3 0xA9
    // plus the zero: 6 bytes.
    QCOMPARE(resultOf(device_->setWiFiConfig(QString::fromUtf8("Caf\u00e9"), "secret", true)), result);
    const QList<QJsonObject> commands = commandsReceived(*printer_);
    QCOMPARE(names(commands), sent);
    // Texts go as UTF-8 with their terminating zero.
    QCOMPARE(bytesOf(commands.at(0).value("args").toObject().value("auto_connect_ssid")),
             QByteArray("Caf\xc3\xa9\0", 6));
    // The checks are guarded because an early refusal leaves fewer commands than three.
    if (commands.size() > 1)
        QCOMPARE(bytesOf(commands.at(1).value("args").toObject().value("auto_connect_key")),
                 QByteArray("secret\0", 7));
    if (commands.size() > 2)
        QCOMPARE(commands.at(2).value("args").toObject().value("auto_connect").toInt(), 1);
}

void tst_OrraDeviceOperations::wifiStatusRecord_data() {
    QTest::addColumn<bool>("connected");
    QTest::newRow("connected") << true;
    QTest::newRow("not connected") << false;
}

// Exact record contents, so that the address and text conversions can be checked byte for byte.
void tst_OrraDeviceOperations::wifiStatusRecord() {
    // The same scripted record is used for both rows; only "connected" changes, so the difference
    // in results comes from that flag alone.
    QFETCH(bool, connected);
    scriptAnswers();
    QJsonArray ssid;
    // Iterates the 7 characters of "HomeNet"; QByteArray's range does not include the terminating
    // zero.
    for (char c : QByteArray("HomeNet"))
        ssid << int(c);
    // Pads to the 32-byte SSID field, as the printer sends it.
    while (ssid.size() < 32)
        ssid << 0;
    // Each address is a byte array. The MAC includes 0x0c, 0x0d and 0x0e to check two-digit
    // zero-filled formatting ("0c", not "c").
    const QJsonObject status{
        {"connected", connected ? 1 : 0},
        {"ip_config", QJsonObject{{"ip", QJsonArray{192, 168, 1, 23}},
                                  {"subnet_mask", QJsonArray{255, 255, 255, 0}},
                                  {"default_gateway", QJsonArray{192, 168, 1, 1}},
                                  {"dhcp_server", QJsonArray{192, 168, 1, 2}},
                                  {"dns_server", QJsonArray{8, 8, 4, 4}},
                                  {"mac_address", QJsonArray{0x00, 0x1a, 0x2b, 0x0c, 0x0d, 0x0e}},
                                  {"connected_ssid", ssid}}},
    };
    // Spliced in as the __return__ of the reply to wifi_client_get_status.
    answers_->set("wifi_client_get_status", QJsonDocument(status).toJson(QJsonDocument::Compact));

    const OrraWiFiStatus result = resultOf(device_->queryWiFiStatus());
    QCOMPARE(names(commandsReceived(*printer_)), QStringList{"wifi_client_get_status"});
    // isAnswered tells a real reply apart from a lost exchange, as in unansweredWiFiStatus.
    QVERIFY(result.isAnswered());
    QCOMPARE(result.isConnected(), connected);
    QCOMPARE(result.macAddress(), QStringLiteral("00:1a:2b:0c:0d:0e"));
    if (connected) {
        QCOMPARE(result.ipAddress(), QHostAddress("192.168.1.23"));
        QCOMPARE(result.subnetMask(), QHostAddress("255.255.255.0"));
        QCOMPARE(result.defaultGateway(), QHostAddress("192.168.1.1"));
        QCOMPARE(result.dhcpServer(), QHostAddress("192.168.1.2"));
        QCOMPARE(result.dnsServer(), QHostAddress("8.8.4.4"));
        QCOMPARE(result.ssid(), QStringLiteral("HomeNet"));
    } else {
        // When not connected, the addresses and SSID come back empty even though the record
        // carries them; only the MAC is kept.
        QVERIFY(result.ipAddress().isNull());
        QVERIFY(result.dnsServer().isNull());
        QVERIFY(result.ssid().isEmpty());
    }
}

// One IO error is queued for the next write on port 1's endpoint 0x02, the one that carries
// commands. The first query loses its exchange and returns an unanswered, empty status. The second
// query goes through, so the queued failure affects only that one write.
void tst_OrraDeviceOperations::unansweredWiFiStatus() {
    SimBus::instance().queueWriteResults(1, 0x02, {LIBUSB_ERROR_IO});
    const OrraWiFiStatus lost = resultOf(device_->queryWiFiStatus());
    QVERIFY(!lost.isAnswered());
    QVERIFY(!lost.isConnected());
    QVERIFY(lost.macAddress().isEmpty());

    const OrraWiFiStatus answered = resultOf(device_->queryWiFiStatus());
    QVERIFY(answered.isAnswered());
    QVERIFY(!answered.macAddress().isEmpty());
}

// Each of the four queries and the join must send exactly one command, in this order.
void tst_OrraDeviceOperations::storeConnection() {
    QCOMPARE(resultOf(device_->queryStoreConnected()), false); // no network yet
    QVERIFY(resultOf(device_->connectWifi("Home", "secret123")));
    QCOMPARE(resultOf(device_->queryStoreConnected()), true);
    printer_->setStoreReachable(false);
    QCOMPARE(resultOf(device_->queryStoreConnected()), false);
    QCOMPARE(names(commandsReceived(*printer_)),
             (QStringList{"check_store_connection", "wifi_client_connect", "check_store_connection",
                          "check_store_connection"}));
}

// Turning bridging on stops the printer's own network tasks, so its store check fails. Turning it
// off restores them.
void tst_OrraDeviceOperations::bridging() {
    QVERIFY(resultOf(device_->connectWifi("Home", "secret123")));
    QVERIFY(!device_->isBridging());

    QVERIFY(resultOf(device_->setBridging(true)));
    QVERIFY(device_->isBridging());
    QVERIFY(!printer_->networkTasksEnabled());
    QCOMPARE(resultOf(device_->queryStoreConnected()), false); // the printer no longer talks to the store

    QVERIFY(resultOf(device_->setBridging(false)));
    QVERIFY(printer_->networkTasksEnabled());
    QCOMPARE(resultOf(device_->queryStoreConnected()), true);
    // Only a disconnect clears the flag; the store bridge decides when bridged data stops.
    QVERIFY(device_->isBridging());
}

// dropReply means the printer acts but its reply is discarded. Otherwise, failingWrite is the
// number of command writes that succeed before one IO error; for example, 1 lets the SSID item
// through and fails the key item.
void tst_OrraDeviceOperations::unansweredCommandFails_data() {
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<bool>("dropReply");
    QTest::addColumn<int>("failingWrite");

    // Every one of these succeeds when the exchange goes through (checked below), so only the lost
    // exchange can make them false.
    QTest::newRow("connectWifi, reply dropped") << ConnectWifi << true << 0;
    QTest::newRow("connectWifi, not sent") << ConnectWifi << false << 0;
    QTest::newRow("disconnectWifi, not sent") << DisconnectWifi << false << 0;
    QTest::newRow("setWiFiConfig, SSID not sent") << SetWiFiConfig << false << 0;
    QTest::newRow("setWiFiConfig, key not sent") << SetWiFiConfig << false << 1;
    QTest::newRow("setWiFiConfig, auto-connect not sent") << SetWiFiConfig << false << 2;
    QTest::newRow("bridging on, not sent") << BridgingOn << false << 0;
    QTest::newRow("bridging off, not sent") << BridgingOff << false << 0;
}

void tst_OrraDeviceOperations::unansweredCommandFails() {
    QFETCH(Operation, operation);
    QFETCH(bool, dropReply);
    QFETCH(int, failingWrite);
    // In Drop mode, the request is written and carried out, but no answer comes back.
    if (dropReply) {
        printer_->setReplyMode(StandInPrinter::ReplyMode::Drop);
    } else {
        // For example, failingWrite 2 queues {0, 0, LIBUSB_ERROR_IO}: two writes succeed and the
        // third fails.
        std::vector<korvosim::WriteResult> writes(failingWrite, 0);
        writes.push_back(LIBUSB_ERROR_IO);
        SimBus::instance().queueWriteResults(1, 0x02, writes);
    }

    // The bridging flag must stay clear even when setBridging(true) fails, so it is set only after
    // an exchange that succeeds.
    QCOMPARE(resultOf(run(*device_, operation)), false);
    QVERIFY(!device_->isBridging());

    // The same operation succeeds once the printer answers again. A dropped reply means the printer
    // did act on the request; disconnecting first puts it back where it was.
    printer_->setReplyMode(StandInPrinter::ReplyMode::Normal);
    if (operation == ConnectWifi)
        QVERIFY(resultOf(device_->disconnectWifi()));
    // Joins first, so the repeated disconnect starts from a joined printer.
    if (operation == DisconnectWifi)
        QVERIFY(resultOf(device_->connectWifi("Home", "secret123")));
    QCOMPARE(resultOf(run(*device_, operation)), true);
}

// Scripted answers, so that the configuration read first (and restored last) is known.
void tst_OrraDeviceOperations::raiseHeadCommands() {
    // Scripted answers. config_get gives caps 1234/77; move_default gives max_cycles 42, decel 0.5
    // and target 3.0. position_get always reads 812, so each settle wait sees a still axis and
    // reads exactly three times.
    scriptAnswers();
    answers_->set("servo_dc_config_get",
                  R"({"interrupt_frequency":1000,"pwm_cap":1234,"pwm_cap_time":77,"units":3,"speed_max":9.5})");
    answers_->set("servo_dc_move_default", R"({"move_type":7,"max_cycles":42,"decel_f":0.5,"target":3.0})");
    answers_->set("servo_dc_position_get", "812");

    // The raise runs as a sequence of exchanges; the test waits up to 20 s of real time for all of
    // them.
    QFuture<void> raised = device_->raiseHead();
    QVERIFY(QTest::qWaitFor([&] { return raised.isFinished(); }, 20000));

    const QList<QJsonObject> commands = commandsReceived(*printer_);
    const QStringList wait{"servo_dc_position_get", "servo_dc_position_get", "servo_dc_position_get"};
    // Indices: 0 config_get, 1 config_set, 2 move_default, 3 move, 4–6 reads, 7 gcode, 8
    // config_set, 9 position_set_client, 10 move_default, 11 move, 12–14 reads, 15 gcode, 16
    // config_set.
    const QStringList expected = QStringList{"servo_dc_config_get", "servo_dc_config_set", "servo_dc_move_default",
                                             "servo_dc_move"} +
                                 wait +
                                 QStringList{"gcode_process_command", "servo_dc_config_set",
                                             "servo_dc_position_set_client", "servo_dc_move_default", "servo_dc_move"} +
                                 wait + QStringList{"gcode_process_command", "servo_dc_config_set"};
    QCOMPARE(names(commands), expected);
    // Every command that names a servo must name servo 2.
    for (const QJsonObject& command : commands) {
        const QJsonObject args = command.value("args").toObject();
        if (args.contains("servo_name"))
            QCOMPARE(args.value("servo_name").toInt(), 2);
    }

    auto config = [&](int index) { return commands.at(index).value("args").toObject().value("config").toObject(); };
    // The three config_set writes: the lift, the settle, and the last command.
    const QList<int> configSets{1, 8, commands.size() - 1};
    // The caps for the lift (2000/5) and the settle (3580/200), then the caps read at the start
    // (1234/77) put back.
    const QList<QPair<int, int>> caps{{2000, 5}, {3580, 200}, {1234, 77}};
    for (int i = 0; i < configSets.size(); ++i) {
        const QJsonObject written = config(configSets.at(i));
        QCOMPARE(written.value("pwm_cap").toInt(), caps.at(i).first);
        QCOMPARE(written.value("pwm_cap_time").toInt(), caps.at(i).second);
        // Everything else goes back as it was read.
        QCOMPARE(written.value("units").toInt(), 3);
        QCOMPARE(written.value("interrupt_frequency").toInt(), 1000);
        QCOMPARE(written.value("speed_max").toDouble(), 9.5);
    }

    // Each move command carries its parameters as the first element of move_config.
    auto move = [&](int index) {
        return commands.at(index).value("args").toObject().value("move_config").toArray().at(0).toObject();
    };
    // Built on the printer's default move (max_cycles 42 comes from there), with type, distance,
    // speeds and stall handling overridden.
    const QJsonObject lift = move(3);
    QCOMPARE(lift.value("move_type").toInt(), 1);
    QCOMPARE(lift.value("distance").toDouble(), 35.0);
    QCOMPARE(lift.value("speed_f").toDouble(), 2.5);
    QCOMPARE(lift.value("accel_f").toDouble(), 2.5);
    QCOMPARE(lift.value("ignore_stalls").toInt(), 1);
    QCOMPARE(lift.value("max_cycles").toInt(), 42); // started from the printer's default move
    // Takes decel_f 0.5 from the default, but target -5 replaces the default's 3.0.
    const QJsonObject settle = move(11);
    QCOMPARE(settle.value("move_type").toInt(), 3);
    QCOMPARE(settle.value("target").toDouble(), -5.0);
    QCOMPARE(settle.value("speed_f").toDouble(), 1.0);
    QCOMPARE(settle.value("accel_f").toDouble(), 1.0);
    QCOMPARE(settle.value("ignore_stalls").toInt(), 1);
    QCOMPARE(settle.value("decel_f").toDouble(), 0.5);

    // Between the two moves, the axis position is set to 0.
    QCOMPARE(commands.at(9).value("args").toObject().value("position").toDouble(), 0.0);
    // The G-code is sent as a zero-terminated byte array: "M400" plus one zero, 5 bytes.
    QCOMPARE(bytesOf(commands.at(7).value("args").toObject().value("command")), QByteArray("M400\0", 5));
}

void tst_OrraDeviceOperations::raiseHeadOnPrinter() {
    QFuture<void> raised = device_->raiseHead();
    QVERIFY(QTest::qWaitFor([&] { return raised.isFinished(); }, 150000));
    const QList<QJsonObject> commands = commandsReceived(*printer_);
    QStringList sent = names(commands);
    sent.removeAll("servo_dc_position_get");
    QCOMPARE(sent, (QStringList{"servo_dc_config_get", "servo_dc_config_set", "servo_dc_move_default", "servo_dc_move",
                                "gcode_process_command", "servo_dc_config_set", "servo_dc_position_set_client",
                                "servo_dc_move_default", "servo_dc_move", "gcode_process_command",
                                "servo_dc_config_set"}));
    // Each wait ends once the axis has stopped (two equal readings a second apart, then one more), long
    // before the 60 looks it allows a move that never settles.
    const int looks = names(commands).count("servo_dc_position_get");
    // Two waits of at least three reads each give the lower bound of 6.
    QVERIFY2(looks >= 6 && looks <= 20, qPrintable(QString::number(looks)));

    // Collects every config_set write in the order sent.
    QList<QJsonObject> configs;
    for (const QJsonObject& command : commands) {
        if (command.value("name").toString() == "servo_dc_config_set")
            configs << command.value("args").toObject().value("config").toObject();
    }
    QCOMPARE(configs.size(), 3);
    // The last write puts back the caps read at the start; everything else was never changed.
    QJsonObject first = configs.first();
    QJsonObject last = configs.last();
    // The restored caps must differ from the lift caps of 2000/5. Once both caps are removed, the
    // last write must match the first field for field.
    QVERIFY(last.value("pwm_cap").toInt() != 2000 || last.value("pwm_cap_time").toInt() != 5);
    for (QJsonObject* config : {&first, &last}) {
        config->remove("pwm_cap");
        config->remove("pwm_cap_time");
    }
    QCOMPARE(last, first);
}

// states lists the exact sequence of stateChanged signals. An empty list means the operation ends
// before any state change, which the test detects by the single error signal instead.
void tst_OrraDeviceOperations::filament_data() {
    QTest::addColumn<bool>("load");
    QTest::addColumn<bool>("loadedBefore");
    QTest::addColumn<int>("failure"); // 0 none, 8 or 9 a failed load, 13 a failed unload
    QTest::addColumn<QList<OrraDevice::State>>("states");
    QTest::addColumn<OrraDevice::Error>("error");
    QTest::addColumn<bool>("loadedAfter");

    using S = OrraDevice::State;
    QTest::newRow("load") << true << false << 0
                          << QList<S>{OrraDevice::LoadHeating, OrraDevice::LoadExtruding, OrraDevice::Idle}
                          << OrraDevice::NoError << true;
    // load_initiate is still sent, and the error comes back from the printer with no state change,
    // leaving the filament loaded.
    QTest::newRow("load, already loaded") << true << true << 0 << QList<S>{} << OrraDevice::FilamentAlreadyLoaded
                                          << true;
    // Failure 8 ends the load while heating, so LoadExtruding never appears; failure 9 ends it
    // after extruding starts.
    QTest::newRow("load, never hot") << true << false << 8 << QList<S>{OrraDevice::LoadHeating, OrraDevice::Idle}
                                     << OrraDevice::LoadTimeout << false;
    QTest::newRow("load, nothing at the nozzle")
        << true << false << 9 << QList<S>{OrraDevice::LoadHeating, OrraDevice::LoadExtruding, OrraDevice::Idle}
        << OrraDevice::LoadTimeout << false;
    QTest::newRow("unload") << false << true << 0
                            << QList<S>{OrraDevice::UnloadHeating, OrraDevice::UnloadRetracting, OrraDevice::Idle}
                            << OrraDevice::NoError << false;
    QTest::newRow("unload, already unloaded") << false << false << 0 << QList<S>{}
                                              << OrraDevice::FilamentAlreadyUnloaded << false;
    // The retraction does not finish, so the filament stays loaded.
    QTest::newRow("unload, stuck")
        << false << true << 13 << QList<S>{OrraDevice::UnloadHeating, OrraDevice::UnloadRetracting, OrraDevice::Idle}
        << OrraDevice::UnloadTimeout << true;
}

void tst_OrraDeviceOperations::filament() {
    QFETCH(bool, load);
    QFETCH(bool, loadedBefore);
    QFETCH(int, failure);
    QFETCH(QList<OrraDevice::State>, states);
    QFETCH(OrraDevice::Error, error);
    QFETCH(bool, loadedAfter);
    // Codes 8 and 9 choose where the next load fails; 13 makes the next unload fail.
    printer_->setFilamentLoaded(loadedBefore);
    if (failure == 8 || failure == 9)
        printer_->failNextLoad(failure);
    if (failure == 13)
        printer_->failNextUnload();

    QList<OrraDevice::State> seen;
    // The lambda appends to a local list; the connection is bound to this test object, and device_
    // is dropped at cleanup.
    connect(device_.data(), &OrraDevice::stateChanged, this, [&](OrraDevice::State state) { seen << state; });
    QSignalSpy errors(device_.data(), &OrraDevice::error);
    if (load)
        device_->startFilamentLoad();
    else
        device_->startFilamentUnload();

    // Rows that end in an error wait for the signal (QTRY's default timeout); the others wait up
    // to 15 s for as many state changes as expected.
    if (states.isEmpty())
        QTRY_COMPARE(errors.count(), 1);
    else
        QTRY_VERIFY_WITH_TIMEOUT(seen.size() >= states.size(), 15000);
    // Exact list equality, so an extra or out-of-order state fails the row.
    QCOMPARE(seen, states);
    QCOMPARE(names(commandsReceived(*printer_)), QStringList{load ? "load_initiate" : "unload_initiate"});
    QCOMPARE(device_->lastError(), error);
    // An error signal is emitted exactly once on failure and never on success.
    QCOMPARE(errors.count(), error == OrraDevice::NoError ? 0 : 1);
    QCOMPARE(printer_->filamentLoaded(), loadedAfter);
}

// After Enter_dfu_mode, the printer leaves. The registry reports one change, the device reports
// deviceConnected(false), and no port stays active. The registry then answers for port 1 with a
// device that has no printer behind it.
void tst_OrraDeviceOperations::enterDfuHandsPrinterToFirmwareUpdate() {
    OrraDeviceRegistry* registry = OrraDeviceRegistry::instance();
    QSignalSpy connected(device_.data(), &OrraDevice::deviceConnected);
    QSignalSpy changed(registry, &OrraDeviceRegistry::devicesChanged);
    device_->enterDfu();
    QTRY_COMPARE(changed.count(), 1);
    QCOMPARE(names(commandsReceived(*printer_)), QStringList{"Enter_dfu_mode"});
    QCOMPARE(connected.count(), 1);
    QCOMPARE(connected.at(0).at(0).toBool(), false);
    QVERIFY(registry->activePorts().isEmpty());
    // The printer comes back as a firmware-update device, which the setup pages count.
    QTRY_COMPARE(registry->device(1)->attachedCounts().dfuDevices, 1);
    QCOMPARE(registry->device(1)->attachedCounts().printers, 0);
}

// With the printer receiving a file, pollStatus must not put a status request on the job channel.
// Once the printer reports JOB_QUEUED, the next poll does send one.
void tst_OrraDeviceOperations::pollStatusWaitsWhileReceivingFile() {
    printer_->setReportsMuted(true); // the test plays the printer's reports
    pushStatus(*printer_, statusReport("PRNST_FILE_RX"));
    QTRY_COMPARE(device_->state(), OrraDevice::FileRx);
    // Counts status requests already sent on the job channel, so that only new ones are compared.
    const int before = statusRequests(1);

    device_->pollStatus();
    // Job data runs on the same pool behind the poll, so once it has arrived the poll has run.
    device_->sendJobData("marker");
    // Copies the received job bytes into a QByteArray so that endsWith can be used.
    QTRY_VERIFY(QByteArray(reinterpret_cast<const char*>(printer_->jobBytes().data()),
                           int(printer_->jobBytes().size()))
                    .endsWith("marker"));
    QCOMPARE(statusRequests(1), before);

    pushStatus(*printer_, statusReport("PRNST_JOB_QUEUED"));
    QTRY_COMPARE(device_->state(), OrraDevice::JobQueued);
    device_->pollStatus();
    QTRY_COMPARE(statusRequests(1), before + 1);
}

// The job-channel control objects of one kind ("pause", "abort") that reached the printer.
static int jobControls(uint8_t port, const char* type) {
    const std::string text = std::string(R"({"metadata":{"version":1,"type":")") + type + R"("}})";
    int count = 0;
    for (const korvosim::Bytes& write : SimBus::instance().writes(port, 0x04))
        count += std::string(write.begin(), write.end()) == text;
    return count;
}

void tst_OrraDeviceOperations::pauseResumeCancelOnPrinter() {
    // The directory and the job file are removed when the test ends.
    QTemporaryDir dir;
    QFile job(dir.filePath(QStringLiteral("part.gcode")));
    QVERIFY(job.open(QIODevice::WriteOnly));
    // Long enough a build (20 simulated minutes of 10 mm moves at 10 mm/s) that it cannot end while the
    // test steers it.
    for (int i = 0; i < 1200; ++i)
        job.write(i % 2 ? "G1 X0 F600\n" : "G1 X10 F600\n");
    job.close();
    // Null when the job could not be started.
    OrraJobSend* sender = device_->sendJob(job.fileName());
    QVERIFY(sender);
    QTRY_COMPARE(device_->state(), OrraDevice::JobQueued);
    // The queued job waits for the printer's button before it builds.
    printer_->pressButton();
    QTRY_COMPARE_WITH_TIMEOUT(device_->state(), OrraDevice::Building, 15000);

    // Resuming a build that runs already sends nothing: the message would pause it.
    QVERIFY(resultOf(device_->resumePrint()));
    QCOMPARE(jobControls(1, "pause"), 0);

    QVERIFY(resultOf(device_->pausePrint()));
    QCOMPARE(jobControls(1, "pause"), 1);
    QTRY_COMPARE_WITH_TIMEOUT(device_->state(), OrraDevice::Paused, 15000);
    QCOMPARE(printer_->state(), std::string("PAUSED"));
    // A second pause (a click on a window that had not heard yet) leaves it paused.
    QVERIFY(resultOf(device_->pausePrint()));
    QCOMPARE(jobControls(1, "pause"), 1);

    QVERIFY(resultOf(device_->resumePrint()));
    // Resuming from Paused sends the same pause message again, which brings the count to 2.
    QCOMPARE(jobControls(1, "pause"), 2);
    QTRY_COMPARE_WITH_TIMEOUT(device_->state(), OrraDevice::Building, 15000);
    QCOMPARE(printer_->state(), std::string("BUILDING"));

    QVERIFY(resultOf(device_->cancelPrint()));
    QTRY_COMPARE_WITH_TIMEOUT(device_->state(), OrraDevice::Idle, 15000);
    // The cancel goes out as a single abort message.
    QCOMPARE(jobControls(1, "abort"), 1);

    // With no job there is nothing to pause or resume, and nothing goes out.
    QVERIFY(!resultOf(device_->pausePrint()));
    QVERIFY(!resultOf(device_->resumePrint()));
    QCOMPARE(jobControls(1, "pause"), 2);
}

void tst_OrraDeviceOperations::jobControlRefusedWhileReceivingFile() {
    printer_->setReportsMuted(true); // the test plays the printer's reports
    pushStatus(*printer_, statusReport("PRNST_FILE_RX"));
    QTRY_COMPARE(device_->state(), OrraDevice::FileRx);
    // The printer would take either message as bytes of the job it is receiving.
    QVERIFY(!resultOf(device_->cancelPrint()));
    QVERIFY(!resultOf(device_->pausePrint()));
    QCOMPARE(jobControls(1, "abort"), 0);
    QCOMPARE(jobControls(1, "pause"), 0);

    // A printer that went away between the click and the write: the future says so, nothing throws.
    pushStatus(*printer_, statusReport("PRNST_BUILDING"));
    QTRY_COMPARE(device_->state(), OrraDevice::Building);
    // After the unplug, the cancel has no printer to write to.
    SimBus::instance().unplug(1);
    QVERIFY(!resultOf(device_->cancelPrint()));
}

// Two printers (port 1 active, port 2 only plugged), one DFU device on port 3, and a foreign
// device on port 4 that must not be counted.
void tst_OrraDeviceOperations::attachedCounts() {
    StandInPrinter::plugInto(2);
    SimBus::instance().plug(3, korvosim::kVendor, korvosim::kDfuProduct);
    SimBus::instance().plug(4, 0x1234, 0x0002); // another maker's device
    const OrraDevice::AttachedCounts counts = device_->attachedCounts();
    QCOMPARE(counts.printers, 2);
    QCOMPARE(counts.dfuDevices, 1);
    // The null device answers the same, so the setup pages can ask before any printer is active.
    const OrraDevice::AttachedCounts viaNull = OrraDeviceRegistry::instance()->device(200)->attachedCounts();
    QCOMPARE(viaNull.printers, 2);
    QCOMPARE(viaNull.dfuDevices, 1);

    // A bus that cannot be listed counts nothing instead of throwing into the caller's event loop.
    SimBus::instance().setDeviceListFailure(-99);
    const OrraDevice::AttachedCounts unlisted = device_->attachedCounts();
    SimBus::instance().setDeviceListFailure(0);
    QCOMPARE(unlisted.printers, 0);
    QCOMPARE(unlisted.dfuDevices, 0);
}

// Runs the tests on a QCoreApplication event loop without a GUI; the .moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_GUILESS_MAIN(tst_OrraDeviceOperations)
#include "tst_OrraDeviceOperations.moc"

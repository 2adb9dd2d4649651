// OrraNetBridge between a stand-in printer on the simulated bus and the stand-in store's TLS bridge endpoint.
#include "StoreStandIn.h"
#include "printers/PrinterTestSupport.h"

#include "cloud/OrraNetBridge.h"

#include <QSignalSpy>
#include <QTcpServer>
#include <QTcpSocket>
#include <QtTest>

#include <memory>

using namespace printertest;

namespace {

const QString kHost = QStringLiteral("127.0.0.1");

// Collects every message logged under the OrraNetBridge category, so tests can assert on the
// bridge's own log lines. init() clears it before each test.
QStringList g_bridgeLog;
QtMessageHandler g_previousHandler = nullptr;

// Installed in initTestCase. It records matching messages and then hands every message to the
// previously installed handler, so normal test output is kept.
void captureBridgeLog(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (context.category && QByteArray(context.category) == "OrraNetBridge")
        g_bridgeLog.append(message);
    if (g_previousHandler)
        g_previousHandler(type, context, message);
}

// Extracts the Status argument of each recorded statusChanged emission, in emission order, so a
// whole sequence can be checked with one QCOMPARE.
QList<OrraNetBridge::Status> statuses(const QSignalSpy& spy) {
    QList<OrraNetBridge::Status> result;
    for (const QList<QVariant>& call : spy)
        result << call.at(0).value<OrraNetBridge::Status>();
    return result;
}

// What the host wrote on the printer's job channel, apart from the status requests.
QList<QByteArray> relayedToPrinter(uint8_t port) {
    // Reads the bus record of every host write to the job channel of port and drops those equal to
    // the status request text. The result covers everything since the last bus reset, not only
    // recent writes.
    QList<QByteArray> blocks;
    for (const korvosim::Bytes& write : SimBus::instance().writes(port, 0x04)) {
        const std::string text(write.begin(), write.end());
        if (text != statusRequestText())
            blocks << QByteArray(text.data(), int(text.size()));
    }
    return blocks;
}

// Has the printer emit object as one raw frame. The tests then expect these exact bytes at the
// store.
void pushObject(StandInPrinter& printer, const QByteArray& object) {
    printer.pushRaw(0x83, korvosim::Bytes(object.begin(), object.end()));
}

} // namespace

namespace QTest {
// Lets QCOMPARE print a Status as its enum key instead of a number. QTest frees the returned
// string with delete[], hence qstrdup. This relies on Status being registered with the meta-object
// system.
template <> char* toString(const OrraNetBridge::Status& status) {
    return qstrdup(QMetaEnum::fromType<OrraNetBridge::Status>().valueToKey(status));
}
} // namespace QTest

// init() resets the bus, the store and the captured log before each test. cleanup() releases the
// spy, bridge and device before destroying the registry and the printer.
class tst_OrraNetBridge : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void relaysBothWays();
    void stopEndsRelay();
    void remoteCloseThenRestartRelaysOnce();
    void failedAttempt_data();
    void failedAttempt();
    void stopWhileConnecting();

private:
    // A bridged printer on port 3 and a bridge to the stand-in store that has reached Connected.
    void connectBridge();
    QJsonArray connections();
    // The printer the store attributed connection number index to, once it knows.
    QString attributedPrinter(int index);
    // Returns the bytes the store has received on printer's connection, decoded from base64. The
    // tests rely on each call returning only what arrived since the previous call.
    QByteArray take(const QString& printer);

    StoreStandIn m_store;
    std::shared_ptr<StandInPrinter> m_printer;
    QSharedPointer<OrraDevice> m_device;
    std::unique_ptr<OrraNetBridge> m_bridge;
    // Created in connectBridge right after the bridge, so it counts statuses from the first
    // start().
    std::unique_ptr<QSignalSpy> m_status;
};

void tst_OrraNetBridge::initTestCase() {
    QVERIFY2(m_store.start(), qPrintable(m_store.errorText()));
    m_store.trustInThisProcess();
    // The previous handler is kept so that captureBridgeLog can chain to it.
    g_previousHandler = qInstallMessageHandler(captureBridgeLog);
}

void tst_OrraNetBridge::init() {
    SimBus::instance().reset();
    m_store.reset();
    g_bridgeLog.clear();
}

void tst_OrraNetBridge::cleanup() {
    // The spy refers to the bridge and the bridge holds the device, so they are released in that
    // order, before the registry is destroyed.
    m_status.reset();
    m_bridge.reset();
    m_device.clear();
    OrraDeviceRegistry::destroyInstance();
    m_printer.reset();
    SimBus::instance().reset();
}

QJsonArray tst_OrraNetBridge::connections() {
    return m_store.get(QStringLiteral("/control/bridge")).toObject().value("connections").toArray();
}

QString tst_OrraNetBridge::attributedPrinter(int index) {
    const QJsonArray all = connections();
    // Returns an empty string while the store lists fewer than index + 1 connections or has not
    // attributed that one yet, so QTRY_COMPARE can poll it.
    return all.size() > index ? all.at(index).toObject().value("printer").toString() : QString();
}

QByteArray tst_OrraNetBridge::take(const QString& printer) {
    const QJsonObject taken = m_store.post(QStringLiteral("/control/bridge/take"), {{"printer", printer}}).toObject();
    return QByteArray::fromBase64(taken.value("data_b64").toString().toLatin1());
}

// QVERIFY and QCOMPARE only return from this helper, so every caller checks currentTestFailed()
// afterwards.
void tst_OrraNetBridge::connectBridge() {
    m_device = activate(m_printer, 3);
    QVERIFY(m_device);
    // Bridging is switched on at the device and confirmed through the returned future before the
    // bridge is created.
    QFuture<bool> bridging = m_device->setBridging(true);
    QTRY_VERIFY(bridging.isFinished());
    QVERIFY(bridging.result());

    m_bridge = std::make_unique<OrraNetBridge>(kHost, m_store.bridgePort(), m_device);
    m_status = std::make_unique<QSignalSpy>(m_bridge.get(), &OrraNetBridge::statusChanged);
    QCOMPARE(m_bridge->status(), OrraNetBridge::Disconnected);
    m_bridge->start();
    // start() moves to Connecting synchronously. Connected follows asynchronously once the secure
    // connection is up.
    QCOMPARE(m_bridge->status(), OrraNetBridge::Connecting);
    QTRY_COMPARE_WITH_TIMEOUT(m_bridge->status(), OrraNetBridge::Connected, 10000);
    QCOMPARE(statuses(*m_status), (QList<OrraNetBridge::Status>{OrraNetBridge::Connecting, OrraNetBridge::Connected}));
    // The bridge asks for a status so that the store learns whose connection this is.
    QTRY_COMPARE(statusRequests(3), 2);
    QVERIFY(g_bridgeLog.contains(QStringLiteral("Socket opened, polling status")));
}

void tst_OrraNetBridge::relaysBothWays() {
    connectBridge();
    if (QTest::currentTestFailed())
        return;

    const QByteArray report = statusReport(QStringLiteral("PRNST_IDLE"));
    pushStatus(*m_printer, report);
    // The status report is relayed first, and from it the store attributes the connection to
    // "0042A1".
    QTRY_COMPARE(attributedPrinter(0), QStringLiteral("0042A1"));
    const QByteArray object = R"({"metadata":{"version":1,"type":"cloud"},"event":"hello","n":[1,2,3]})";
    pushObject(*m_printer, object);

    QByteArray atStore;
    // The store may receive the report and the object in several pieces, so take() is repeated and
    // accumulated until the object appears at the end. The exact comparison then shows both
    // arrived in order with nothing in between.
    QTRY_VERIFY_WITH_TIMEOUT((atStore += take("0042A1")).endsWith(object), 10000);
    QCOMPARE(atStore, report + object);

    // Each piece from the store reaches the printer as one block, unchanged, as it arrives.
    const QByteArray first = R"({"metadata":{"type":"cloud"},"job":"a"})";
    // The explicit length of 16 keeps the leading zero byte and everything after it. Without it,
    // construction would stop at the first \0.
    const QByteArray second = QByteArray("\x00\x01\xfe\xff binary tail", 16);
    int status = 0;
    m_store.post("/control/bridge/send", {{"printer", "0042A1"}, {"data_b64", QString(first.toBase64())}}, &status);
    QCOMPARE(status, 200);
    // After each send, the printer's channel holds exactly one more block equal to that piece,
    // showing pieces are neither merged nor split.
    QTRY_COMPARE(relayedToPrinter(3), QList<QByteArray>{first});
    m_store.post("/control/bridge/send", {{"printer", "0042A1"}, {"data_b64", QString(second.toBase64())}}, &status);
    QTRY_COMPARE(relayedToPrinter(3), (QList<QByteArray>{first, second}));
    // The tail of the printer's accumulated job bytes must be the two pieces back to back.
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(m_printer->jobBytes().data()), int(m_printer->jobBytes().size()))
                 .right(first.size() + second.size()),
             first + second);

    // Starting again while connected changes nothing.
    m_bridge->start();
    QTest::qWait(200);
    QCOMPARE(m_status->count(), 2);
    QCOMPARE(connections().size(), 1);
    QCOMPARE(m_bridge->status(), OrraNetBridge::Connected);
}

void tst_OrraNetBridge::stopEndsRelay() {
    connectBridge();
    if (QTest::currentTestFailed())
        return;
    pushStatus(*m_printer, statusReport(QStringLiteral("PRNST_IDLE")));
    QTRY_COMPARE(attributedPrinter(0), QStringLiteral("0042A1"));

    // After stop() the status history ends with a single Disconnected, and the store marks the
    // connection as no longer open.
    m_bridge->stop();
    QTRY_COMPARE(m_bridge->status(), OrraNetBridge::Disconnected);
    QCOMPARE(statuses(*m_status), (QList<OrraNetBridge::Status>{OrraNetBridge::Connecting, OrraNetBridge::Connected,
                                                                OrraNetBridge::Disconnected}));
    QTRY_VERIFY(g_bridgeLog.contains(QStringLiteral("Socket disconected")));
    QTRY_VERIFY(!connections().at(0).toObject().value("open").toBool());

    // The printer keeps talking; nothing of it reaches the store any more.
    take("0042A1");
    // The spy proves the device itself still receives the printer's object. The empty take() is
    // therefore due to the bridge no longer relaying, not to nothing being sent.
    QSignalSpy fromPrinter(m_device.data(), &OrraDevice::jobDataReceived);
    pushObject(*m_printer, R"({"metadata":{"type":"cloud"},"after":"stop"})");
    QTRY_COMPARE(fromPrinter.count(), 1);
    QTest::qWait(200);
    QCOMPARE(take("0042A1"), QByteArray());
    // The store still lists one connection and no further status was emitted, so stop() caused no
    // reconnect.
    QCOMPARE(connections().size(), 1);
    QCOMPARE(m_status->count(), 3);
}

void tst_OrraNetBridge::remoteCloseThenRestartRelaysOnce() {
    connectBridge();
    if (QTest::currentTestFailed())
        return;
    pushStatus(*m_printer, statusReport(QStringLiteral("PRNST_IDLE")));
    QTRY_COMPARE(attributedPrinter(0), QStringLiteral("0042A1"));

    int status = 0;
    // A close from the store leaves the bridge Disconnected as its third status. The bridge does
    // not reconnect by itself, so restarting is up to its owner.
    m_store.post("/control/bridge/close", {{"printer", "0042A1"}}, &status);
    QCOMPARE(status, 200);
    QTRY_COMPARE(m_bridge->status(), OrraNetBridge::Disconnected);
    QCOMPARE(m_status->count(), 3);

    // The owner restarts the bridge; the new connection carries every object once, not once per start.
    m_bridge->start();
    QTRY_COMPARE_WITH_TIMEOUT(m_bridge->status(), OrraNetBridge::Connected, 10000);
    // The new connection asks for one more status, bringing the total on port 3 to three.
    QTRY_COMPARE(statusRequests(3), 3);
    pushStatus(*m_printer, statusReport(QStringLiteral("PRNST_IDLE")));
    // The second connection the store lists, index 1, must be attributed to the same printer.
    QTRY_COMPARE(attributedPrinter(1), QStringLiteral("0042A1"));
    take("0042A1");
    const QByteArray object = R"({"metadata":{"type":"cloud"},"n":"once"})";
    pushObject(*m_printer, object);
    QByteArray atStore;
    QTRY_VERIFY((atStore += take("0042A1")).endsWith(object));
    // The extra wait and final take() would catch a duplicate copy sent late. The total must be
    // the object exactly once.
    QTest::qWait(200);
    atStore += take("0042A1");
    QCOMPARE(atStore, object);

    // This send passes the data as plain text rather than base64. Exactly one block must reach the
    // printer, even after a further wait.
    m_store.post("/control/bridge/send", {{"printer", "0042A1"}, {"text", "{\"to\":\"printer\"}"}}, &status);
    QTRY_COMPARE(relayedToPrinter(3), QList<QByteArray>{"{\"to\":\"printer\"}"});
    QTest::qWait(200);
    QCOMPARE(relayedToPrinter(3).size(), 1);
}

// Each row chooses what sits on the port the bridge connects to: a store whose authority was never
// trusted here, a closed port, or a server that accepts and never answers.
void tst_OrraNetBridge::failedAttempt_data() {
    QTest::addColumn<QString>("failure");
    QTest::newRow("certificate of an authority this process does not trust") << "untrusted";
    QTest::newRow("nothing listens on the port") << "refused";
    QTest::newRow("connection accepted, handshake never answered") << "silent";
}

void tst_OrraNetBridge::failedAttempt() {
    QFETCH(QString, failure);
    // No printer is needed to fail: the registry's null device stands in.
    const QSharedPointer<OrraDevice> device = OrraDeviceRegistry::instance()->device(200);

    // These are declared before the bridge, so they are destroyed after it.
    StoreStandIn untrusted;
    QTcpServer silent;
    QList<QTcpSocket*> held;
    quint16 port = 0;
    // A second store instance whose authority this process never added, unlike m_store.
    if (failure == "untrusted") {
        QVERIFY2(untrusted.start(), qPrintable(untrusted.errorText()));
        port = untrusted.bridgePort();
    } else {
        QVERIFY(silent.listen(QHostAddress::LocalHost));
        port = silent.serverPort();
        // Listening and then closing yields a local port with nothing listening on it.
        if (failure == "refused")
            silent.close();
        else
            connect(&silent, &QTcpServer::newConnection, this, [&] { held << silent.nextPendingConnection(); });
    }

    OrraNetBridge bridge(kHost, port, device);
    // The 1.5 s connect timeout keeps the silent case short, well within the 15 s allowed below.
    bridge.setConnectTimeout(1500);
    QSignalSpy status(&bridge, &OrraNetBridge::statusChanged);
    bridge.start();
    QTRY_COMPARE_WITH_TIMEOUT(bridge.status(), OrraNetBridge::Disconnected, 15000);
    // The short wait gives any late extra status change time to show up in the list.
    QTest::qWait(100);
    QCOMPARE(statuses(status), (QList<OrraNetBridge::Status>{OrraNetBridge::Connecting, OrraNetBridge::Disconnected}));

    if (failure == "untrusted") {
        // The store saw a client that refused its certificate.
        QTRY_COMPARE(untrusted.get(QStringLiteral("/control/tls_failures")).toArray().size(), 1);
        QCOMPARE(g_bridgeLog.filter(QStringLiteral("Socket error")).size(), 1);
        QVERIFY(!g_bridgeLog.filter(QStringLiteral("TLS error:")).isEmpty());
    } else if (failure == "silent") {
        // Exactly one connection reached the silent server, and the timeout message was logged
        // once.
        QCOMPARE(held.size(), 1);
        QCOMPARE(g_bridgeLog.filter(QStringLiteral("No secure connection")).size(), 1);
    }

    // A failed bridge can be started again by its owner and fails the same way, once.
    bridge.start();
    QTRY_COMPARE_WITH_TIMEOUT(status.count(), 4, 15000);
    QCOMPARE(bridge.status(), OrraNetBridge::Disconnected);
}

void tst_OrraNetBridge::stopWhileConnecting() {
    QTcpServer silent;
    QVERIFY(silent.listen(QHostAddress::LocalHost));
    OrraNetBridge bridge(kHost, silent.serverPort(), OrraDeviceRegistry::instance()->device(200));
    // The 300 ms timeout is shorter than the 600 ms wait below, so a timer left from the abandoned
    // attempt would have fired during the wait.
    bridge.setConnectTimeout(300);
    QSignalSpy status(&bridge, &OrraNetBridge::statusChanged);
    bridge.start();
    // Waits until the TCP connection has reached the server, so stop() interrupts an attempt that
    // is still in progress.
    QTRY_VERIFY(silent.hasPendingConnections());

    bridge.stop();
    // stop() reports Disconnected synchronously, without waiting for the event loop.
    QCOMPARE(bridge.status(), OrraNetBridge::Disconnected);
    // The abandoned attempt leaves nothing behind that could fire later.
    QTest::qWait(600);
    QCOMPARE(statuses(status), (QList<OrraNetBridge::Status>{OrraNetBridge::Connecting, OrraNetBridge::Disconnected}));
    QVERIFY(g_bridgeLog.filter(QStringLiteral("No secure connection")).isEmpty());
    // The socket close is logged exactly once, and no timeout message follows.
    QCOMPARE(g_bridgeLog.filter(QStringLiteral("Socket disconected")).size(), 1);
}

QTEST_GUILESS_MAIN(tst_OrraNetBridge)
#include "tst_OrraNetBridge.moc"

// Tests of the printer log sentry with stand-in printers on the simulated bus.
// What it logs, that a printer is logged once however often it is listed, and that it takes the device
// registry down with it.
#include "printers/OrraDevice.h"
#include "printers/OrraDeviceRegistry.h"
#include "shell/OrraSentry.h"

#include "korvosim/SimBus.h"
#include "korvosim/StandInPrinter.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QMutex>
#include <QMutexLocker>
#include <QSignalSpy>
#include <QtTest>

#include <memory>
#include <string>

using korvosim::SimBus;
using korvosim::StandInPrinter;

namespace {

QMutex g_mutex;
QStringList g_messages;

// The sentry logs on the default category; the registry and devices have categories of their own.
void collect(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    if (type != QtDebugMsg || (context.category && qstrcmp(context.category, "default") != 0))
        return;
    QMutexLocker lock(&g_mutex);
    g_messages << text;
}

QStringList messages() {
    QMutexLocker lock(&g_mutex);
    return g_messages;
}

void clearMessages() {
    QMutexLocker lock(&g_mutex);
    g_messages.clear();
}

struct Identity {
    QString model = QStringLiteral("VX1");
    QString cpuId = QStringLiteral("0042A1");
    QString fwName = QStringLiteral("vantix-fw");
    QString fwVersion = QStringLiteral("1.2.0");
    int protoVersion = 2;
};

// The state takes the firmware's six-character module prefix.
void pushStatus(StandInPrinter& printer, const QString& state, int progress = 0, int error = 0,
                const Identity& identity = Identity()) {
    const QJsonObject report{
        {"metadata", QJsonObject{{"version", 1}, {"type", "status"}}},
        {"printer", QJsonObject{{"model_name", identity.model},
                                {"cpu_id", identity.cpuId},
                                {"firmware", QJsonObject{{"name", identity.fwName}, {"version", identity.fwVersion}}},
                                {"accept_version", identity.protoVersion}}},
        {"status", QJsonObject{{"state", QStringLiteral("PRNST_") + state}, {"extruder_temperature", 24.5}}},
        {"job", QJsonObject{{"progress", progress}}},
        {"error", error},
    };
    const QByteArray text = QJsonDocument(report).toJson(QJsonDocument::Compact);
    printer.pushRaw(0x83, korvosim::Bytes(text.begin(), text.end()));
}

bool statusRequested(uint8_t port) {
    static const std::string request = R"({"metadata":{"version":1,"type":"status"}})";
    for (const korvosim::Bytes& write : SimBus::instance().writes(port, 0x04)) {
        if (std::string(write.begin(), write.end()) == request)
            return true;
    }
    return false;
}

// Plugs a printer and answers the registry's first status request with Idle, so that it becomes active.
// The printer's own reports are muted: every report the registry sees is one the test sent.
std::shared_ptr<StandInPrinter> activate(uint8_t port) {
    auto printer = StandInPrinter::plugInto(port);
    printer->setReportsMuted(true);
    if (!QTest::qWaitFor([port] { return statusRequested(port); }, 10000))
        return nullptr;
    pushStatus(*printer, QStringLiteral("IDLE"));
    if (!QTest::qWaitFor([port] { return OrraDeviceRegistry::instance()->device(port)->port() == port; }, 10000))
        return nullptr;
    return printer;
}

} // namespace

class tst_OrraSentry : public QObject {
    Q_OBJECT

private slots:
    void init();
    void cleanup();

    void logsEveryChangeOfAPrinter();
    void printerListedAgainIsLoggedOnce();
    void destroyingTheSentryDestroysTheRegistry();

private:
    std::unique_ptr<OrraSentry> m_sentry;
    QtMessageHandler m_previous = nullptr;
};

void tst_OrraSentry::init() {
    SimBus::instance().reset();
    clearMessages();
    m_previous = qInstallMessageHandler(collect);
}

void tst_OrraSentry::cleanup() {
    m_sentry.reset();
    OrraDeviceRegistry::destroyInstance();
    qInstallMessageHandler(m_previous);
    SimBus::instance().reset();
}

void tst_OrraSentry::logsEveryChangeOfAPrinter() {
    m_sentry = std::make_unique<OrraSentry>();
    const auto printer = activate(3);
    QVERIFY(printer);
    clearMessages();

    Identity other;
    other.model = QStringLiteral("VX2");
    other.cpuId = QStringLiteral("0099B2");
    other.fwName = QStringLiteral("vantix-fw-b");
    other.fwVersion = QStringLiteral("1.3.0");
    other.protoVersion = 3;
    pushStatus(*printer, QStringLiteral("BUILDING"), 40, 8, other);
    QTRY_VERIFY(messages().contains(QStringLiteral("Printer error transition: LoadTimeout")));
    QCOMPARE(messages(), QStringList({
                             QStringLiteral("Printer model: \"VX2\""),
                             QStringLiteral("Printer cpu id: \"0099B2\""),
                             QStringLiteral("Printer firmware name: \"vantix-fw-b\""),
                             QStringLiteral("Printer firmware version: \"1.3.0\""),
                             QStringLiteral("Printer protocol version: 3"),
                             QStringLiteral("Printer state transition: Idle -> Building"),
                             QStringLiteral("Print progress: 40"),
                             QStringLiteral("Printer error transition: LoadTimeout"),
                         }));

    // Unplugged: the device goes Disconnected before the registry drops it from the list.
    clearMessages();
    SimBus::instance().unplug(3);
    QTRY_VERIFY(messages().contains(QStringLiteral("Printer state transition: Building -> Disconnected")));
}

void tst_OrraSentry::printerListedAgainIsLoggedOnce() {
    m_sentry = std::make_unique<OrraSentry>();
    QSignalSpy listed(OrraDeviceRegistry::instance(), &OrraDeviceRegistry::devicesChanged);
    const auto first = activate(3);
    QVERIFY(first);
    const auto second = activate(5);
    QVERIFY(second);
    // Port 3 was listed twice: alone, then with port 5.
    QCOMPARE(listed.count(), 2);
    QCOMPARE(listed.at(1).at(0).value<QVector<uint8_t>>(), (QVector<uint8_t>{3, 5}));
    clearMessages();

    pushStatus(*first, QStringLiteral("BUILDING"), 10);
    QTRY_VERIFY(messages().contains(QStringLiteral("Print progress: 10")));
    // Every receiver of one emission runs inside it: a second line would be there by now.
    QCOMPARE(messages().count(QStringLiteral("Printer state transition: Idle -> Building")), 1);
    QCOMPARE(messages().count(QStringLiteral("Print progress: 10")), 1);

    pushStatus(*second, QStringLiteral("PAUSED"), 55);
    QTRY_VERIFY(messages().contains(QStringLiteral("Print progress: 55")));
    QCOMPARE(messages().count(QStringLiteral("Printer state transition: Idle -> Paused")), 1);
}

void tst_OrraSentry::destroyingTheSentryDestroysTheRegistry() {
    m_sentry = std::make_unique<OrraSentry>();
    OrraDeviceRegistry* registry = OrraDeviceRegistry::instance();
    QVERIFY(activate(3));
    const QSharedPointer<OrraDevice> device = registry->device(3);
    QVERIFY(device->isConnected());
    QSignalSpy destroyed(registry, &QObject::destroyed);

    m_sentry.reset();
    QCOMPARE(destroyed.count(), 1);
    // The copy held here outlives the registry, cut off from the printer.
    QVERIFY(!device->isConnected());
}

QTEST_GUILESS_MAIN(tst_OrraSentry)
#include "tst_OrraSentry.moc"

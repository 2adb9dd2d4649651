// When the PC is kept awake, without a window: the keeper and logind's lock against python3-dbusmock's
// logind on a private bus, the print flow and the registry on the simulated bus, the firmware
// installation with the dfu-util stand-in.
#include "LogindStandIn.h"
#include "StoreStandIn.h"

#include "printers/PrinterTestSupport.h"

#include "cloud/OrraBridgeManager.h"
#include "firmware/OrraFirmwareInstall.h"
#include "printers/OrraPrintAsker.h"
#include "printers/OrraPrintFlow.h"
#include "printers/OrraPrinterPresentation.h"
#include "printers/OrraWakeKeeper.h"
#include "shell/OrraLogindSleepLock.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

using namespace printertest;

namespace {

// How soon the lock must follow the work, both ways.
constexpr int kPromptMs = 1000;

class SilentAsker : public OrraPrintAsker {
public:
    bool confirm(const QString&) override { return true; }
    void tell(const QString& text) override { told.append(text); }
    QStringList told;
};

QByteArray gcode(int bytes) {
    QByteArray text("G28\n");
    while (text.size() < bytes)
        text += text.size() % 2 ? "G1 X10 F600\n" : "G1 X0 F600\n";
    return text;
}

int openDescriptors() {
    return QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size();
}

// The sleep lock's one-time complaint, counted wherever it is logged from.
QAtomicInt g_complaints;
QtMessageHandler g_previousHandler = nullptr;
void countComplaints(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (message.contains(QLatin1String("Cannot keep this PC awake")))
        g_complaints.fetchAndAddOrdered(1);
    g_previousHandler(type, context, message);
}

} // namespace

Q_DECLARE_METATYPE(OrraFirmwareInstall::Outcome)

class tst_OrraWakeKeeper : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void uploadHoldsTheLockUntilItEnds_data();
    void uploadHoldsTheLockUntilItEnds();
    void flashHoldsTheLockUntilItEnds_data();
    void flashHoldsTheLockUntilItEnds();
    void printerHoldingAJobKeepsThePcAwakeByChoice();
    void hundredJobsLeaveNoLockBehind();
    void printRelayedFromTheStoreHoldsTheLockWhileBridged();
    void withoutLogindTheWorkGoesOnAndTheLogSaysSoOnce_data();
    void withoutLogindTheWorkGoesOnAndTheLogSaysSoOnce();

private:
    QString writeFile(const QString& name, const QByteArray& bytes);

    LogindStandIn m_logind;
    StoreStandIn m_store;
    OrraLogindSleepLock* m_lock = nullptr;
    std::unique_ptr<OrraWakeKeeper> m_keeper;
    std::unique_ptr<QTemporaryDir> m_dir;
};

void tst_OrraWakeKeeper::initTestCase() {
    qRegisterMetaType<OrraPrintFlow::Outcome>();
    qRegisterMetaType<OrraFirmwareInstall::Outcome>();
    QVERIFY2(m_logind.start(), qPrintable(m_logind.errorText()));
    m_lock = new OrraLogindSleepLock(m_logind.programConnection(QStringLiteral("program")), this);
    g_previousHandler = qInstallMessageHandler(countComplaints);
    QVERIFY2(m_store.start(), qPrintable(m_store.errorText()));
    m_store.trustInThisProcess();
}

void tst_OrraWakeKeeper::init() {
    SimBus::instance().reset();
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    m_keeper = std::make_unique<OrraWakeKeeper>(m_lock);
    QCOMPARE(m_logind.inhibitors().size(), 0);
}

void tst_OrraWakeKeeper::cleanup() {
    m_keeper.reset();
    SimBus::instance().setTimingModel(false);
    OrraDeviceRegistry::destroyInstance();
    SimBus::instance().reset();
    m_dir.reset();
    QTRY_COMPARE(m_logind.inhibitors().size(), 0);
}

void tst_OrraWakeKeeper::cleanupTestCase() {
    qInstallMessageHandler(g_previousHandler);
}

QString tst_OrraWakeKeeper::writeFile(const QString& name, const QByteArray& bytes) {
    QFile file(m_dir->filePath(name));
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        return QString();
    return file.fileName();
}

void tst_OrraWakeKeeper::uploadHoldsTheLockUntilItEnds_data() {
    QTest::addColumn<QString>("end");
    QTest::addColumn<OrraPrintFlow::Outcome>("outcome");
    QTest::newRow("finished") << "finish" << OrraPrintFlow::Sent;
    QTest::newRow("cancelled") << "cancel" << OrraPrintFlow::Cancelled;
    QTest::newRow("printer unplugged") << "unplug" << OrraPrintFlow::Failed;
}

// From the upload's start to its outcome, one lock named after the file and the printer, as logind wants it.
void tst_OrraWakeKeeper::uploadHoldsTheLockUntilItEnds() {
    QFETCH(QString, end);
    QFETCH(OrraPrintFlow::Outcome, outcome);
    // Only the upload's own lock is looked at here.
    m_keeper->setWhilePrinting(false);
    std::shared_ptr<StandInPrinter> printer;
    const QSharedPointer<OrraDevice> device = activateWithFirmware(printer, 2, 10);
    QVERIFY(device);
    m_keeper->followRegistry(OrraDeviceRegistry::instance());
    // At USB full speed this upload takes seconds.
    SimBus::instance().setTimingModel(true);
    const QString path = writeFile(QStringLiteral("lock.gcode"), gcode(2 * 1024 * 1024));
    SilentAsker asker;
    OrraPrintFlow flow(device, nullptr, &asker);
    m_keeper->followPrintFlow(&flow);
    QSignalSpy started(&flow, &OrraPrintFlow::uploadStarted);
    QSignalSpy finished(&flow, &OrraPrintFlow::finished);
    flow.start(path);
    QVERIFY(started.wait(10000));

    QTRY_COMPARE_WITH_TIMEOUT(m_logind.inhibitors().size(), 1, kPromptMs);
    const LogindStandIn::Inhibitor lock = m_logind.inhibitors().value(0);
    QCOMPARE(lock.what, QStringLiteral("sleep"));
    QCOMPARE(lock.who, QStringLiteral("Vantix Printer Tool"));
    QCOMPARE(lock.mode, QStringLiteral("block"));
    QCOMPARE(lock.why, QStringLiteral("Sending lock.gcode to %1 on port 2").arg(device->model()));
    QVERIFY(flow.isUploading());
    QTRY_VERIFY_WITH_TIMEOUT(m_keeper->keepingAwake(), kPromptMs);

    if (end == QLatin1String("cancel"))
        flow.cancelUpload();
    else if (end == QLatin1String("unplug"))
        SimBus::instance().unplug(2);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
    QCOMPARE(finished.first().first().value<OrraPrintFlow::Outcome>(), outcome);
    QTRY_COMPARE_WITH_TIMEOUT(m_logind.inhibitors().size(), 0, kPromptMs);
    QTRY_VERIFY_WITH_TIMEOUT(!m_keeper->keepingAwake(), kPromptMs);
    QVERIFY(m_keeper->works().isEmpty());
}

void tst_OrraWakeKeeper::flashHoldsTheLockUntilItEnds_data() {
    QTest::addColumn<QByteArray>("script");
    QTest::addColumn<OrraFirmwareInstall::Outcome>("outcome");
    // The stand-in flashes for a while, so that the lock is seen while it does.
    QTest::newRow("installed") << QByteArray("print Download\t[=====] 50%\\n\nsleep 2\nexit 0\n")
                               << OrraFirmwareInstall::Outcome::Installed;
    QTest::newRow("failed") << QByteArray("print Download\t[=====] 50%\\n\nsleep 2\nexit 74\n")
                            << OrraFirmwareInstall::Outcome::FlashFailed;
}

// From the image at hand to the outcome of dfu-util, one lock.
void tst_OrraWakeKeeper::flashHoldsTheLockUntilItEnds() {
    QFETCH(QByteArray, script);
    QFETCH(OrraFirmwareInstall::Outcome, outcome);
    const QString scriptFile = writeFile(QStringLiteral("script"), script);
    const QString image = writeFile(QStringLiteral("override.dfu"), QByteArray(4096, '\x5a'));
    qputenv("KORVO_DFU_UTIL", VANTIX_TEST_DFU_STANDIN);
    qputenv("KORVO_DFU_STANDIN_DEVICES", "7b4e:0003:AB12");
    qputenv("KORVO_DFU_STANDIN_SCRIPT", QFile::encodeName(scriptFile));
    qputenv("VANTIX_FIRMWARE_OVERRIDE", QFile::encodeName(image));
    OrraFirmwareInstall install(nullptr);
    m_keeper->followFirmwareInstall(&install);
    QSignalSpy ready(&install, &OrraFirmwareInstall::imageReady);
    QSignalSpy finished(&install, &OrraFirmwareInstall::finished);
    install.install(OrraUpdateInfo());
    QTRY_COMPARE_WITH_TIMEOUT(ready.size(), 1, 5000);
    QTRY_COMPARE_WITH_TIMEOUT(m_logind.count(QStringLiteral("Installing firmware")), 1, kPromptMs);
    QCOMPARE(finished.size(), 0);
    QVERIFY(finished.wait(30000));
    QCOMPARE(finished.first().first().value<OrraFirmwareInstall::Outcome>(), outcome);
    QTRY_COMPARE_WITH_TIMEOUT(m_logind.inhibitors().size(), 0, kPromptMs);
    for (const char* name :
         {"KORVO_DFU_UTIL", "KORVO_DFU_STANDIN_DEVICES", "KORVO_DFU_STANDIN_SCRIPT", "VANTIX_FIRMWARE_OVERRIDE"})
        qunsetenv(name);
}

// A printer holding a job keeps the PC awake while the owner wants it, and not a moment after the job or
// the printer is gone.
void tst_OrraWakeKeeper::printerHoldingAJobKeepsThePcAwakeByChoice() {
    std::shared_ptr<StandInPrinter> printer;
    const QSharedPointer<OrraDevice> device = activate(printer, 3);
    QVERIFY(device);
    m_keeper->followRegistry(OrraDeviceRegistry::instance());
    QCOMPARE(m_keeper->works().size(), 0);

    pushStatus(*printer, statusReport(QStringLiteral("PRNST_BUILDING"), 10));
    QTRY_COMPARE_WITH_TIMEOUT(m_logind.count(QStringLiteral("%1 on port 3 is printing").arg(device->model())), 1,
                              kPromptMs);
    pushStatus(*printer, statusReport(QStringLiteral("PRNST_IDLE")));
    QTRY_COMPARE_WITH_TIMEOUT(m_logind.inhibitors().size(), 0, kPromptMs);

    // The owner turns it off while the printer builds, and on again.
    pushStatus(*printer, statusReport(QStringLiteral("PRNST_BUILDING"), 20));
    QTRY_COMPARE_WITH_TIMEOUT(m_logind.inhibitors().size(), 1, kPromptMs);
    m_keeper->setWhilePrinting(false);
    QTRY_COMPARE_WITH_TIMEOUT(m_logind.inhibitors().size(), 0, kPromptMs);
    pushStatus(*printer, statusReport(QStringLiteral("PRNST_PAUSED"), 20));
    QTRY_COMPARE(device->state(), OrraDevice::Paused);
    QVERIFY(m_keeper->works().isEmpty());
    m_keeper->setWhilePrinting(true);
    QTRY_COMPARE_WITH_TIMEOUT(m_logind.inhibitors().size(), 1, kPromptMs);

    // The printer goes in the middle of its job.
    SimBus::instance().unplug(3);
    QTRY_COMPARE_WITH_TIMEOUT(m_logind.inhibitors().size(), 0, kPromptMs);
    QVERIFY(m_keeper->works().isEmpty());
}

// Many jobs on and off leave no lock and no descriptor behind, and never two locks for one job.
void tst_OrraWakeKeeper::hundredJobsLeaveNoLockBehind() {
    std::shared_ptr<StandInPrinter> printer;
    const QSharedPointer<OrraDevice> device = activate(printer, 4);
    QVERIFY(device);
    m_keeper->followRegistry(OrraDeviceRegistry::instance());
    const int descriptors = openDescriptors();
    for (int cycle = 0; cycle < 100; ++cycle) {
        pushStatus(*printer, statusReport(QStringLiteral("PRNST_BUILDING"), cycle));
        QTRY_VERIFY_WITH_TIMEOUT(m_keeper->keepingAwake(), kPromptMs);
        QCOMPARE(m_logind.inhibitors().size(), 1);
        pushStatus(*printer, statusReport(QStringLiteral("PRNST_IDLE")));
        QTRY_VERIFY_WITH_TIMEOUT(!m_keeper->keepingAwake(), kPromptMs);
        QTRY_COMPARE_WITH_TIMEOUT(m_logind.inhibitors().size(), 0, kPromptMs);
    }
    QTRY_COMPARE(openDescriptors(), descriptors);
}

// A print on a bridged printer keeps the PC awake even with the owner's option off, for the store's sake,
// and no longer than the bridge is up.
void tst_OrraWakeKeeper::printRelayedFromTheStoreHoldsTheLockWhileBridged() {
    m_keeper->setWhilePrinting(false);
    std::shared_ptr<StandInPrinter> printer;
    const QSharedPointer<OrraDevice> device = activateWithFirmware(printer, 6, 20);
    QVERIFY(device);
    QTRY_VERIFY(!device->cpuId().isEmpty());
    OrraBridgeManager bridges(OrraDeviceRegistry::instance(),
                              QUrl(QStringLiteral("https://127.0.0.1:%1/").arg(m_store.bridgePort())));
    m_keeper->followRegistry(OrraDeviceRegistry::instance());
    m_keeper->followBridges(&bridges);
    bridges.apply(true);
    QVERIFY(bridges.bridge(6));
    QTRY_COMPARE_WITH_TIMEOUT(bridges.bridge(6)->status(), OrraNetBridge::Connected, 15000);
    QVERIFY(m_keeper->works().isEmpty());

    // The printer takes a job from the store over the bridge.
    QVERIFY(printer->startBuilding("G28\nG1 X10 F600\n", "store-job", 0));
    QTRY_VERIFY_WITH_TIMEOUT(OrraPrinterPresentation::holdsJob(device->state()), 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_logind.count(QStringLiteral("Relaying a print from the store to")), 1, kPromptMs);

    // The store drops the connection: the relay is over, and the lock with it.
    m_store.post("/control/bridge/close", {{"printer", device->cpuId()}});
    QTRY_VERIFY_WITH_TIMEOUT(bridges.bridge(6)->status() != OrraNetBridge::Connected, 10000);
    QTRY_COMPARE_WITH_TIMEOUT(m_logind.inhibitors().size(), 0, kPromptMs);
    bridges.apply(false);
}

void tst_OrraWakeKeeper::withoutLogindTheWorkGoesOnAndTheLogSaysSoOnce_data() {
    QTest::addColumn<bool>("bus");
    QTest::newRow("a bus without logind") << true;
    QTest::newRow("no bus") << false;
}

// The upload goes through without a lock, and two refused locks make one line in the log.
void tst_OrraWakeKeeper::withoutLogindTheWorkGoesOnAndTheLogSaysSoOnce() {
    QFETCH(bool, bus);
    LogindStandIn empty;
    if (bus)
        QVERIFY2(empty.start(false), qPrintable(empty.errorText()));
    const QDBusConnection connection =
        bus ? empty.programConnection(QStringLiteral("no-logind"))
            : QDBusConnection::connectToBus(QStringLiteral("unix:path=/nonexistent/bus"), QStringLiteral("no-bus"));
    QCOMPARE(connection.isConnected(), bus);
    OrraLogindSleepLock lock(connection);
    OrraWakeKeeper keeper(&lock);
    QSignalSpy refused(&lock, &OrraLogindSleepLock::refused);
    g_complaints = 0;

    std::shared_ptr<StandInPrinter> printer;
    const QSharedPointer<OrraDevice> device = activateWithFirmware(printer, 5, 10);
    QVERIFY(device);
    keeper.followRegistry(OrraDeviceRegistry::instance());
    const QString path = writeFile(QStringLiteral("small.gcode"), gcode(64 * 1024));
    SilentAsker asker;
    OrraPrintFlow flow(device, nullptr, &asker);
    keeper.followPrintFlow(&flow);
    QSignalSpy finished(&flow, &OrraPrintFlow::finished);
    flow.start(path);
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 20000);
    QCOMPARE(finished.first().first().value<OrraPrintFlow::Outcome>(), OrraPrintFlow::Sent);
    // The printer holds the job it got: the second piece of work, refused as well.
    QTRY_COMPARE_WITH_TIMEOUT(refused.size(), 2, 10000);
    QCOMPARE(g_complaints.loadAcquire(), 1);
    QVERIFY(!keeper.keepingAwake());
    QCOMPARE(keeper.works().size(), 1);
    QVERIFY(asker.told.isEmpty());
    QDBusConnection::disconnectFromBus(connection.name());
}

QTEST_MAIN(tst_OrraWakeKeeper)
#include "tst_OrraWakeKeeper.moc"

// One firmware installation without a window: the image from the stand-in store, where it is kept,
// Debian's dfu-util flashing it into a printer in update mode on the simulated bus, and which printer on
// the bus the installation is for.
#include "firmware/OrraFirmwareInstall.h"

#include "StoreStandIn.h"

#include "cloud/OrraDeployment.h"
#include "cloud/OrraWebClient.h"
#include "printers/PrinterTestSupport.h"

#include <QDir>
#include <QJsonArray>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

using namespace printertest;

namespace {

const char* const kStandInVariables[] = {"KORVO_DFU_STANDIN_DEVICES", "KORVO_DFU_STANDIN_SCRIPT",
                                         "KORVO_DFU_STANDIN_DELAY", "KORVO_SIM_DFU_DIR"};

// Restores a variable of the environment when it goes.
class EnvironmentGuard {
public:
    explicit EnvironmentGuard(const char* name)
        : m_name(name), m_value(qgetenv(name)), m_set(qEnvironmentVariableIsSet(name)) {}
    ~EnvironmentGuard() {
        if (m_set)
            qputenv(m_name, m_value);
        else
            qunsetenv(m_name);
    }
    EnvironmentGuard(const EnvironmentGuard&) = delete;
    EnvironmentGuard& operator=(const EnvironmentGuard&) = delete;

private:
    const char* m_name;
    QByteArray m_value;
    bool m_set;
};

} // namespace

Q_DECLARE_METATYPE(OrraFirmwareInstall::Outcome)

class tst_OrraFirmwareInstall : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void cleanupTestCase();

    void imageFolder_data();
    void imageFolder();
    void followsItsPrinterOnly();

private:
    // Runs one installation of the store's release to its end; the outcome, or -1 if none came.
    int installToEnd(OrraFirmwareInstall& install);
    QByteArray flashed() const;

    StoreStandIn m_store;
    QNetworkAccessManager* m_manager = nullptr;
    std::unique_ptr<OrraWebClient> m_client;
    std::unique_ptr<QTemporaryDir> m_dir;
    OrraUpdateInfo m_release;
    QByteArray m_releaseBytes;
};

void tst_OrraFirmwareInstall::initTestCase() {
    qRegisterMetaType<OrraFirmwareInstall::Outcome>();
    QVERIFY2(m_store.start(), qPrintable(m_store.errorText()));
    m_store.trustInThisProcess();
    m_manager = new QNetworkAccessManager(this);
}

void tst_OrraFirmwareInstall::init() {
    m_store.reset();
    const OrraDeployment development(OrraDeployment::Development);
    m_client = std::make_unique<OrraWebClient>(m_store.webUrl(), development.clientId(), development.clientSecret(),
                                               development.identifierKey(), m_manager);
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    for (const char* name : kStandInVariables)
        qunsetenv(name);
    // A printer of "another process" waits in update mode, announced as its own process would.
    qputenv("KORVO_DFU_UTIL", VANTIX_TEST_DFU_UTIL_ON_SIM);
    QVERIFY(QDir().mkpath(m_dir->filePath("dfu")));
    QFile announcement(m_dir->filePath("dfu/SIM9"));
    QVERIFY(announcement.open(QIODevice::WriteOnly));
    announcement.write("7b4e:0003:SIM9\n");
    announcement.close();
    qputenv("KORVO_SIM_DFU_DIR", QFile::encodeName(m_dir->filePath("dfu")));
    qputenv("VANTIX_FIRMWARE_OVERRIDE", QFile::encodeName(m_dir->filePath("no-override.dfu")));

    const QJsonArray files = m_store.get(QStringLiteral("/control/files")).toArray();
    for (const QJsonValue& file : files) {
        if (file.toObject().value("path").toString().endsWith(".dfu")) {
            m_release = OrraUpdateInfo(OrraWebNoError, QUrl(file.toObject().value("url").toString()), "1.4.0");
            m_releaseBytes = QByteArray::fromBase64(file.toObject().value("content_b64").toString().toLatin1());
        }
    }
    QVERIFY(m_release.isValid());
}

void tst_OrraFirmwareInstall::cleanup() {
    m_client.reset();
    m_dir.reset();
}

void tst_OrraFirmwareInstall::cleanupTestCase() {
    OrraDeviceRegistry::destroyInstance();
    SimBus::instance().reset();
}

int tst_OrraFirmwareInstall::installToEnd(OrraFirmwareInstall& install) {
    QSignalSpy finished(&install, &OrraFirmwareInstall::finished);
    install.install(m_release);
    if (!install.isRunning() || !finished.wait(30000) || finished.size() != 1 || install.isRunning())
        return -1;
    return int(finished.first().first().value<OrraFirmwareInstall::Outcome>());
}

QByteArray tst_OrraFirmwareInstall::flashed() const {
    QFile file(m_dir->filePath("dfu/SIM9.image"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// The image is kept in a folder of its own under the temporary folder, and goes with it. With no usable
// temporary folder nothing is downloaded, and nothing lands in the working directory instead.
void tst_OrraFirmwareInstall::imageFolder_data() {
    QTest::addColumn<QString>("tmpdir"); // inside the test's folder
    QTest::addColumn<OrraFirmwareInstall::Outcome>("outcome");
    QTest::newRow("usable folder") << "tmp" << OrraFirmwareInstall::Outcome::Installed;
    QTest::newRow("missing folder") << "missing" << OrraFirmwareInstall::Outcome::DownloadFailed;
    QTest::newRow("a file in the way") << "file" << OrraFirmwareInstall::Outcome::DownloadFailed;
}

void tst_OrraFirmwareInstall::imageFolder() {
    QFETCH(QString, tmpdir);
    QFETCH(OrraFirmwareInstall::Outcome, outcome);
    QVERIFY(QDir().mkpath(m_dir->filePath("tmp")) && QDir().mkpath(m_dir->filePath("work")));
    QFile file(m_dir->filePath("file"));
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.close();

    const EnvironmentGuard keepTmpdir("TMPDIR");
    const QString workingDirectory = QDir::currentPath();
    qputenv("TMPDIR", QFile::encodeName(m_dir->filePath(tmpdir)));
    QVERIFY(QDir::setCurrent(m_dir->filePath("work")));
    OrraFirmwareInstall install(m_client.get());
    const int ended = installToEnd(install);
    QVERIFY(QDir::setCurrent(workingDirectory));

    QCOMPARE(ended, int(outcome));
    const bool installed = outcome == OrraFirmwareInstall::Outcome::Installed;
    // dfu-util took the suffix off.
    QCOMPARE(flashed(), installed ? m_releaseBytes.chopped(16) : QByteArray());
    QCOMPARE(m_store.requests(m_release.url().path()).size(), installed ? 1 : 0);
    const QDir::Filters everything = QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot;
    QCOMPARE(QDir(m_dir->filePath("tmp")).entryList(everything), QStringList());
    QCOMPARE(QDir(m_dir->filePath("work")).entryList(everything), QStringList());
}

// The printer is known by its port and its CPU id, also while it is away in update mode; another printer
// is not followed, and none is sent into update mode while an installation runs.
void tst_OrraFirmwareInstall::followsItsPrinterOnly() {
    OrraDeviceRegistry* registry = OrraDeviceRegistry::instance();
    OrraFirmwareInstall install(m_client.get());
    std::shared_ptr<StandInPrinter> ours, other, oursElsewhere;
    const QSharedPointer<OrraDevice> printer = activate(ours, 3); // reports CPU id 0042A1
    QVERIFY(printer);
    // Before any printer was noted, the only one attached is the one to follow.
    QCOMPARE(install.ourPrinterAmong({printer}), printer);
    QVERIFY(!install.mayEnterDfu(*printer));
    install.notePrinter(printer);
    QCOMPARE(install.printerCpuId(), QStringLiteral("0042A1"));
    QVERIFY(install.mayEnterDfu(*printer));

    // Away: the window shows the registry's empty device, and the CPU id stays known.
    SimBus::instance().unplug(3);
    QTRY_VERIFY(!printer->isConnected());
    install.notePrinter(registry->device(3));
    install.notePrinter(printer);
    QCOMPARE(install.printerCpuId(), QStringLiteral("0042A1"));
    QVERIFY(!install.mayEnterDfu(*printer));

    // Another printer, on another port with another CPU id, is not ours; the same printer on another port is.
    other = plugMuted(5);
    QVERIFY(QTest::qWaitFor([&] { return statusRequests(5) >= 1; }, 5000));
    pushStatus(*other, statusReport(QStringLiteral("PRNST_IDLE")).replace("0042A1", "0099B2"));
    QTRY_COMPARE(registry->device(5)->port(), uint8_t(5));
    const QSharedPointer<OrraDevice> second = registry->device(5);
    QCOMPARE(second->cpuId(), QStringLiteral("0099B2"));
    QVERIFY(!install.isOurPrinter(*second));
    QVERIFY(!install.mayEnterDfu(*second));
    QCOMPARE(install.ourPrinterAmong({second}), QSharedPointer<OrraDevice>());
    const QSharedPointer<OrraDevice> moved = activate(oursElsewhere, 6);
    QVERIFY(moved);
    QCOMPARE(install.ourPrinterAmong({second, moved}), moved);
    install.notePrinter(moved);
    QVERIFY(install.mayEnterDfu(*moved));

    // While an installation runs (its download hangs), not even our printer is sent into update mode.
    m_store.scriptNext(m_release.url().path(), {{"action", "hang"}});
    QSignalSpy finished(&install, &OrraFirmwareInstall::finished);
    install.install(m_release);
    QVERIFY(install.isRunning());
    QVERIFY(!install.mayEnterDfu(*moved));
    m_store.post(QStringLiteral("/control/release_hangs"), QJsonObject());
    QVERIFY(finished.wait(30000));
    QVERIFY(install.mayEnterDfu(*moved));
    SimBus::instance().reset();
}

QTEST_MAIN(tst_OrraFirmwareInstall)
#include "tst_OrraFirmwareInstall.moc"

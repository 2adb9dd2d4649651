// A stand-in printer on the simulated bus sent into update mode, found and flashed by Debian's dfu-util in
// a process of its own, and back as a printer with the new firmware: the whole path the firmware dialog
// drives.
#include "FirmwareImage.h"
#include "firmware/OrraDFUUpdate.h"
#include "printers/PrinterTestSupport.h"

#include <QDir>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QtTest>

using namespace printertest;

namespace {

const QString kDfuUtil = QStringLiteral(VANTIX_TEST_DFU_UTIL_ON_SIM);
constexpr uint8_t kPort = 3;

QList<OrraDFUDevice> listNow() {
    QFuture<QList<OrraDFUDevice>> future = OrraDFUUpdate::listDevices(kDfuUtil);
    if (!QTest::qWaitFor([&] { return future.isFinished(); }, 30000))
        return {};
    return future.result();
}

} // namespace

class tst_FirmwareFlashOnBus : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void flashedPrinterComesBack();
    void unpluggedPrinterIsNoLongerListed();

private:
    // Sends the printer into update mode and waits until dfu-util lists it.
    QList<OrraDFUDevice> enterUpdateMode();

    QTemporaryDir bus_;
    QTemporaryDir files_;
    std::shared_ptr<StandInPrinter> printer_;
    QSharedPointer<OrraDevice> device_;
};

void tst_FirmwareFlashOnBus::initTestCase() {
    QVERIFY(bus_.isValid() && files_.isValid());
    qputenv("KORVO_SIM_DFU_DIR", QFile::encodeName(bus_.path()));
    qunsetenv("KORVO_DFU_STANDIN_DEVICES");
}

void tst_FirmwareFlashOnBus::init() {
    SimBus::instance().reset();
    // The registry must have let the previous printer go, or its device would be taken for the new one.
    QTRY_VERIFY_WITH_TIMEOUT(!OrraDeviceRegistry::instance()->device(kPort)->isConnected(), 15000);
    device_ = activateWithFirmware(printer_, kPort, 50.0);
    QVERIFY(device_);
}

void tst_FirmwareFlashOnBus::cleanupTestCase() {
    device_.reset();
    printer_.reset();
    SimBus::instance().reset();
}

QList<OrraDFUDevice> tst_FirmwareFlashOnBus::enterUpdateMode() {
    QList<OrraDFUDevice> devices;
    device_->enterDfu();
    (void)QTest::qWaitFor([&] { return !device_->isConnected(); }, 15000);
    (void)QTest::qWaitFor([&] { return !(devices = listNow()).isEmpty(); }, 15000);
    return devices;
}

void tst_FirmwareFlashOnBus::flashedPrinterComesBack() {
    QTRY_COMPARE_WITH_TIMEOUT(device_->fwVersion(), QStringLiteral("1.4.0"), 15000);
    const QList<OrraDFUDevice> devices = enterUpdateMode();
    QCOMPARE(devices.size(), 1);
    QCOMPARE(devices[0].vid(), QStringLiteral("7b4e"));
    QCOMPARE(devices[0].pid(), QStringLiteral("0003"));
    QCOMPARE(devices[0].serial(), QStringLiteral("SIM3"));
    QCOMPARE(devices[0].dfuUtilPath(), kDfuUtil);

    const QString image = files_.filePath(QStringLiteral("firmware.dfu"));
    const QByteArray content = firmwareimage::content(QStringLiteral("1.6.2"), 20000);
    QFile file(image);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(firmwareimage::withSuffix(content));
    file.close();
    OrraDFUUpdate* update = OrraDFUUpdate::update(devices[0], image, this);
    QSignalSpy progress(update, &OrraDFUUpdate::progressChanged);
    QSignalSpy success(update, &OrraDFUUpdate::success);
    QSignalSpy error(update, &OrraDFUUpdate::error);
    QVERIFY(success.wait(30000));
    QCOMPARE(error.count(), 0);
    QVERIFY(!progress.isEmpty());
    QCOMPARE(progress.last().at(0).toInt(), 100);
    delete update;

    // The printer kept the content without the suffix, and restarted into it.
    QFile kept(bus_.filePath(QStringLiteral("SIM3.image")));
    QVERIFY(kept.open(QIODevice::ReadOnly));
    QCOMPARE(kept.readAll(), content);
    OrraDeviceRegistry* registry = OrraDeviceRegistry::instance();
    QTRY_VERIFY_WITH_TIMEOUT(registry->device(kPort)->isConnected() && registry->device(kPort)->port() == kPort, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(registry->device(kPort)->fwVersion(), QStringLiteral("1.6.2"), 15000);
    QVERIFY(listNow().isEmpty());
}

void tst_FirmwareFlashOnBus::unpluggedPrinterIsNoLongerListed() {
    QCOMPARE(enterUpdateMode().size(), 1);
    SimBus::instance().unplug(kPort);
    QVERIFY(listNow().isEmpty());
    QVERIFY(!QFile::exists(bus_.filePath(QStringLiteral("SIM3"))));
}

QTEST_GUILESS_MAIN(tst_FirmwareFlashOnBus)
#include "tst_FirmwareFlashOnBus.moc"

// The firmware update dialog as a real window: a stand-in printer that really enters firmware-update mode,
// Debian's dfu-util flashing it and the printer coming back with the new firmware; the override image; a
// failed download and "Try again"; no place for the image. The stand-in dfu-util plays what the real one
// cannot be made to do: a flash held while the printer comes back early or a second printer is plugged,
// a failed flash, Escape while flashing, and a listing that answers too late.
#include "DialogTestSupport.h"
#include "PrinterTestSupport.h"
#include "StoreStandIn.h"

#include "cloud/OrraDeployment.h"
#include "cloud/OrraWebClient.h"
#include "shell/OrraResources.h"
#include "ui/FirmwareUpdateDialog.h"

#include <QLabel>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSignalSpy>
#include <QStackedWidget>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QTranslator>
#include <QtTest>

#include <memory>

using namespace printertest;
using dialogtest::child;
using dialogtest::pageOf;
using dialogtest::saveScreenshot;

namespace {

constexpr uint8_t kPort = 4;
constexpr double kSpeed = 20.0;
const QByteArray kFakeDevice = "7b4e:0003:FAKE01";

void setEnv(const char* name, const QByteArray& value) {
    if (value.isNull())
        qunsetenv(name);
    else
        qputenv(name, value);
}

// The pages a stack shows from now on, in order.
QStringList* recordPages(QObject* context, QWidget* dialog) {
    auto* pages = new QStringList;
    QObject::connect(child<QStackedWidget>(dialog, "deviceStack"), &QStackedWidget::currentChanged, context,
                     [pages, dialog] { *pages << pageOf(dialog, "deviceStack"); });
    return pages;
}

// Pages from the printer found in firmware-update mode to the end. The way there may lead through the
// not-connected page, when the first look comes before the printer shows up in that mode.
QStringList fromPrompt(QStringList pages) {
    if (pages.value(0) == QLatin1String("notConnectedPage"))
        pages.removeFirst();
    return pages;
}

// Requests to enter update mode that reached the printer on the port since it was plugged.
int updateModeRequests(uint8_t port) {
    int count = 0;
    for (const korvosim::Bytes& write : SimBus::instance().writes(port, 0x02))
        count += QByteArray(reinterpret_cast<const char*>(write.data()), int(write.size())).contains("Enter_dfu_mode");
    return count;
}

bool writeExecutable(const QString& path, const QString& text) {
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(text.toUtf8()) < 0)
        return false;
    file.close();
    return file.setPermissions(file.permissions() | QFileDevice::ExeOwner);
}

// Firmware commands answered without the firmware acting on them: the printer never leaves for
// firmware-update mode.
std::string swallowed(const std::string& request) {
    const QJsonObject command =
        QJsonDocument::fromJson(QByteArray::fromStdString(request)).object().value("command").toObject();
    return QJsonDocument(QJsonObject{{"command", QJsonObject{{"idx", command.value("idx")},
                                                             {"name", command.value("name")},
                                                             {"__return__", 0}}}})
        .toJson(QJsonDocument::Compact)
        .toStdString();
}

} // namespace

class tst_FirmwareUpdateDialog : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();

    void printerThroughEveryStep();
    void printerFollowedThroughFlash_data();
    void printerFollowedThroughFlash();
    void overrideImage();
    void downloadErrorAndTryAgain();
    void noPlaceForImage();
    void escapeIgnoredWhileFlashing();
    void failedFlash();
    void lateListingHeldBack();
    void closedWhileListing();

private:
    // Debian's dfu-util on the simulated bus becomes the program's, and a printer of "another process"
    // waits in update mode on the serial's port.
    void flashOnBus(const QByteArray& serial = QByteArray());
    // What the printer of the serial received, without the suffix dfu-util takes off.
    QByteArray kept(const QString& serial) const;
    // Makes the program's dfu-util one whose listings wait for listingGate() to exist; each run is noted
    // in the returned file with "run" at its start and "end" at its end.
    QString slowDfuUtil();
    QString listingGate() const { return m_dir->filePath("listings-go"); }
    // Makes the program's dfu-util one whose flash waits for flashGate() to exist, before writing the
    // image or after it (the printer then restarts at once, but the run only ends at the gate). The
    // returned file appears when the run reached the gate.
    QString heldFlash(bool beforeWriting);
    QString flashGate() const { return m_dir->filePath("flash-go"); }

    std::unique_ptr<FirmwareUpdateDialog> dialogFor(QSharedPointer<OrraDevice> device);
    // Waits for the prompt page (saved as a screenshot when named), then starts the download and the flash.
    bool next(FirmwareUpdateDialog* dialog, const QString& screenshot = QString());
    QByteArray flashed() const;
    QString firmwarePath() const;

    StoreStandIn m_store;
    QNetworkAccessManager* m_manager = nullptr;
    std::unique_ptr<OrraWebClient> m_client;
    std::unique_ptr<QTranslator> m_catalogue;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::shared_ptr<StandInPrinter> m_printer;
    OrraUpdateInfo m_release;
    QByteArray m_releaseBytes;
};

void tst_FirmwareUpdateDialog::initTestCase() {
    m_catalogue = OrraResources::install();
    QVERIFY2(m_store.start(), qPrintable(m_store.errorText()));
    m_store.trustInThisProcess();
    m_manager = new QNetworkAccessManager(this);
}

void tst_FirmwareUpdateDialog::init() {
    SimBus::instance().reset();
    m_store.reset();
    const OrraDeployment development(OrraDeployment::Development);
    m_client = std::make_unique<OrraWebClient>(m_store.webUrl(), development.clientId(), development.clientSecret(),
                                               development.identifierKey(), m_manager);
    m_dir = std::make_unique<QTemporaryDir>();
    QVERIFY(m_dir->isValid());
    QVERIFY(QDir().mkpath(m_dir->filePath("dfu")));
    setEnv("KORVO_DFU_UTIL", VANTIX_DFU_STANDIN);
    setEnv("KORVO_SIM_DFU_DIR", QFile::encodeName(m_dir->filePath("dfu")));
    setEnv("KORVO_DFU_STANDIN_FLASH", QFile::encodeName(m_dir->filePath("flashed.dfu")));
    setEnv("KORVO_DFU_STANDIN_ARGS", QFile::encodeName(m_dir->filePath("args")));
    setEnv("VANTIX_FIRMWARE_OVERRIDE", QFile::encodeName(m_dir->filePath("override.dfu")));
    for (const char* name : {"KORVO_DFU_STANDIN_DEVICES", "KORVO_DFU_STANDIN_DELAY", "KORVO_DFU_STANDIN_SCRIPT"})
        setEnv(name, QByteArray());

    const QJsonArray files = m_store.get(QStringLiteral("/control/files")).toArray();
    for (const QJsonValue& file : files) {
        if (file.toObject().value("path").toString().endsWith(".dfu")) {
            m_release = OrraUpdateInfo(OrraWebNoError, QUrl(file.toObject().value("url").toString()), "1.4.0");
            m_releaseBytes = QByteArray::fromBase64(file.toObject().value("content_b64").toString().toLatin1());
        }
    }
    QVERIFY(m_release.isValid());
    QVERIFY(!m_releaseBytes.isEmpty());
}

void tst_FirmwareUpdateDialog::cleanup() {
    OrraDeviceRegistry::destroyInstance();
    m_printer.reset();
    SimBus::instance().reset();
    m_client.reset();
    m_dir.reset();
}

std::unique_ptr<FirmwareUpdateDialog> tst_FirmwareUpdateDialog::dialogFor(QSharedPointer<OrraDevice> device) {
    auto dialog =
        std::make_unique<FirmwareUpdateDialog>(device, m_client.get(), m_release, OrraDeviceRegistry::instance());
    dialog->setDfuTimings(std::chrono::milliseconds(300), std::chrono::milliseconds(200));
    return dialog;
}

bool tst_FirmwareUpdateDialog::next(FirmwareUpdateDialog* dialog, const QString& screenshot) {
    if (!QTest::qWaitFor([&] { return pageOf(dialog, "deviceStack") == "firmwarePromptPage"; }, 20000))
        return false;
    if (!screenshot.isEmpty() && !saveScreenshot(dialog, screenshot))
        return false;
    auto* button = child<QPushButton>(dialog, "nextButton");
    if (!button->isEnabled() || !button->isVisible())
        return false;
    QTest::mouseClick(button, Qt::LeftButton);
    return pageOf(dialog, "deviceStack") == "firmwareUploadingPage";
}

QByteArray tst_FirmwareUpdateDialog::flashed() const {
    QFile file(m_dir->filePath("flashed.dfu"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void tst_FirmwareUpdateDialog::flashOnBus(const QByteArray& serial) {
    setEnv("KORVO_DFU_UTIL", VANTIX_DFU_UTIL_ON_SIM);
    if (serial.isEmpty())
        return;
    QFile announcement(m_dir->filePath("dfu/" + serial));
    QVERIFY(announcement.open(QIODevice::WriteOnly));
    announcement.write("7b4e:0003:" + serial + "\n");
}

QByteArray tst_FirmwareUpdateDialog::kept(const QString& serial) const {
    QFile file(m_dir->filePath("dfu/" + serial + ".image"));
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString tst_FirmwareUpdateDialog::firmwarePath() const {
    return m_release.url().path();
}

void tst_FirmwareUpdateDialog::printerThroughEveryStep() {
    flashOnBus();
    const QSharedPointer<OrraDevice> device = activateWithFirmware(m_printer, kPort, kSpeed);
    QVERIFY(device);
    auto dialog = dialogFor(device);
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    const std::unique_ptr<QStringList> pages(recordPages(this, dialog.get()));
    dialog->show();
    QCOMPARE(dialog->windowTitle(), QStringLiteral("Firmware Update"));
    // Connected: the dialog sends the printer into firmware-update mode at once.
    QCOMPARE(pageOf(dialog.get(), "deviceStack"), QStringLiteral("connectedPage"));
    QVERIFY(saveScreenshot(dialog.get(), "FirmwareUpdateDialog-connected"));
    QTRY_VERIFY_WITH_TIMEOUT(!device->isConnected(), 10000);

    QVERIFY(next(dialog.get(), "FirmwareUpdateDialog-prompt"));
    QVERIFY(!child<QPushButton>(dialog.get(), "closeButton")->isEnabled());
    QVERIFY(saveScreenshot(dialog.get(), "FirmwareUpdateDialog-uploading"));
    QTRY_VERIFY_WITH_TIMEOUT(child<QLabel>(dialog.get(), "firmwareProgressLabel")->text() != "0%", 20000);

    // Flashed; the printer restarts with its new firmware as a new device, and the dialog closes.
    QTRY_VERIFY_WITH_TIMEOUT(dialog->firmwareInstalled(), 30000);
    QCOMPARE(child<QLabel>(dialog.get(), "firmwareProgressLabel")->text(), QStringLiteral("100%"));
    QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, 30000);
    // Once flashing, the dialog stays on it until the end: the printer is never sent back.
    QCOMPARE(fromPrompt(*pages), (QStringList{"firmwarePromptPage", "firmwareUploadingPage", "firmwareUploadedPage"}));
    QCOMPARE(kept("SIM4"), m_releaseBytes.chopped(16));
    QVERIFY(dialog->device() != device);
    QCOMPARE(dialog->device()->port(), kPort);
    QVERIFY(dialog->device()->isConnected());
    // The image names its version; the printer reports it once back.
    const QByteArray tag = "vantix-fw-version=";
    QVERIFY(m_releaseBytes.startsWith(tag));
    const QString version =
        QString::fromLatin1(m_releaseBytes.mid(tag.size(), m_releaseBytes.indexOf('\0') - tag.size()));
    QTRY_COMPARE_WITH_TIMEOUT(dialog->device()->fwVersion(), version, 20000);
    QCOMPARE(m_store.requests(firmwarePath()).size(), 1);
}

// The flash is held while the printer it flashes restarts (dfu-util lets it go before it ends), or while a
// second printer is plugged. Either printer turns up while the flash runs: the dialog stays on the
// uploading page, sends neither into update mode, and closes once its printer is back.
void tst_FirmwareUpdateDialog::printerFollowedThroughFlash_data() {
    QTest::addColumn<bool>("holdBeforeWriting");
    QTest::addColumn<int>("otherPort");
    QTest::newRow("flashed printer back before the flash is reported") << false << 0;
    QTest::newRow("second printer plugged during the flash") << true << 6;
}

void tst_FirmwareUpdateDialog::printerFollowedThroughFlash() {
    QFETCH(bool, holdBeforeWriting);
    QFETCH(int, otherPort);
    const QString atGate = heldFlash(holdBeforeWriting);
    QVERIFY(!atGate.isEmpty());
    OrraDeviceRegistry* registry = OrraDeviceRegistry::instance();
    const QSharedPointer<OrraDevice> device = activateWithFirmware(m_printer, kPort, kSpeed);
    QVERIFY(device);
    auto dialog = dialogFor(device);
    QSignalSpy accepted(dialog.get(), &QDialog::accepted);
    const std::unique_ptr<QStringList> pages(recordPages(this, dialog.get()));
    dialog->show();
    QTRY_VERIFY_WITH_TIMEOUT(!device->isConnected(), 10000);
    QVERIFY(next(dialog.get()));
    QTRY_VERIFY_WITH_TIMEOUT(QFile::exists(atGate), 30000);

    std::shared_ptr<StandInPrinter> other;
    if (otherPort != 0) {
        QVERIFY(activateWithFirmware(other, uint8_t(otherPort), kSpeed));
    } else {
        QTRY_VERIFY_WITH_TIMEOUT(registry->device(kPort)->isConnected() && registry->device(kPort) != device, 30000);
    }
    QCOMPARE(pageOf(dialog.get(), "deviceStack"), QStringLiteral("firmwareUploadingPage"));

    QFile gate(flashGate());
    QVERIFY(gate.open(QIODevice::WriteOnly));
    gate.close();
    QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, 30000);
    QCOMPARE(fromPrompt(*pages), (QStringList{"firmwarePromptPage", "firmwareUploadingPage", "firmwareUploadedPage"}));
    QCOMPARE(flashed(), m_releaseBytes);
    QCOMPARE(dialog->device()->port(), kPort);
    QVERIFY(dialog->device()->isConnected());
    // Neither printer was told to enter update mode since it came up in normal mode.
    QCOMPARE(updateModeRequests(kPort), 0);
    if (other) {
        QCOMPARE(updateModeRequests(uint8_t(otherPort)), 0);
        QCOMPARE(SimBus::instance().device(uint8_t(otherPort)), std::static_pointer_cast<korvosim::SimDevice>(other));
    }
}

void tst_FirmwareUpdateDialog::overrideImage() {
    QFile image(m_dir->filePath("override.dfu"));
    QVERIFY(image.open(QIODevice::WriteOnly));
    image.write("image from the override file");
    image.close();
    flashOnBus("SIM9");

    auto dialog = dialogFor(OrraDeviceRegistry::instance()->device(kPort));
    dialog->show();
    QCOMPARE(pageOf(dialog.get(), "deviceStack"), QStringLiteral("notConnectedPage"));
    QVERIFY(saveScreenshot(dialog.get(), "FirmwareUpdateDialog-notConnected"));
    QVERIFY(next(dialog.get()));
    QTRY_COMPARE_WITH_TIMEOUT(pageOf(dialog.get(), "deviceStack"), QStringLiteral("firmwareUploadedPage"), 20000);
    QVERIFY(saveScreenshot(dialog.get(), "FirmwareUpdateDialog-uploaded"));
    // Without a suffix dfu-util warns and writes the file as it is.
    QCOMPARE(kept("SIM9"), QByteArray("image from the override file"));
    QVERIFY(m_store.requests(firmwarePath()).isEmpty());
    QVERIFY(image.exists());
}

void tst_FirmwareUpdateDialog::downloadErrorAndTryAgain() {
    flashOnBus("SIM9");
    m_store.scriptNext(firmwarePath(), {{"action", "respond"}, {"status", 500}, {"body", "down"}});
    auto dialog = dialogFor(OrraDeviceRegistry::instance()->device(kPort));
    dialog->show();
    QVERIFY(next(dialog.get()));
    QTRY_COMPARE_WITH_TIMEOUT(pageOf(dialog.get(), "deviceStack"), QStringLiteral("firmwareDownloadErrorPage"), 20000);
    QVERIFY(child<QPushButton>(dialog.get(), "closeButton")->isEnabled());
    QVERIFY(!child<QPushButton>(dialog.get(), "nextButton")->isVisible());
    QCOMPARE(child<QPushButton>(dialog.get(), "firmwareDownloadAgainButton")->text(),
             QStringLiteral("Please try again."));
    QVERIFY(saveScreenshot(dialog.get(), "FirmwareUpdateDialog-downloadError"));
    QVERIFY(kept("SIM9").isEmpty());

    QTest::mouseClick(child<QPushButton>(dialog.get(), "firmwareDownloadAgainButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(pageOf(dialog.get(), "deviceStack"), QStringLiteral("firmwareUploadedPage"), 20000);
    QCOMPARE(kept("SIM9"), m_releaseBytes.chopped(16));
    QCOMPARE(m_store.requests(firmwarePath()).size(), 2);
}

// TMPDIR names a file, so no temporary file can be made: the dialog says the download failed, lets the
// owner leave, and a later "Try again" with a usable folder goes through.
void tst_FirmwareUpdateDialog::noPlaceForImage() {
    flashOnBus("SIM9");
    const QByteArray tmpdir = qgetenv("TMPDIR");
    QFile inTheWay(m_dir->filePath("not-a-folder"));
    QVERIFY(inTheWay.open(QIODevice::WriteOnly));
    inTheWay.close();
    setEnv("TMPDIR", QFile::encodeName(inTheWay.fileName()));
    auto dialog = dialogFor(OrraDeviceRegistry::instance()->device(kPort));
    dialog->show();
    const bool started = next(dialog.get());
    const bool failed = QTest::qWaitFor(
        [&] { return pageOf(dialog.get(), "deviceStack") == QLatin1String("firmwareDownloadErrorPage"); }, 20000);
    setEnv("TMPDIR", tmpdir);
    QVERIFY(started);
    QVERIFY2(failed, qPrintable(pageOf(dialog.get(), "deviceStack")));
    QVERIFY(child<QPushButton>(dialog.get(), "closeButton")->isEnabled());
    QVERIFY(saveScreenshot(dialog.get(), "FirmwareUpdateDialog-downloadError-noTemporaryFolder"));
    QVERIFY(kept("SIM9").isEmpty());

    QTest::mouseClick(child<QPushButton>(dialog.get(), "firmwareDownloadAgainButton"), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(pageOf(dialog.get(), "deviceStack"), QStringLiteral("firmwareUploadedPage"), 20000);
    QCOMPARE(kept("SIM9"), m_releaseBytes.chopped(16));
}

void tst_FirmwareUpdateDialog::escapeIgnoredWhileFlashing() {
    setEnv("KORVO_DFU_STANDIN_DEVICES", kFakeDevice);
    setEnv("KORVO_DFU_STANDIN_DELAY", "0.2");
    auto dialog = dialogFor(OrraDeviceRegistry::instance()->device(kPort));
    QSignalSpy rejected(dialog.get(), &QDialog::rejected);
    dialog->show();
    QVERIFY(next(dialog.get()));
    QTRY_VERIFY_WITH_TIMEOUT(!child<QPushButton>(dialog.get(), "closeButton")->isEnabled(), 20000);
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    dialog->close();
    QVERIFY(dialog->isVisible());
    QVERIFY(rejected.isEmpty());

    QTRY_COMPARE_WITH_TIMEOUT(pageOf(dialog.get(), "deviceStack"), QStringLiteral("firmwareUploadedPage"), 20000);
    QTest::keyClick(dialog.get(), Qt::Key_Escape);
    QCOMPARE(rejected.size(), 1);
}

void tst_FirmwareUpdateDialog::failedFlash() {
    setEnv("KORVO_DFU_STANDIN_DEVICES", kFakeDevice);
    QFile script(m_dir->filePath("script"));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("print Opening DFU capable USB device...\\n\nexit 74\n");
    script.close();
    setEnv("KORVO_DFU_STANDIN_SCRIPT", QFile::encodeName(script.fileName()));
    dialogtest::MessageBoxes boxes;
    auto dialog = dialogFor(OrraDeviceRegistry::instance()->device(kPort));
    dialog->show();
    QVERIFY(next(dialog.get()));
    QTRY_COMPARE_WITH_TIMEOUT(boxes.shown().size(), 1, 20000);
    QCOMPARE(boxes.shown().first().icon, QMessageBox::Critical);
    QCOMPARE(boxes.shown().first().title, QStringLiteral("Firmware Update"));
    QVERIFY(boxes.texts().first().startsWith("Cannot install the printer firmware.\n"));
    // Back to looking for the printer, and the owner may leave. The stand-in still lists the device in
    // firmware-update mode, so on a slow run the next listing may already have offered the flash again.
    const QString page = pageOf(dialog.get(), "deviceStack");
    QVERIFY2(page == QLatin1String("notConnectedPage") || page == QLatin1String("firmwarePromptPage"),
             qPrintable(page));
    QVERIFY(child<QPushButton>(dialog.get(), "closeButton")->isEnabled());
    QVERIFY(!dialog->firmwareInstalled());
}

// A listing started while the printer was missing answers only after the printer came back in normal mode:
// its "one printer in firmware-update mode" must not move the dialog on. And polling starts no second
// listing while one is still running.
void tst_FirmwareUpdateDialog::lateListingHeldBack() {
    const QString runs = slowDfuUtil();
    QVERIFY(!runs.isEmpty());

    auto dialog = dialogFor(OrraDeviceRegistry::instance()->device(kPort));
    dialog->setDfuTimings(std::chrono::minutes(5), std::chrono::milliseconds(100));
    const std::unique_ptr<QStringList> pages(recordPages(this, dialog.get()));
    dialog->show();
    QTRY_VERIFY(QFile::exists(runs));

    // The printer turns up in normal mode while the listing waits; it answers but never restarts.
    m_printer = plugMuted(kPort);
    m_printer->setResponder(swallowed);
    QVERIFY(QTest::qWaitFor([&] { return statusRequests(kPort) >= 1; }, 5000));
    pushStatus(*m_printer, statusReport(QStringLiteral("PRNST_IDLE")));
    QTRY_COMPARE(pageOf(dialog.get(), "deviceStack"), QStringLiteral("connectedPage"));
    QCOMPARE(dialog->device()->port(), kPort);

    // The listing answers now, and the dialog has taken its answer once no listing is left to watch.
    QFile gate(listingGate());
    QVERIFY(gate.open(QIODevice::WriteOnly));
    gate.close();
    const auto listingHandled = [&] {
        QFile log(runs);
        return log.open(QIODevice::ReadOnly) && log.readAll().contains("end") &&
               dialog->findChildren<QFutureWatcherBase*>().isEmpty();
    };
    QTRY_VERIFY_WITH_TIMEOUT(listingHandled(), 30000);
    QCOMPARE(*pages, QStringList{"connectedPage"});
    QFile log(runs);
    QVERIFY(log.open(QIODevice::ReadOnly));
    QCOMPARE(log.readAll().count("run"), 1);
}

// The dialog goes while its listing and its delayed check are still pending: neither may reach it.
void tst_FirmwareUpdateDialog::closedWhileListing() {
    const QString runs = slowDfuUtil();
    QVERIFY(!runs.isEmpty());
    auto dialog = dialogFor(OrraDeviceRegistry::instance()->device(kPort));
    dialog->setDfuTimings(std::chrono::milliseconds(50), std::chrono::milliseconds(20));
    dialog->show();
    QTRY_VERIFY(QFile::exists(runs));
    dialog.reset();
    QFile gate(listingGate());
    QVERIFY(gate.open(QIODevice::WriteOnly));
    gate.close();
    // Every listing has ended and whatever it posted has been delivered.
    QVERIFY(QThreadPool::globalInstance()->waitForDone(60000));
    QCoreApplication::processEvents();
    QFile log(runs);
    QVERIFY(log.open(QIODevice::ReadOnly));
    QVERIFY(log.readAll().count("end") >= 1);
}

QString tst_FirmwareUpdateDialog::slowDfuUtil() {
    const QString runs = m_dir->filePath("listings");
    const QString slow = m_dir->filePath("slow-dfu-util");
    const QString script = QStringLiteral("#!/bin/sh\n"
                                          "echo run >> '%1'\n"
                                          "while [ ! -e '%2' ]; do sleep 0.05; done\n"
                                          "'%3' \"$@\"\n"
                                          "status=$?\n"
                                          "echo end >> '%1'\n"
                                          "exit $status\n")
                               .arg(runs, listingGate(), QStringLiteral(VANTIX_DFU_STANDIN));
    if (!writeExecutable(slow, script))
        return QString();
    setEnv("KORVO_DFU_UTIL", QFile::encodeName(slow));
    setEnv("KORVO_DFU_STANDIN_DEVICES", kFakeDevice);
    return runs;
}

QString tst_FirmwareUpdateDialog::heldFlash(bool beforeWriting) {
    const QString atGate = m_dir->filePath("flash-at-gate");
    const QString held = m_dir->filePath("held-dfu-util");
    const QString wait =
        QStringLiteral("touch '%1'; while [ ! -e '%2' ]; do sleep 0.05; done\n").arg(atGate, flashGate());
    const QString script = QStringLiteral("#!/bin/sh\n"
                                          "case \" $* \" in *' -D '*) ;; *) exec '%1' \"$@\" ;; esac\n"
                                          "%2"
                                          "'%1' \"$@\"\n"
                                          "status=$?\n"
                                          "%3"
                                          "exit $status\n")
                               .arg(QStringLiteral(VANTIX_DFU_STANDIN), beforeWriting ? wait : QString(),
                                    beforeWriting ? QString() : wait);
    if (!writeExecutable(held, script))
        return QString();
    setEnv("KORVO_DFU_UTIL", QFile::encodeName(held));
    return atGate;
}

QTEST_MAIN(tst_FirmwareUpdateDialog)
#include "tst_FirmwareUpdateDialog.moc"

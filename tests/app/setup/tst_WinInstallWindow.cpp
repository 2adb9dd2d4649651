// The setup wizard's window on the simulated bus, against the stand-in store, NetworkManager and dfu-util.
#include "ui/WinInstallWindow.h"

#include "ButtonLook.h"
#include "LogindStandIn.h"
#include "Screenshot.h"
#include "StandInNetworkManager.h"
#include "StoreStandIn.h"

#include "cloud/OrraDeployment.h"
#include "cloud/OrraWebClient.h"
#include "printers/OrraDevice.h"
#include "printers/OrraDeviceRegistry.h"
#include "shell/OrraMessageBox.h"
#include "shell/OrraResources.h"
#include "shell/OrraSettings.h"
#include "ui/WiFiDialog.h"

#include "korvosim/SimBus.h"
#include "korvosim/StandInPrinter.h"

#include <QApplication>
#include <QDesktopServices>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QRegularExpression>
#include <QStackedWidget>
#include <QStandardPaths>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <QTranslator>

#include <memory>

using korvosim::SimBus;
using korvosim::StandInPrinter;

namespace {

constexpr uint8_t kPort = 1;
constexpr uint8_t kOtherPort = 6;

// Requests to enter update mode that reached the printer on the port since it was plugged or restarted.
int updateModeRequests(uint8_t port) {
    int count = 0;
    for (const korvosim::Bytes& write : SimBus::instance().writes(port, 0x02))
        count += QByteArray(reinterpret_cast<const char*>(write.data()), int(write.size())).contains("Enter_dfu_mode");
    return count;
}

// Records the pages the wizard asks the desktop to open, instead of a browser.
class UrlSink : public QObject {
    Q_OBJECT
public:
    QList<QUrl> urls;
public slots:
    void open(const QUrl& url) { urls.append(url); }
};

// Why caption is not in title case (empty when it is): every word capitalised but short joining words,
// and no word in capitals but acronyms.
QString titleCaseProblem(QString caption) {
    static const QStringList joining{"a", "an", "and", "for", "in", "of", "on", "or", "the", "to", "via", "with"};
    static const QStringList acronyms{"USB"};
    caption.remove(QLatin1Char('&'));
    const QStringList words = caption.split(QLatin1Char(' '), Qt::SkipEmptyParts);
    for (int i = 0; i < words.size(); ++i) {
        QString word = words.at(i);
        word.remove(QRegularExpression(QStringLiteral("[^\\p{L}]")));
        if (word.isEmpty())
            continue;
        if (i > 0 && joining.contains(word))
            continue;
        if (!word.at(0).isUpper())
            return QStringLiteral("\"%1\" is not capitalised").arg(word);
        if (word.size() > 1 && word == word.toUpper() && !acronyms.contains(word))
            return QStringLiteral("\"%1\" is in capitals").arg(word);
    }
    return QString();
}

// The box a message would have shown over parent, drawn for a screenshot.
QImage messageBoxPicture(QWidget* parent, const OrraMessageBox::Shown& shown) {
    QMessageBox box(shown.icon, shown.title, shown.text, shown.buttons, parent);
    box.show();
    if (!QTest::qWaitForWindowExposed(&box))
        qWarning("message box not exposed");
    return box.grab().toImage();
}

} // namespace

class tst_WinInstallWindow : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void cablePicturesAndMenu();
    void firmwareStepFlashesAndPrinterComesBack();
    void printerFollowedThroughInstallation_data();
    void printerFollowedThroughInstallation();
    void signInAnswersRunOncePerAttempt();
    void registrationAndItsErrors();
    void joinFailuresOfferUsbAndFinishRelaunchesForBridge();
    void wifiRowsTheOwnerCannotJoin();
    void joinedPrinterReachingStoreFinishesWithoutBridge();
    void joinWithoutPrinterOrLosingItIsReported();
    void unansweredWifiStatusSaysSo();
    void printerReturningOnLaterStepStaysOutOfFirmwareMode();
    void leavingAsksFirst();
    void buttonCaptionsInTitleCase();
    void disabledButtonsLookOff();
    void linksOpenDeploymentPages_data();
    void linksOpenDeploymentPages();

private:
    template <typename W> W* child(const char* name) {
        W* widget = m_window->findChild<W*>(QString::fromLatin1(name));
        if (!widget)
            qFatal("no widget %s", name);
        return widget;
    }
    QString page(const char* stack) { return child<QStackedWidget>(stack)->currentWidget()->objectName(); }
    void showPage(OrraSetupFlow::Page page) { child<QStackedWidget>("mainStack")->setCurrentIndex(page); }
    bool waitForPage(const char* stack, const char* name, int timeoutMs = 20000) {
        return QTest::qWaitFor([&] { return page(stack) == QLatin1String(name); }, timeoutMs);
    }
    void clickNext() { child<QPushButton>("nextButton")->click(); }
    bool activatePrinter();
    // Makes the program's dfu-util one whose flash waits, before writing, for the file gate to exist; the
    // returned file appears when a flash reached the gate. Empty on failure.
    QString holdFlash(const QTemporaryDir& dir, const QString& gate);
    void answerNextWiFiDialog(const QString& key, bool accept = true);
    void shoot(const QString& name) { QVERIFY(!saveScreenshot(m_window.get(), "wizard-" + name).isEmpty()); }

    StandInNetworkManager m_networkManager;
    StoreStandIn m_store;
    LogindStandIn m_logind;
    QTemporaryDir m_dir;
    QNetworkAccessManager* m_nam = nullptr;
    std::unique_ptr<OrraWebClient> m_webClient;
    std::unique_ptr<WinInstallWindow> m_window;
    std::shared_ptr<StandInPrinter> m_printer;
    std::unique_ptr<QTranslator> m_catalogue;
    UrlSink m_urls;
    QList<OrraMessageBox::Shown> m_boxes;
    QList<QMessageBox::StandardButton> m_answers;
    QList<QStringList> m_launches;
    int m_supportReports = 0;
};

void tst_WinInstallWindow::initTestCase() {
    QStandardPaths::setTestModeEnabled(true);
    // Before anything opens the system bus: Qt keeps the first connection for the whole process.
    QVERIFY2(m_networkManager.start(), qPrintable(m_networkManager.errorText()));
    QVERIFY2(m_logind.startOn(m_networkManager.address()), qPrintable(m_logind.errorText()));
    QVERIFY2(m_store.start(), qPrintable(m_store.errorText()));
    m_store.trustInThisProcess();
    QVERIFY(m_dir.isValid());
    qputenv("KORVO_DFU_UTIL", VANTIX_TEST_DFU_STANDIN);
    qputenv("KORVO_SIM_DFU_DIR", m_dir.path().toUtf8());
    // Never the machine's own override file: the image comes from the stand-in store.
    qputenv("VANTIX_FIRMWARE_OVERRIDE", (m_dir.path() + "/no-override.dfu").toUtf8());
    QDesktopServices::setUrlHandler("https", &m_urls, "open");
    // The wording the owner sees is the catalogue's, as in the program.
    m_catalogue = OrraResources::install();

    OrraMessageBox::setResponder([this](const OrraMessageBox::Shown& box) {
        m_boxes.append(box);
        return m_answers.isEmpty() ? QMessageBox::NoButton : m_answers.takeFirst();
    });
    m_nam = new QNetworkAccessManager(this);
    const OrraDeployment development(OrraDeployment::Development);
    m_webClient.reset(new OrraWebClient(m_store.webUrl(), development.clientId(), development.clientSecret(),
                                        development.identifierKey(), m_nam));
}

void tst_WinInstallWindow::init() {
    m_store.reset();
    qputenv("KORVO_DFU_UTIL", VANTIX_TEST_DFU_STANDIN);
    m_boxes.clear();
    m_answers.clear();
    m_launches.clear();
    m_supportReports = 0;
    m_urls.urls.clear();
    m_window.reset(new WinInstallWindow(m_webClient.get(), OrraDeployment(OrraDeployment::Development),
                                        [this](QWidget*) { ++m_supportReports; }));
    m_window->setLauncher([this](const QString& program, const QStringList& arguments) {
        m_launches.append(QStringList{program} + arguments);
        return true;
    });
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

void tst_WinInstallWindow::cleanup() {
    if (m_window) {
        // Leave without questions: the end page closes at once.
        showPage(OrraSetupFlow::EndPage);
        m_window.reset();
    }
    SimBus::instance().unplug(kPort);
    SimBus::instance().unplug(kOtherPort);
    m_printer.reset();
    QVERIFY(QTest::qWaitFor([] { return OrraDeviceRegistry::instance()->activePorts().isEmpty(); }, 10000));
}

void tst_WinInstallWindow::cleanupTestCase() {
    OrraMessageBox::setResponder(nullptr);
    OrraDeviceRegistry::destroyInstance();
}

bool tst_WinInstallWindow::activatePrinter() {
    m_printer = StandInPrinter::plugInto(kPort);
    m_printer->setSpeed(20);
    return QTest::qWaitFor([] { return OrraDeviceRegistry::instance()->activePorts().contains(kPort); }, 15000);
}

void tst_WinInstallWindow::answerNextWiFiDialog(const QString& key, bool accept) {
    // The dialog runs its own event loop; this waits for it from inside that loop.
    auto* poll = new QTimer(this);
    connect(poll, &QTimer::timeout, this, [poll, key, accept] {
        auto* dialog = qobject_cast<WiFiDialog*>(QApplication::activeModalWidget());
        if (!dialog)
            return;
        poll->deleteLater();
        dialog->setKey(key);
        accept ? dialog->accept() : dialog->reject();
    });
    poll->start(50);
}

void tst_WinInstallWindow::cablePicturesAndMenu() {
    QCOMPARE(m_window->windowTitle(), QString("Install the Vantix - %1").arg(QCoreApplication::applicationVersion()));
    QCOMPARE(m_window->size(), QSize(500, 360));
    QCOMPARE(child<QLabel>("menuConnectLabel")->property("active").toBool(), true);
    QVERIFY(!child<QPushButton>("prevButton")->isEnabled());
    shoot("01-connect1");

    for (int picture = 2; picture <= 4; ++picture) {
        clickNext();
        QCOMPARE(page("connectStack"), QString("connect%1").arg(picture));
        QCOMPARE(page("mainStack"), QString("connectPage"));
        QVERIFY(child<QPushButton>("prevButton")->isEnabled());
        shoot(QString("0%1-connect%1").arg(picture));
    }
    child<QPushButton>("prevButton")->click();
    QCOMPARE(page("connectStack"), QString("connect3"));
    clickNext();
    clickNext();
    QCOMPARE(page("mainStack"), QString("firmwarePage"));
    QCOMPARE(child<QLabel>("menuConnectLabel")->property("active").toBool(), false);
    QCOMPARE(child<QLabel>("menuFirmwareLabel")->property("active").toBool(), true);
    // No printer anywhere: the firmware step waits for one and says why.
    QCOMPARE(page("deviceStack"), QString("notConnectedPage"));
    QVERIFY(child<QLabel>("notConnectedLabel")->text().startsWith("It seems your printer is not attached"));
    QVERIFY(!child<QPushButton>("nextButton")->isEnabled());
    shoot("05-firmware-not-connected");
}

void tst_WinInstallWindow::firmwareStepFlashesAndPrinterComesBack() {
    QVERIFY(activatePrinter());
    const QString cpuId = OrraDeviceRegistry::instance()->device(kPort)->cpuId();
    QVERIFY(!cpuId.isEmpty());
    // Slow enough to try leaving while the image is written.
    qputenv("KORVO_DFU_STANDIN_DELAY", "0.2");
    showPage(OrraSetupFlow::FirmwarePage);

    // The connected page sends the printer into firmware-update mode; the listing then finds it.
    QVERIFY2(waitForPage("deviceStack", "firmwarePromptPage", 40000), qPrintable(page("deviceStack")));
    QCOMPARE(child<QPushButton>("nextButton")->text(), QString("&Install"));
    QVERIFY(child<QPushButton>("nextButton")->isEnabled());
    shoot("06-firmware-prompt");

    clickNext();
    QCOMPARE(page("deviceStack"), QString("firmwareUploadingPage"));
    QVERIFY(QTest::qWaitFor([&] { return m_window->flow().setupState() == OrraSetupFlow::Flashing; }, 20000));
    QVERIFY(!child<QPushButton>("cancelButton")->isEnabled());
    QVERIFY(!child<QPushButton>("prevButton")->isEnabled());
    // Closing now would cut the write short: refused, with the reason.
    m_window->close();
    QVERIFY(m_window->isVisible());
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes.first().text, OrraSetupFlow::flashingCloseRefusal());
    QVERIFY(QTest::qWaitFor([&] { return child<QLabel>("firmwareProgressLabel")->text() != "0%"; }, 20000));
    shoot("07-firmware-uploading");
    // A suspend now could leave the printer in update mode: the PC is kept awake until the flash ends.
    QTRY_COMPARE(m_logind.count(QStringLiteral("Installing firmware on the printer ") + cpuId), 1);

    // The flashed printer restarts in its normal mode, has its head raised, and set-up moves on.
    QVERIFY2(waitForPage("mainStack", "storePage", 90000), qPrintable(page("deviceStack")));
    qunsetenv("KORVO_DFU_STANDIN_DELAY");
    QCOMPARE(m_window->flow().setupState(), OrraSetupFlow::FirmwareDone);
    QTRY_COMPARE(m_logind.inhibitors().size(), 0);
    QVERIFY(child<QPushButton>("cancelButton")->isEnabled());
    // Asked for this printer's firmware, though at Install the printer was away in update mode.
    const QJsonArray queries = m_store.get("/control/firmware_queries").toArray();
    QCOMPARE(queries.size(), 1);
    QCOMPARE(queries.first().toObject().value("cpu_id").toString(), cpuId);
    QCOMPARE(m_boxes.size(), 1); // no failure box
    QVERIFY(!m_printer->wifiConnected());
    shoot("08-store-login");
}

QString tst_WinInstallWindow::holdFlash(const QTemporaryDir& dir, const QString& gate) {
    const QString atGate = dir.filePath("flash-at-gate");
    const QString program = dir.filePath("held-dfu-util");
    QFile file(program);
    if (!file.open(QIODevice::WriteOnly))
        return QString();
    file.write(QStringLiteral("#!/bin/sh\n"
                              "case \" $* \" in *' -D '*) ;; *) exec '%1' \"$@\" ;; esac\n"
                              "touch '%2'; while [ ! -e '%3' ]; do sleep 0.05; done\n"
                              "exec '%1' \"$@\"\n")
                   .arg(QStringLiteral(VANTIX_TEST_DFU_STANDIN), atGate, gate)
                   .toUtf8());
    file.close();
    if (!file.setPermissions(file.permissions() | QFileDevice::ExeOwner))
        return QString();
    qputenv("KORVO_DFU_UTIL", QFile::encodeName(program));
    return atGate;
}

// While the image is fetched or written, the printer coming back in its normal mode is not sent into update
// mode again, and a second printer plugged meanwhile is neither adopted nor sent there: the installation
// goes on with its own printer, which has its head raised when it is back. The download or the flash
// holds until the test lets it go.
void tst_WinInstallWindow::printerFollowedThroughInstallation_data() {
    QTest::addColumn<bool>("holdFlashing");  // else the download
    QTest::addColumn<bool>("secondPrinter"); // else the printer leaves update mode by itself
    QTest::newRow("printer back during the download") << false << false;
    QTest::newRow("second printer plugged during the download") << false << true;
    QTest::newRow("second printer plugged during the flash") << true << true;
}

void tst_WinInstallWindow::printerFollowedThroughInstallation() {
    QFETCH(bool, holdFlashing);
    QFETCH(bool, secondPrinter);
    OrraDeviceRegistry* registry = OrraDeviceRegistry::instance();
    QTemporaryDir scratch; // not the folder where the bus announces printers in update mode
    QVERIFY(scratch.isValid());
    const QString gate = scratch.filePath("flash-go");
    QString atGate;
    QString firmwarePath;
    for (const QJsonValue& file : m_store.get("/control/files").toArray()) {
        if (file.toObject().value("path").toString().endsWith(".dfu"))
            firmwarePath = QUrl(file.toObject().value("url").toString()).path();
    }
    QVERIFY(!firmwarePath.isEmpty());
    if (holdFlashing) {
        atGate = holdFlash(scratch, gate);
        QVERIFY(!atGate.isEmpty());
    } else {
        m_store.scriptNext(firmwarePath, {{"action", "hang"}, {"answer", true}});
    }

    QVERIFY(activatePrinter());
    showPage(OrraSetupFlow::FirmwarePage);
    QVERIFY2(waitForPage("deviceStack", "firmwarePromptPage", 40000), qPrintable(page("deviceStack")));
    QStringList pages;
    connect(child<QStackedWidget>("deviceStack"), &QStackedWidget::currentChanged, this,
            [&] { pages << page("deviceStack"); });
    clickNext();
    if (holdFlashing)
        QVERIFY(QTest::qWaitFor([&] { return QFile::exists(atGate); }, 30000));
    else
        QVERIFY(QTest::qWaitFor([&] { return m_store.requests(firmwarePath).size() == 1; }, 20000));

    std::shared_ptr<StandInPrinter> other;
    if (secondPrinter) {
        other = StandInPrinter::plugInto(kOtherPort);
        other->setSpeed(20);
        QVERIFY(QTest::qWaitFor([&] { return registry->device(kOtherPort)->isConnected(); }, 15000));
    } else {
        // As if the owner had switched it off and on: it leaves update mode and starts in its normal mode.
        QVERIFY(QFile::remove(m_dir.filePath(QStringLiteral("SIM%1").arg(kPort))));
        QVERIFY(QTest::qWaitFor([&] { return registry->device(kPort)->isConnected(); }, 15000));
    }
    QCOMPARE(page("deviceStack"), QString("firmwareUploadingPage"));
    QCOMPARE(updateModeRequests(secondPrinter ? kOtherPort : kPort), 0);
    shoot("13-firmware-printer-during-installation");

    if (holdFlashing) {
        QFile go(gate);
        QVERIFY(go.open(QIODevice::WriteOnly));
        go.close();
    } else {
        m_store.post("/control/release_hangs");
    }
    if (!secondPrinter) {
        // With the image at hand no printer waits in update mode: the owner is told, and only now is the
        // printer sent there again, for Install to go through this time.
        QVERIFY(QTest::qWaitFor([&] { return !m_boxes.isEmpty(); }, 30000));
        QCOMPARE(m_boxes.first().icon, QMessageBox::Critical);
        QVERIFY2(m_boxes.first().text.startsWith("Cannot install the printer firmware."),
                 qPrintable(m_boxes.first().text));
        QCOMPARE(pages.mid(0, 2), (QStringList{"firmwareUploadingPage", "connectedPage"}));
        QVERIFY2(waitForPage("deviceStack", "firmwarePromptPage", 40000), qPrintable(page("deviceStack")));
        pages.clear();
        clickNext();
    }
    QVERIFY2(waitForPage("mainStack", "storePage", 90000), qPrintable(page("deviceStack")));
    QCOMPARE(m_window->flow().setupState(), OrraSetupFlow::FirmwareDone);
    QCOMPARE(m_boxes.size(), secondPrinter ? 0 : 1);
    QVERIFY(pages.startsWith("firmwareUploadingPage"));
    QVERIFY(!pages.contains("connectedPage") && !pages.contains("firmwarePromptPage"));
    QCOMPARE(m_store.requests(firmwarePath).size(), secondPrinter ? 1 : 2);
    if (other) {
        // Our printer, back on its port, had its head raised; the other one was left alone.
        QCOMPARE(updateModeRequests(kOtherPort), 0);
        QCOMPARE(SimBus::instance().device(kOtherPort), std::static_pointer_cast<korvosim::SimDevice>(other));
    }
}

void tst_WinInstallWindow::signInAnswersRunOncePerAttempt() {
    QVERIFY(activatePrinter());
    const QString cpuId = OrraDeviceRegistry::instance()->device(kPort)->cpuId();
    m_store.post("/control/users", {{"display_name", "Ann"}, {"email", "ann@example.com"}, {"password", "pw1"}});
    m_store.post("/control/printers", {{"cpu_id", cpuId}, {"owner", "ann@example.com"}});
    showPage(OrraSetupFlow::StorePage);

    clickNext();
    QCOMPARE(child<QLabel>("loginErrorLabel")->text(), QString("Please enter e-mail and password"));

    child<QLineEdit>("loginEmailEdit")->setText("ann@example.com");
    child<QLineEdit>("loginPasswordEdit")->setText("wrong");
    clickNext();
    QVERIFY(QTest::qWaitFor([&] { return !child<QLabel>("loginErrorLabel")->text().isEmpty(); }, 10000));
    QCOMPARE(child<QLabel>("loginErrorLabel")->text(), QString("Wrong e-mail or password."));
    shoot("09-store-login-error");

    // The second attempt must be answered once: twice would skip the Wi-Fi step too.
    child<QLineEdit>("loginPasswordEdit")->setText("pw1");
    clickNext();
    QVERIFY(waitForPage("mainStack", "wifiPage", 10000));
    QTest::qWait(500);
    QCOMPARE(page("mainStack"), QString("wifiPage"));
    QCOMPARE(m_store.requests("/api/auth/access_token").size(), 2);
    QCOMPARE(m_store.requests("/api/user/printers").size(), 1);
    QCOMPARE(m_store.requests("/api/user/printer/register").size(), 0);
    OrraSettings settings;
    QCOMPARE(settings.webUser(), QString("ann@example.com"));
    QCOMPARE(settings.webAccessToken(), m_webClient->accessToken());
}

void tst_WinInstallWindow::registrationAndItsErrors() {
    QVERIFY(activatePrinter());
    const QString cpuId = OrraDeviceRegistry::instance()->device(kPort)->cpuId();
    m_store.post("/control/users", {{"display_name", "Bo"}, {"email", "bo@example.com"}, {"password", "pw2"}});
    m_store.post("/control/users", {{"display_name", "Cy"}, {"email", "cy@example.com"}, {"password", "pw3"}});
    showPage(OrraSetupFlow::StorePage);
    QVERIFY(!child<QPushButton>("prevButton")->isEnabled());

    child<QLineEdit>("loginEmailEdit")->setText("bo@example.com");
    child<QLineEdit>("loginPasswordEdit")->setText("pw2");
    clickNext();
    QVERIFY(waitForPage("storeStack", "storePrinterPage", 10000));
    QVERIFY(child<QPushButton>("prevButton")->isEnabled());
    clickNext();
    QCOMPARE(child<QLabel>("storePrinterErrorLabel")->text(), QString("Please enter a name for your Vantix."));
    shoot("10-store-printer-name");

    // Someone else holds the printer already.
    m_store.post("/control/printers", {{"cpu_id", cpuId}, {"owner", "cy@example.com"}});
    child<QLineEdit>("printerNameEdit")->setText("Workshop");
    clickNext();
    QVERIFY(QTest::qWaitFor(
        [&] { return child<QLabel>("storePrinterErrorLabel")->text().startsWith("It looks like this printer"); },
        10000));
    QCOMPARE(page("mainStack"), QString("storePage"));

    m_store.reset();
    m_store.post("/control/users", {{"display_name", "Bo"}, {"email", "bo@example.com"}, {"password", "pw2"}});
    child<QPushButton>("prevButton")->click();
    QCOMPARE(page("storeStack"), QString("storeLoginPage"));
    clickNext();
    QVERIFY(waitForPage("storeStack", "storePrinterPage", 10000));
    clickNext();
    QVERIFY(waitForPage("mainStack", "wifiPage", 10000));
    const QJsonObject registration = m_store.lastRequest("/api/user/printer/register");
    const QJsonObject body = QJsonDocument::fromJson(registration["body"].toString().toUtf8()).object();
    QCOMPARE(body["name"].toString(), QString("Workshop"));
    QCOMPARE(body["cpu_id"].toString(), cpuId);
}

void tst_WinInstallWindow::joinFailuresOfferUsbAndFinishRelaunchesForBridge() {
    QVERIFY(activatePrinter());
    m_printer->setKnownNetworks({StandInPrinter::Network{"HomeNet", "right-key", 2, 80}});
    showPage(OrraSetupFlow::WifiPage);
    QCOMPARE(child<QLabel>("menuWifiLabel")->property("active").toBool(), true);
    auto* table = child<QTableView>("wifiTable");
    QVERIFY(QTest::qWaitFor([&] { return table->model()->rowCount() > 0; }, 15000));
    QVERIFY(QTest::qWaitFor(
        [&] { return child<QLabel>("wifiStatusLabel")->text() == "Vantix WiFi status: disconnected"; }, 15000));
    shoot("11-wifi");

    int homeRow = -1;
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        if (table->model()->index(row, 1).data().toString() == "HomeNet")
            homeRow = row;
    }
    QVERIFY(homeRow >= 0);
    for (int attempt = 1; attempt <= 3; ++attempt) {
        table->setCurrentIndex(table->model()->index(homeRow, 1));
        answerNextWiFiDialog("wrong-key");
        if (attempt == 3)
            m_answers.append(QMessageBox::Yes); // continue over USB
        child<QPushButton>("wifiConnectButton")->click();
        QCOMPARE(m_window->flow().setupState(), OrraSetupFlow::Joining);
        if (attempt < 3) {
            QVERIFY(QTest::qWaitFor([&] { return m_boxes.size() == attempt; }, 30000));
            QCOMPARE(m_boxes.last().text, QString("The Vantix could not connect to the WiFi network.\n"
                                                  "Please check that the password is correct."));
            QCOMPARE(m_window->flow().wifiFailures(), attempt);
        }
    }
    // The third failure moves on by itself and asks about USB.
    QVERIFY(waitForPage("mainStack", "pageEnd", 30000));
    QCOMPARE(m_boxes.last().text, OrraSetupFlow::continueOverUsbQuestion());
    QCOMPARE(m_boxes.last().defaultButton, QMessageBox::Yes);
    QVERIFY(m_window->flow().usbBridge());
    shoot("12-end");

    clickNext();
    QVERIFY(!m_window->isVisible());
    QCOMPARE(m_launches.size(), 1);
    QCOMPARE(m_launches.first().mid(1), (QStringList{"--setup-bridge", "--devws"}));
    QCOMPARE(m_launches.first().first(), QCoreApplication::applicationFilePath());
    QCOMPARE(m_urls.urls.size(), 1);
    QCOMPARE(m_urls.urls.first(), OrraDeployment(OrraDeployment::Development).page(OrraDeployment::SetupPage));
    QCOMPARE(m_urls.urls.first().fragment(), QString("!/setup2"));
}

// The hidden network is named in the table though its SSID stays empty for the printer, and a network
// with no 2.4 GHz access point stays listed but cannot be joined, with the reason on the Join button.
void tst_WinInstallWindow::wifiRowsTheOwnerCannotJoin() {
    QVERIFY(activatePrinter());
    showPage(OrraSetupFlow::WifiPage);
    auto* table = child<QTableView>("wifiTable");
    auto* join = child<QPushButton>("wifiConnectButton");
    QVERIFY(QTest::qWaitFor([&] { return table->model()->rowCount() > 0; }, 15000));
    int hidden = -1, office = -1, home = -1;
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        const QString ssid = table->model()->index(row, 1).data().toString();
        if (ssid.isEmpty())
            hidden = row;
        else if (ssid == "Office5G")
            office = row;
        else if (ssid == "HomeNet")
            home = row;
    }
    QVERIFY(hidden >= 0 && office >= 0 && home >= 0);
    const QModelIndex hiddenName = table->model()->index(hidden, 1);
    auto* delegate = qobject_cast<QStyledItemDelegate*>(table->itemDelegate(hiddenName));
    QVERIFY(delegate);
    QCOMPARE(delegate->displayText(hiddenName.data(), QLocale()), QString("Hidden network"));
    // The cell is measured from the text the delegate prepares for painting: the label, not an empty name.
    const QStyleOptionViewItem option;
    QVERIFY(delegate->sizeHint(option, hiddenName).width() >
            delegate->sizeHint(option, table->model()->index(home, 1)).width());

    table->setCurrentIndex(table->model()->index(office, 1));
    QVERIFY(!join->isEnabled());
    QVERIFY(join->toolTip().contains("2.4GHz"));
    QVERIFY(
        table->model()->index(office, 3).data(Qt::ToolTipRole).toString().contains("5GHz network are not supported"));
    shoot("11b-wifi-5ghz-refused");
    // A double click asks for no key either: a dialog would run inside the click, be answered and begin a join.
    answerNextWiFiDialog("any-key");
    emit table->doubleClicked(table->currentIndex());
    QVERIFY(m_window->flow().setupState() != OrraSetupFlow::Joining);

    table->setCurrentIndex(table->model()->index(home, 1));
    QVERIFY(join->isEnabled());
    QVERIFY(join->toolTip().isEmpty());
    join->click();
    QCOMPARE(m_window->flow().setupState(), OrraSetupFlow::Joining);
}

void tst_WinInstallWindow::joinedPrinterReachingStoreFinishesWithoutBridge() {
    QVERIFY(activatePrinter());
    m_printer->setKnownNetworks({StandInPrinter::Network{"HomeNet", "right-key", 2, 80}});
    m_printer->setStoreConnected(false);
    showPage(OrraSetupFlow::WifiPage);
    auto* table = child<QTableView>("wifiTable");
    QVERIFY(QTest::qWaitFor([&] { return table->model()->rowCount() > 0; }, 15000));
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        if (table->model()->index(row, 1).data().toString() == "HomeNet")
            table->setCurrentIndex(table->model()->index(row, 1));
    }
    answerNextWiFiDialog("right-key");
    emit table->doubleClicked(table->currentIndex());
    QVERIFY(QTest::qWaitFor([&] { return m_window->flow().setupState() == OrraSetupFlow::CheckingStore; }, 30000));
    QVERIFY(QRegularExpression(R"(^Vantix WiFi status: connected to "HomeNet", IP 192\.168\.1\.\d+$)")
                .match(child<QLabel>("wifiStatusLabel")->text())
                .hasMatch());
    QVERIFY(m_printer->wifiConnected());
    // The store comes within reach after a few checks.
    QVERIFY(QTest::qWaitFor([&] { return m_window->flow().storeChecksLeft() <= 3; }, 20000));
    m_printer->setStoreConnected(true);
    QVERIFY(waitForPage("mainStack", "pageEnd", 20000));
    QCOMPARE(m_window->flow().setupState(), OrraSetupFlow::StoreConnected);
    QVERIFY(m_boxes.isEmpty());

    clickNext();
    QVERIFY(!m_window->isVisible());
    QVERIFY(m_launches.isEmpty());
}

// Join with no printer attached, then a printer unplugged while the wizard waits for it to join: both
// times the owner is told, and the spinner does not run on.
void tst_WinInstallWindow::joinWithoutPrinterOrLosingItIsReported() {
    showPage(OrraSetupFlow::WifiPage);
    auto* table = child<QTableView>("wifiTable");
    auto* spinner = child<QWidget>("wifiSpinner");
    QVERIFY(QTest::qWaitFor([&] { return table->model()->rowCount() > 0; }, 15000));
    int homeRow = -1;
    for (int row = 0; row < table->model()->rowCount(); ++row) {
        if (table->model()->index(row, 1).data().toString() == "HomeNet")
            homeRow = row;
    }
    QVERIFY(homeRow >= 0);
    table->setCurrentIndex(table->model()->index(homeRow, 1));
    bool dialogShown = false;
    auto* watchDialog = new QTimer(this);
    connect(watchDialog, &QTimer::timeout, this, [&dialogShown] {
        if (auto* dialog = qobject_cast<WiFiDialog*>(QApplication::activeModalWidget())) {
            dialogShown = true;
            dialog->reject();
        }
    });
    watchDialog->start(50);
    child<QPushButton>("wifiConnectButton")->click();
    delete watchDialog;
    QVERIFY(!dialogShown);
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes.last().text, QString("The Vantix is not attached to the computer.\nPlease connect it with the "
                                          "USB cable, then choose the network again."));
    QCOMPARE(m_window->flow().setupState(), OrraSetupFlow::FirmwareDone);
    QVERIFY(!spinner->isVisible());

    QVERIFY(activatePrinter());
    m_printer->setKnownNetworks({StandInPrinter::Network{"HomeNet", "right-key", 2, 80}});
    answerNextWiFiDialog("wrong-key");
    child<QPushButton>("wifiConnectButton")->click();
    QCOMPARE(m_window->flow().setupState(), OrraSetupFlow::Joining);
    QVERIFY(spinner->isVisible());
    SimBus::instance().unplug(kPort);
    QVERIFY(QTest::qWaitFor([&] { return m_boxes.size() == 2; }, 20000));
    QCOMPARE(m_boxes.last().text, QString("The Vantix was disconnected before it could join the WiFi network.\n"
                                          "Please check that it is attached to the computer and try again."));
    QVERIFY(!spinner->isVisible());
    // Not a wrong password: the next join starts afresh, and nothing more is said meanwhile.
    QCOMPARE(m_window->flow().setupState(), OrraSetupFlow::FirmwareDone);
    QCOMPARE(m_window->flow().wifiFailures(), 0);
    QTest::qWait(2 * OrraSetupFlow::WifiRequeryMs);
    QCOMPARE(m_boxes.size(), 2);
    QVERIFY(!spinner->isVisible());
    shoot("13-wifi-join-lost");
    QVERIFY(!saveScreenshot(messageBoxPicture(m_window.get(), m_boxes.last()), "wizard-13-wifi-join-lost-message")
                 .isEmpty());
}

// A printer that does not answer its Wi-Fi status is not shown as off the network.
void tst_WinInstallWindow::unansweredWifiStatusSaysSo() {
    QVERIFY(activatePrinter());
    showPage(OrraSetupFlow::WifiPage);
    auto* label = child<QLabel>("wifiStatusLabel");
    QVERIFY(QTest::qWaitFor([&] { return label->text() == "Vantix WiFi status: disconnected"; }, 15000));
    QVERIFY(QTest::qWaitFor([&] { return !child<QWidget>("wifiSpinner")->isVisible(); }, 15000));
    m_printer->setReplyModeFor(StandInPrinter::ReplyMode::Drop, 1);
    child<QPushButton>("wifiRefreshButton")->click();
    // The library gives up on the exchange after its own reply time-out.
    QVERIFY2(QTest::qWaitFor([&] { return label->text() != "Vantix WiFi status: disconnected"; }, 40000),
             qPrintable(label->text()));
    QCOMPARE(label->text(), QString("Vantix WiFi status: no answer"));
    QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest);
    shoot("14-wifi-no-answer");
    // The row's free width is the label's: a short status stays on one line.
    QVERIFY2(label->width() >= label->fontMetrics().horizontalAdvance(label->text()),
             qPrintable(QString("%1 px for a text of %2 px")
                            .arg(label->width())
                            .arg(label->fontMetrics().horizontalAdvance(label->text()))));
}

void tst_WinInstallWindow::printerReturningOnLaterStepStaysOutOfFirmwareMode() {
    QVERIFY(activatePrinter());
    showPage(OrraSetupFlow::StorePage);
    // The firmware step's pages change behind another step (a late answer, a printer coming back):
    // the printer stays in its normal mode.
    auto* deviceStack = child<QStackedWidget>("deviceStack");
    deviceStack->setCurrentIndex(OrraSetupFlow::NotConnectedSubpage);
    deviceStack->setCurrentIndex(OrraSetupFlow::ConnectedSubpage);
    QTest::qWait(2000);
    QCOMPARE(SimBus::instance().device(kPort), std::static_pointer_cast<korvosim::SimDevice>(m_printer));
    QCOMPARE(m_printer->state(), std::string("IDLE"));

    SimBus::instance().unplug(kPort);
    QVERIFY(QTest::qWaitFor([] { return OrraDeviceRegistry::instance()->activePorts().isEmpty(); }, 10000));
    QVERIFY(activatePrinter());
    QTest::qWait(2000);
    QCOMPARE(SimBus::instance().device(kPort), std::static_pointer_cast<korvosim::SimDevice>(m_printer));
    QCOMPARE(m_printer->state(), std::string("IDLE"));
    QCOMPARE(page("mainStack"), QString("storePage"));
}

void tst_WinInstallWindow::leavingAsksFirst() {
    showPage(OrraSetupFlow::StorePage);
    m_answers = {QMessageBox::No};
    m_window->close();
    QVERIFY(m_window->isVisible());
    QCOMPARE(m_boxes.size(), 1);
    QCOMPARE(m_boxes.first().text, OrraSetupFlow::leaveQuestion());
    QCOMPARE(m_boxes.first().icon, QMessageBox::Warning);
    QVERIFY(m_boxes.first().buttons.testFlag(QMessageBox::Help));

    m_answers = {QMessageBox::Help};
    m_window->close();
    QVERIFY(m_window->isVisible());
    QCOMPARE(m_supportReports, 1);

    m_answers = {QMessageBox::Yes};
    child<QPushButton>("cancelButton")->click();
    QVERIFY(!m_window->isVisible());
}

// Button captions follow one convention; the one the catalogue words as a sentence keeps its wording.
void tst_WinInstallWindow::buttonCaptionsInTitleCase() {
    const QList<QPushButton*> buttons = m_window->findChildren<QPushButton*>();
    QVERIFY(buttons.size() > 5);
    for (QPushButton* button : buttons) {
        if (button->objectName() == "firmwareDownloadAgainButton")
            continue;
        const QString problem = titleCaseProblem(button->text());
        QVERIFY2(problem.isEmpty(), qPrintable(button->objectName() + ": " + button->text() + ": " + problem));
    }
    showPage(OrraSetupFlow::EndPage);
    shoot("15-end-captions");
}

// Both button colours of the wizard, as Join, Back and Cancel are off at times.
void tst_WinInstallWindow::disabledButtonsLookOff() {
    showPage(OrraSetupFlow::WifiPage);
    const char* const names[] = {"wifiConnectButton", "prevButton", "cancelButton"};
    for (const char* name : names)
        child<QPushButton>(name)->setEnabled(false);
    shoot("15-buttons-off");
    for (const char* name : names) {
        const QString problem = disabledLookProblem(child<QPushButton>(name));
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    }
}

void tst_WinInstallWindow::linksOpenDeploymentPages_data() {
    QTest::addColumn<QString>("widget");
    QTest::addColumn<int>("page");
    QTest::newRow("no account yet") << "loginRegisterLabel" << int(OrraDeployment::StorePage);
    QTest::newRow("store button") << "linkStoreButton" << int(OrraDeployment::StorePage);
    QTest::newRow("user guide") << "linkManualDownloadLabel" << int(OrraDeployment::UserGuidePage);
    QTest::newRow("printer not seen") << "notConnectedHelpLabel" << int(OrraDeployment::FirmwareHelpPage);
}

void tst_WinInstallWindow::linksOpenDeploymentPages() {
    QFETCH(QString, widget);
    QFETCH(int, page);
    QWidget* target = m_window->findChild<QWidget*>(widget);
    QVERIFY(target);
    const auto activate = [target] {
        if (auto* button = qobject_cast<QPushButton*>(target))
            button->click();
        else
            emit static_cast<QLabel*>(target)->linkActivated(QStringLiteral("link"));
    };
    const QUrl address = OrraDeployment(OrraDeployment::Development).page(OrraDeployment::Page(page));
    activate();
    QCOMPARE(m_urls.urls, QList<QUrl>{address});
    QVERIFY(m_boxes.isEmpty());

    // No browser takes it (the offscreen platform has none): the owner is told and gets the address.
    QDesktopServices::unsetUrlHandler("https");
    activate();
    QDesktopServices::setUrlHandler("https", &m_urls, "open");
    QCOMPARE(m_boxes.size(), 1);
    QVERIFY2(m_boxes.at(0).text.endsWith("\n" + address.toString()), qPrintable(m_boxes.at(0).text));
    QVERIFY(m_boxes.at(0).selectable);
}

QTEST_MAIN(tst_WinInstallWindow)
#include "tst_WinInstallWindow.moc"

// The real main window, offscreen, driven by object name: stand-in printers on the simulated bus, the stand-in
// store over TLS and the stand-in NetworkManager for the host's Wi-Fi list.
#include "ButtonLook.h"
#include "DialogTestSupport.h"
#include "PrinterTestSupport.h"
#include "StandInNetworkManager.h"
#include "StoreStandIn.h"

#include "cloud/OrraDeployment.h"
#include "cloud/OrraWebClient.h"
#include "printers/OrraDeviceRegistry.h"
#include "printers/OrraHandedFiles.h"
#include "shell/OrraAutostartEntry.h"
#include "shell/OrraResources.h"
#include "shell/OrraSettings.h"
#include "ui/FilamentLoadDialog.h"
#include "ui/FirmwareUpdateDialog.h"
#include "printers/OrraPrintHistory.h"
#include "queue/OrraDatabase.h"
#include "printers/OrraJobMetadata.h"
#include "printers/OrraPrintHistoryModel.h"
#include "printers/OrraPrintStatistics.h"
#include "ui/FilamentChart.h"
#include "ui/MainWindow.h"
#include "ui/RegisterPrinterDialog.h"
#include "ui/WiFiDialog.h"
#include "wifi/WiFiJoinRetry.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDesktopServices>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMimeData>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QStyledItemDelegate>
#include <QSystemTrayIcon>
#include <QTableView>
#include <QTableWidget>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

#include <libusb.h>

#include <functional>
#include <memory>

using namespace printertest;
using dialogtest::MessageBoxes;
using dialogtest::pageOf;
using dialogtest::saveScreenshot;

namespace {

QStringList g_log;
QMutex g_logMutex;
QtMessageHandler g_previousHandler = nullptr;

void keepLog(QtMsgType type, const QMessageLogContext& context, const QString& text) {
    {
        QMutexLocker lock(&g_logMutex);
        g_log.append(text);
    }
    if (g_previousHandler)
        g_previousHandler(type, context, text);
}

int logged(const QString& part) {
    QMutexLocker lock(&g_logMutex);
    int count = 0;
    for (const QString& line : qAsConst(g_log))
        count += line.contains(part);
    return count;
}

// Handles the next visible top-level widget of type T (a modal dialog the window runs) with act.
template <typename T> void whenShown(std::function<void(T*)> act) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, act] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<T*>(top); dialog && dialog->isVisible()) {
                timer->stop();
                timer->deleteLater();
                act(dialog);
                return;
            }
        }
    });
    timer->start(20);
}

// The dialog's directory model may not have loaded yet, so selectFile() alone can select nothing; the
// typed name is what accepting reads.
void chooseFile(QFileDialog* dialog, const QString& path) {
    dialog->selectFile(path);
    if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
        edit->setText(path);
    QMetaObject::invokeMethod(dialog, &QDialog::accept, Qt::QueuedConnection);
}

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
QWidget* messageBoxPicture(QWidget* parent, const OrraMessageBox::Shown& shown) {
    auto* box = new QMessageBox(shown.icon, shown.title, shown.text, shown.buttons, parent);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    if (!QTest::qWaitForWindowExposed(box))
        qWarning("message box not exposed");
    QMetaObject::invokeMethod(box, &QWidget::close, Qt::QueuedConnection);
    return box;
}

} // namespace

class tst_MainWindow : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void pagesWithOnePrinter();
    void twoPrintersShowNone();
    void printerListChoosesAmongThree();
    void wifiKeyGoesToItsPrinterAfterASwitch();
    void printEndNamesItsPrinterAmongSeveral();
    void oldFirmwareTurnsControlsOff();
    void printingShowsTimeLeft();
    void failedUploadEndsProgress();
    void printerPanelSteersAPrint();
    void droppedFilesPrintAfterTheSameQuestions();
    void printFileGoesToThePrinterShownAtTheClick();
    void uploadCanBeCancelledFromItsProgress();
    void printAgainUsesThePrinterOfTheRow();
    void printEndsInHistoryAndPrintsAgain();
    void slicerFiguresInHistoryAndStatistics();
    void unplugMidPrintIsInHistory();
    void panelCancelAtTheLastPercentIsCancelled();
    void panelCancelThatNeverWentOutIsNotCancelled();
    void accountFlows();
    void firmwareCheck();
    void firmwareAnswerWaitsForDialog();
    void joinConfirmedBeforeHeldOfferRuns();
    void printerWifiJoinRetries();
    void wifiRowsTheOwnerCannotJoin();
    void wifiSpinnerKeepsItsPlace();
    void printerLeavingDuringJoinIsReported();
    void buttonCaptionsInTitleCase();
    void disabledButtonsLookOff();
    void bridgeWithTrayMessages();
    void runAtBoot();
    void unopenableLinkShowsAddress();
    void applicationUpdateFromPackage();
    void quitDuringUpload();
    void closeWhilePrintingWithoutTray();
    // These two end with the application quitting, after which nested event loops no longer run.
    void applicationUpdate();
    void closingQuestion();

public slots:
    // Stands in for the desktop's browser.
    void openedUrl(const QUrl& url) { m_opened.append(url); }

private:
    template <typename T> T* find(const char* name) { return m_window->findChild<T*>(QLatin1String(name)); }
    void click(const char* name) { QTest::mouseClick(find<QAbstractButton>(name), Qt::LeftButton); }
    QString status() { return find<QLabel>("statusLabel")->text(); }
    void makeWindow();
    QSharedPointer<OrraDevice> plugPrinter(uint8_t port);
    void seedUser();
    QString historyCell(int row, int column);
    void printSample();

    QTemporaryDir m_home;
    StandInNetworkManager m_networkManager;
    StoreStandIn m_store;
    QNetworkAccessManager* m_manager = nullptr;
    std::unique_ptr<QTranslator> m_catalogue;
    std::unique_ptr<OrraWebClient> m_client;
    std::unique_ptr<MainWindow> m_window;
    std::shared_ptr<StandInPrinter> m_printer;
    std::shared_ptr<StandInPrinter> m_second;
    std::shared_ptr<StandInPrinter> m_third;
    QList<QUrl> m_opened;
};

void tst_MainWindow::initTestCase() {
    // Settings and the autostart entry of this run only.
    qputenv("XDG_CONFIG_HOME", m_home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", m_home.filePath("data").toUtf8());
    QVERIFY2(m_networkManager.start(), qPrintable(m_networkManager.errorText()));
    QVERIFY2(m_store.start(), qPrintable(m_store.errorText()));
    m_store.trustInThisProcess();
    qputenv("VANTIX_STORE_URL", m_store.webUrl().toString().toUtf8());
    qputenv("VANTIX_SUPPORT_URL", m_store.supportUrl().toString().toUtf8());
    qputenv("VANTIX_BRIDGE_HOST", "127.0.0.1");
    qputenv("VANTIX_BRIDGE_PORT", QByteArray::number(m_store.bridgePort()));
    QCoreApplication::setApplicationName(QStringLiteral("Vantix printer tool"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.5.0"));
    m_catalogue = OrraResources::install();
    m_manager = new QNetworkAccessManager(this);
    g_previousHandler = qInstallMessageHandler(keepLog);
}

void tst_MainWindow::init() {
    m_store.reset();
    OrraSettings().clear();
    QFile::remove(OrraPrintHistory::defaultPath());
    QFile::remove(OrraDatabase::defaultPath());
    const OrraDeployment development(OrraDeployment::Development);
    m_client = std::make_unique<OrraWebClient>(development.webServiceUrl(), development.clientId(),
                                               development.clientSecret(), development.identifierKey(), m_manager);
    QMutexLocker lock(&g_logMutex);
    g_log.clear();
}

void tst_MainWindow::cleanup() {
    m_window.reset();
    m_client.reset();
    SimBus::instance().reset();
    m_printer.reset();
    m_second.reset();
    m_third.reset();
    QTRY_VERIFY(OrraDeviceRegistry::instance()->activePorts().isEmpty());
}

void tst_MainWindow::cleanupTestCase() {
    qInstallMessageHandler(g_previousHandler);
    OrraDeviceRegistry::destroyInstance();
}

void tst_MainWindow::makeWindow() {
    m_window = std::make_unique<MainWindow>(m_client.get(), OrraDeployment(OrraDeployment::Development));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

QSharedPointer<OrraDevice> tst_MainWindow::plugPrinter(uint8_t port) {
    std::shared_ptr<StandInPrinter>& printer = m_printer ? m_second : m_printer;
    return activateWithFirmware(printer, port, 50);
}

void tst_MainWindow::seedUser() {
    int code = 0;
    m_store.post("/control/users", {{"display_name", "Ada"}, {"email", "ada@example.org"}, {"password", "pw123456"}},
                 &code);
    QCOMPARE(code, 201);
}

void tst_MainWindow::pagesWithOnePrinter() {
    makeWindow();
    QCOMPARE(m_window->size(), QSize(800, 640));
    QCOMPARE(find<QSystemTrayIcon>("trayIcon")->toolTip(), QStringLiteral("Vantix Printer Tool"));
    QCOMPARE(status(), QStringLiteral("Disconnected"));
    QVERIFY(!find<QLabel>("usbModeLabel")->isVisible());
    QVERIFY(saveScreenshot(m_window.get(), "main-disconnected"));

    QVERIFY(plugPrinter(1));
    QTRY_COMPARE(status(), QStringLiteral("Idle"));
    QVERIFY(find<QPushButton>("printFileButton")->isEnabled());
    QVERIFY(saveScreenshot(m_window.get(), "main-idle"));

    click("filamentButton");
    QCOMPARE(pageOf(m_window.get(), "mainStack"), QStringLiteral("filamentPage"));
    QVERIFY(find<QPushButton>("filamentLoadButton")->isEnabled());
    QVERIFY(saveScreenshot(m_window.get(), "main-filament"));
    click("filamentBack");
    QCOMPARE(pageOf(m_window.get(), "mainStack"), QStringLiteral("mainPage"));

    click("settingsButton");
    QCOMPARE(pageOf(m_window.get(), "settingsStack"), QStringLiteral("settingsMenuPage"));
    QVERIFY(saveScreenshot(m_window.get(), "main-settings"));
    click("maintenanceButton");
    QCOMPARE(find<QLabel>("printerNameValue")->text(), QStringLiteral("M1"));
    QCOMPARE(find<QLabel>("firmwareVersionValue")->text(), QStringLiteral("1.4.0"));
    QCOMPARE(find<QLabel>("versionLabel")->text(), QStringLiteral("1.5.0"));
    QVERIFY(saveScreenshot(m_window.get(), "main-printer"));

    click("settingsBack");
    click("wifiSettingsButton");
    // The host's networks from the stand-in NetworkManager, and the printer's own status.
    auto* table = find<QTableView>("wifiTable");
    QTRY_VERIFY(table->model()->rowCount() > 0);
    QTRY_VERIFY(find<QLabel>("wifiStatusLabel")->text().startsWith("Vantix WiFi status: "));
    QVERIFY(!find<QLabel>("macValue")->text().isEmpty());
    QVERIFY(saveScreenshot(m_window.get(), "main-wifi"));
    click("settingsBack");
    click("settingsBack");
    QCOMPARE(pageOf(m_window.get(), "mainStack"), QStringLiteral("mainPage"));
}

void tst_MainWindow::twoPrintersShowNone() {
    makeWindow();
    QVERIFY(plugPrinter(1));
    QTRY_COMPARE(status(), QStringLiteral("Idle"));
    QVERIFY(plugPrinter(2));
    QTRY_COMPARE(status(), QStringLiteral("More than one printer connected"));
    QVERIFY(!find<QPushButton>("printFileButton")->isEnabled());
    QVERIFY(!find<QPushButton>("filamentLoadButton")->isEnabled());
    QVERIFY(saveScreenshot(m_window.get(), "main-two-printers"));
    // Back to one: that one is shown again.
    SimBus::instance().unplug(2);
    QTRY_COMPARE(status(), QStringLiteral("Idle"));
}

// Three printers: the header's list names each with its state, the owner picks one and the whole window acts
// on it; the choice comes back with the printer and with the program.
void tst_MainWindow::printerListChoosesAmongThree() {
    makeWindow();
    auto* list = find<QWidget>("printerList");
    auto* combo = find<QComboBox>("printerListCombo");
    auto panelName = [this] { return find<QLabel>("panelNameLabel")->text(); };
    auto texts = [&combo] {
        QStringList all;
        for (int i = 0; i < combo->count(); ++i)
            all.append(combo->itemText(i));
        return all;
    };
    // The owner's keys move through the list as a pick would.
    auto pick = [this, &combo](uint8_t port) {
        combo->setFocus();
        for (int tries = 0; tries < combo->count() + 1 && combo->currentData().toInt() != port; ++tries)
            QTest::keyClick(combo, combo->currentIndex() < combo->findData(int(port)) ? Qt::Key_Down : Qt::Key_Up);
        return combo->currentData().toInt() == port;
    };

    QVERIFY(activateWithFirmware(m_printer, 1, 50));
    QTRY_COMPARE(status(), QStringLiteral("Idle"));
    // With one printer nothing is there to choose: no list, the window as it always was.
    QVERIFY(!list->isVisible());
    QCOMPARE(panelName(), QStringLiteral("M1 on port 1"));

    QVERIFY(activateWithFirmware(m_second, 2, 50));
    QVERIFY(activateWithFirmware(m_third, 3, 50));
    QTRY_COMPARE(status(), QStringLiteral("More than one printer connected"));
    QTRY_VERIFY(list->isVisible());
    QTRY_COMPARE(texts(),
                 (QStringList{"M1 on port 1 \u2013 Idle", "M1 on port 2 \u2013 Idle", "M1 on port 3 \u2013 Idle"}));
    QCOMPARE(combo->currentIndex(), -1);
    QVERIFY(!find<QPushButton>("printFileButton")->isEnabled());
    QVERIFY(!find<QWidget>("printerPanel")->isVisible());
    // The list fits in the header of the fixed window, beside the logo.
    QCOMPARE(m_window->size(), QSize(800, 640));
    const QRect header(find<QWidget>("header")->mapTo(m_window.get(), QPoint(0, 0)), find<QWidget>("header")->size());
    QVERIFY(header.contains(QRect(list->mapTo(m_window.get(), QPoint(0, 0)), list->size())));
    QVERIFY(!QRect(find<QWidget>("logo")->mapTo(m_window.get(), QPoint(0, 0)), find<QWidget>("logo")->size())
                 .intersects(QRect(list->mapTo(m_window.get(), QPoint(0, 0)), list->size())));
    QVERIFY(saveScreenshot(m_window.get(), "printers-none-chosen"));

    QVERIFY(pick(2));
    QTRY_COMPARE(status(), QStringLiteral("Idle"));
    QCOMPARE(panelName(), QStringLiteral("M1 on port 2"));
    QVERIFY(find<QPushButton>("printFileButton")->isEnabled());
    QVERIFY(find<QPushButton>("filamentLoadButton")->isEnabled());

    // Print File goes to the chosen printer and to no other.
    m_second->setSpeed(10);
    m_second->setAutoStart(true);
    whenShown<QFileDialog>([](QFileDialog* dialog) { chooseFile(dialog, QStringLiteral(VANTIX_SAMPLE_PRINT)); });
    click("printFileButton");
    QTRY_COMPARE_WITH_TIMEOUT(m_second->state(), std::string("BUILDING"), 60000);
    QCOMPARE(m_printer->state(), std::string("IDLE"));
    QCOMPARE(m_third->state(), std::string("IDLE"));
    QTRY_VERIFY(status().startsWith(QStringLiteral("Printing (")));
    QTRY_VERIFY(
        QRegularExpression(QStringLiteral("^M1 on port 2 \u2013 Printing \\d+%")).match(combo->itemText(1)).hasMatch());
    QVERIFY(saveScreenshot(m_window.get(), "printers-two-chosen-printing"));

    // The tray icon sums the printers up and its menu lists them; a pick there is a pick in the list.
    auto* tray = find<QSystemTrayIcon>("trayIcon");
    QTRY_VERIFY2(tray->toolTip().startsWith(QStringLiteral("Vantix Printer Tool\n3 printers: 2 Idle, 1 Printing\n")),
                 qPrintable(tray->toolTip()));
    auto* menu = find<QMenu>("trayMenu");
    QCOMPARE(tray->contextMenu(), menu);
    auto* second = menu->findChild<QAction*>(QStringLiteral("trayPrinter2"));
    auto* third = menu->findChild<QAction*>(QStringLiteral("trayPrinter3"));
    QVERIFY(second && third);
    QVERIFY(second->text().startsWith(QStringLiteral("M1 on port 2 \u2013 Printing ")));
    QVERIFY(second->isChecked() && !third->isChecked());
    menu->popup(m_window->mapToGlobal(QPoint(500, 100)));
    QVERIFY(QTest::qWaitForWindowExposed(menu));
    QVERIFY(saveScreenshot(menu, "printers-tray-menu"));
    menu->hide();

    // Switching: the panel, the status line and the maintenance page follow.
    third->trigger();
    QTRY_COMPARE(combo->currentData().toInt(), 3);
    QTRY_COMPARE(status(), QStringLiteral("Idle"));
    QCOMPARE(panelName(), QStringLiteral("M1 on port 3"));
    // The printer no longer shown is still followed: its entry keeps its own estimate of the time left.
    QTRY_VERIFY_WITH_TIMEOUT(QRegularExpression(QStringLiteral("^M1 on port 2 \u2013 Printing \\d+%, .+ left$"))
                                 .match(combo->itemText(1))
                                 .hasMatch(),
                             60000);
    QCOMPARE(combo->itemText(2), QStringLiteral("M1 on port 3 \u2013 Idle"));
    click("settingsButton");
    click("maintenanceButton");
    QCOMPARE(find<QLabel>("printerNameValue")->text(), QStringLiteral("M1"));
    QVERIFY(find<QPushButton>("updateButton")->isEnabled());
    click("settingsBack");
    click("settingsBack");

    // A dialog names the printer it works on; when that printer goes away it says so, and the window,
    // with two printers left and none of them chosen, shows none.
    MessageBoxes boxes;
    QString dialogTitle;
    whenShown<FilamentLoadDialog>([this, &boxes, &dialogTitle](FilamentLoadDialog* dialog) {
        dialogTitle = dialog->windowTitle();
        SimBus::instance().unplug(3);
        QTRY_COMPARE(boxes.shown().size(), 1);
        QVERIFY(saveScreenshot(dialog, "printers-dialog-printer-gone"));
        dialog->reject();
    });
    click("filamentButton");
    click("filamentLoadButton");
    QCOMPARE(dialogTitle, QStringLiteral("Load filament \u2013 M1 on port 3"));
    QCOMPARE(boxes.shown().size(), 1);
    QVERIFY2(boxes.texts().first().startsWith(QStringLiteral("M1 on port 3 is no longer attached")),
             qPrintable(boxes.texts().first()));
    click("filamentBack");
    QTRY_COMPARE(status(), QStringLiteral("More than one printer connected"));
    QTRY_COMPARE(combo->count(), 2);
    QCOMPARE(combo->currentIndex(), -1);
    // Back, it is chosen again.
    QVERIFY(activateWithFirmware(m_third, 3, 50));
    QTRY_COMPARE(panelName(), QStringLiteral("M1 on port 3"));
    QTRY_COMPARE(combo->currentText(), QStringLiteral("M1 on port 3 \u2013 Idle"));

    // And after a restart of the program.
    m_window.reset();
    makeWindow();
    QTRY_COMPARE(find<QLabel>("panelNameLabel")->text(), QStringLiteral("M1 on port 3"));
    QTRY_COMPARE(status(), QStringLiteral("Idle"));
    QVERIFY(find<QWidget>("printerList")->isVisible());

    // Down to one printer, the list goes.
    SimBus::instance().unplug(3);
    SimBus::instance().unplug(2);
    QTRY_COMPARE(OrraDeviceRegistry::instance()->activePorts().size(), 1);
    QTRY_VERIFY(!find<QWidget>("printerList")->isVisible());
    QTRY_COMPARE(find<QLabel>("panelNameLabel")->text(), QStringLiteral("M1 on port 1"));
}

// The owner types a network key for the one printer attached; meanwhile a second printer arrives and the
// window, with two and none chosen, shows none. The key still goes to the printer it was typed for.
// With several printers attached, the end of a print says which printer it was, in the window and in the
// tray notice, whichever printer is shown by then.
void tst_MainWindow::printEndNamesItsPrinterAmongSeveral() {
    makeWindow();
    QVERIFY(activateWithFirmware(m_printer, 1, 50));
    QVERIFY(activateWithFirmware(m_second, 2, 50));
    QTRY_COMPARE(status(), QStringLiteral("More than one printer connected"));
    auto* menu = find<QMenu>("trayMenu");
    QTRY_VERIFY(menu->findChild<QAction*>(QStringLiteral("trayPrinter2")));
    menu->findChild<QAction*>(QStringLiteral("trayPrinter2"))->trigger();
    QTRY_COMPARE(find<QLabel>("panelNameLabel")->text(), QStringLiteral("M1 on port 2"));
    m_second->setSpeed(100);
    m_second->setAutoStart(true);
    printSample();
    QTRY_VERIFY_WITH_TIMEOUT(status().startsWith("Printing"), 30000);
    // The owner turns to the other printer; the one printing is still followed.
    menu->findChild<QAction*>(QStringLiteral("trayPrinter1"))->trigger();
    QTRY_COMPARE(find<QLabel>("panelNameLabel")->text(), QStringLiteral("M1 on port 1"));
    m_window->showMinimized();
    QTRY_VERIFY_WITH_TIMEOUT(find<QFrame>("printEndNotice")->isVisibleTo(m_window.get()), 60000);
    QCOMPARE(find<QLabel>("printEndTitle")->text(), QStringLiteral("Print finished \u2013 M1 on port 2"));
    QCOMPARE(logged("Tray message: \"Print finished \u2013 M1 on port 2\""), 1);
    m_window->showNormal();
    click("printHistoryButton");
    // Named by what stays with the printer wherever it is plugged in, not by its port.
    QCOMPARE(historyCell(0, OrraPrintHistoryModel::PrinterColumn),
             QStringLiteral("M1 (%1)").arg(OrraDeviceRegistry::instance()->device(2)->cpuId()));
}

void tst_MainWindow::wifiKeyGoesToItsPrinterAfterASwitch() {
    makeWindow();
    QVERIFY(plugPrinter(1));
    QTRY_COMPARE(status(), QStringLiteral("Idle"));
    m_printer->setKnownNetworks({{"HomeNet", "right-key"}});
    MessageBoxes boxes;
    click("settingsButton");
    click("wifiSettingsButton");
    auto* table = find<QTableView>("wifiTable");
    QTRY_VERIFY(table->model()->rowCount() > 0);
    const QModelIndexList homeNet = table->model()->match(table->model()->index(0, 1), Qt::DisplayRole, "HomeNet");
    QVERIFY(!homeNet.isEmpty());
    table->selectRow(homeNet.first().row());
    bool switched = false;
    whenShown<WiFiDialog>([this, &switched](WiFiDialog* dialog) {
        switched =
            bool(activateWithFirmware(m_second, 2, 50)) &&
            QTest::qWaitFor([this] { return status() == QStringLiteral("More than one printer connected"); }, 10000);
        dialog->setKey("right-key");
        dialog->accept();
    });
    click("wifiConnectButton");
    QVERIFY(switched);
    QTRY_VERIFY_WITH_TIMEOUT(m_printer->wifiConnected(), 20000);
    QVERIFY(!m_second->wifiConnected());
    QVERIFY2(boxes.shown().isEmpty(), qPrintable(boxes.texts().join('\n')));
}

void tst_MainWindow::oldFirmwareTurnsControlsOff() {
    makeWindow();
    OrraDeviceRegistry* registry = OrraDeviceRegistry::instance();
    m_printer = plugMuted(3);
    QTRY_VERIFY(statusRequests(3) >= 1);
    pushStatus(*m_printer, statusReport("PRNST_IDLE", 0, 0, "0.8.9"));
    QTRY_COMPARE(registry->device(3)->fwVersion(), QStringLiteral("0.8.9"));
    QTRY_COMPARE(status(), QStringLiteral("Idle"));
    for (const char* name : {"printFileButton", "testPrintButton", "wifiRefreshButton", "wifiConnectButton",
                             "filamentLoadButton", "filamentRetractButton"})
        QVERIFY2(!find<QWidget>(name)->isEnabled(), name);
    QVERIFY(!find<QWidget>("wifiTable")->isEnabled());
    // The way out of old firmware stays open.
    QVERIFY(find<QWidget>("updateButton")->isEnabled());
    pushStatus(*m_printer, statusReport("PRNST_PAUSED", 0, 0, "0.8.9"));
    QTRY_COMPARE(status(), QStringLiteral("Paused"));
    QVERIFY(!find<QWidget>("filamentLoadButton")->isEnabled());
}

void tst_MainWindow::printingShowsTimeLeft() {
    makeWindow();
    QSharedPointer<OrraDevice> device = plugPrinter(1);
    QVERIFY(device);
    m_printer->setSpeed(20);
    m_printer->setAutoStart(true);
    QTRY_COMPARE(status(), QStringLiteral("Idle"));
    whenShown<QFileDialog>([](QFileDialog* dialog) { chooseFile(dialog, QStringLiteral(VANTIX_SAMPLE_PRINT)); });
    click("printFileButton");
    // Each line seen carries the form its own count asks for: "minute" for one, "minutes" otherwise.
    const QRegularExpression timeLeft(QStringLiteral("^Printing \\((\\d+)% - (\\d+) (minutes?) left\\)$"));
    // Each line as it was first shown, with the printer's clock then.
    QStringList seen;
    QList<double> seenAt;
    double end = -1;
    QTRY_VERIFY_WITH_TIMEOUT(
        [&] {
            const QString line = status();
            if (timeLeft.match(line).hasMatch() && !seen.contains(line)) {
                seen.append(line);
                seenAt.append(m_printer->uptime());
                if (seen.size() == 1)
                    QTimer::singleShot(0, this, [this] { QVERIFY(saveScreenshot(m_window.get(), "main-printing")); });
            }
            if (!seen.isEmpty() && line == QStringLiteral("Idle"))
                end = m_printer->uptime();
            return end >= 0;
        }(),
        60000);
    QVERIFY(!seen.isEmpty());
    // The minutes left are the printer's: within a minute of what it still took by its own clock, which runs
    // twenty times the host's here. The figure counts whole minutes, so a line read a moment after it was
    // shown may read up to a minute and a quarter short.
    bool overAMinute = false;
    for (int i = 0; i < seen.size(); ++i) {
        const QRegularExpressionMatch match = timeLeft.match(seen.at(i));
        const int minutes = match.captured(2).toInt();
        QCOMPARE(seen.at(i), minutes == 1 ? QStringLiteral("Printing (%1% - 1 minute left)").arg(match.captured(1))
                                          : QStringLiteral("Printing (%1% - %2 minutes left)")
                                                .arg(match.captured(1))
                                                .arg(minutes));
        const double truth = end - seenAt.at(i);
        const double off = minutes - truth / 60.0;
        QVERIFY2(off >= -1.25 && off <= 1.0,
                 qPrintable(QStringLiteral("%1 with %2 s left by the printer").arg(seen.at(i)).arg(truth)));
        if (truth >= 75.0) {
            overAMinute = true;
            QVERIFY2(minutes >= 1, qPrintable(QStringLiteral("%1 with %2 s left by the printer").arg(seen.at(i)).arg(truth)));
        }
    }
    QVERIFY2(overAMinute, "the print was seen with over a minute left");
}

// The home page's panel, driven by its own buttons against the stand-in printer: each request reaches
// the printer and the panel shows its answer.
void tst_MainWindow::printerPanelSteersAPrint() {
    makeWindow();
    auto* panel = find<QWidget>("printerPanel");
    QVERIFY(!panel->isVisible());
    QSharedPointer<OrraDevice> device = plugPrinter(1);
    QVERIFY(device);
    // Slow enough (the sample builds for over six simulated minutes) that the print cannot end while the
    // test steers it.
    m_printer->setSpeed(10);
    m_printer->setAutoStart(true);
    auto panelState = [this] { return find<QLabel>("panelStateLabel")->text(); };
    auto enabled = [this](const char* name) { return find<QPushButton>(name)->isEnabled(); };
    QTRY_COMPARE(panelState(), QStringLiteral("Idle"));
    QVERIFY(panel->isVisible());
    QCOMPARE(find<QLabel>("panelNameLabel")->text(), QStringLiteral("M1 on port 1"));
    QCOMPARE(find<QLabel>("panelFilamentValue")->text(), QStringLiteral("Loaded"));
    QVERIFY(!enabled("panelPauseButton") && !enabled("panelResumeButton") && !enabled("panelCancelButton"));
    // Everything stays inside the fixed window, the page buttons included.
    const QRect inside = m_window->rect();
    for (const char* name : {"printerPanel", "panelPrintFileButton", "panelCancelButton", "settingsLabel"}) {
        auto* widget = find<QWidget>(name);
        QVERIFY2(inside.contains(QRect(widget->mapTo(m_window.get(), QPoint(0, 0)), widget->size())), name);
    }
    QVERIFY(saveScreenshot(m_window.get(), "panel-idle"));

    // The panel's Print File is the window's print flow: the same file question, the same upload.
    whenShown<QFileDialog>([](QFileDialog* dialog) { chooseFile(dialog, QStringLiteral(VANTIX_SAMPLE_PRINT)); });
    click("panelPrintFileButton");
    QTRY_COMPARE_WITH_TIMEOUT(panelState(), QStringLiteral("Printing"), 60000);
    // The file sent, not the printer's own name for the job ("job1.gcode").
    QTRY_COMPARE(find<QLabel>("panelFileValue")->text(), QStringLiteral("calibration-square.gcode"));
    QVERIFY(enabled("panelPauseButton") && !enabled("panelResumeButton") && enabled("panelCancelButton"));
    QVERIFY(!enabled("panelPrintFileButton"));
    // The status line goes on as before, next to the panel.
    QTRY_VERIFY(status().startsWith(QStringLiteral("Printing (")));
    QTRY_VERIFY(find<QProgressBar>("panelProgressBar")->value() > 0);
    QVERIFY(saveScreenshot(m_window.get(), "panel-printing"));

    click("panelPauseButton");
    QTRY_COMPARE_WITH_TIMEOUT(panelState(), QStringLiteral("Paused"), 30000);
    QCOMPARE(m_printer->state(), std::string("PAUSED"));
    QCOMPARE(find<QLabel>("panelEndsAtValue")->text(), QStringLiteral("when resumed"));
    QVERIFY(!enabled("panelPauseButton") && enabled("panelResumeButton") && enabled("panelCancelButton"));
    QVERIFY(saveScreenshot(m_window.get(), "panel-paused"));

    click("panelResumeButton");
    QTRY_COMPARE_WITH_TIMEOUT(panelState(), QStringLiteral("Printing"), 30000);
    QCOMPARE(m_printer->state(), std::string("BUILDING"));

    // Cancelling asks first; No leaves the print running.
    MessageBoxes boxes;
    boxes.queue(QMessageBox::No);
    click("panelCancelButton");
    QCOMPARE(boxes.shown().size(), 1);
    QVERIFY2(boxes.texts().first().contains(QStringLiteral("cannot be resumed")), qPrintable(boxes.texts().first()));
    QCOMPARE(boxes.shown().first().defaultButton, QMessageBox::No);
    QVERIFY(saveScreenshot(messageBoxPicture(m_window.get(), boxes.shown().first()), "panel-cancel-question"));
    auto aborts = [] {
        int count = 0;
        for (const korvosim::Bytes& write : SimBus::instance().writes(1, 0x04))
            count += std::string(write.begin(), write.end()) == R"({"metadata":{"version":1,"type":"abort"}})";
        return count;
    };
    QCOMPARE(aborts(), 0);
    QCOMPARE(panelState(), QStringLiteral("Printing"));

    boxes.queue(QMessageBox::Yes);
    click("panelCancelButton");
    QTRY_COMPARE_WITH_TIMEOUT(panelState(), QStringLiteral("Idle"), 30000);
    QCOMPARE(m_printer->state(), std::string("IDLE"));
    QCOMPARE(aborts(), 1);
    QCOMPARE(status(), QStringLiteral("Idle"));
    QVERIFY(!enabled("panelCancelButton"));
    QTRY_VERIFY(enabled("panelPrintFileButton"));
    QVERIFY(saveScreenshot(m_window.get(), "panel-cancelled"));

    // Unplugged, the panel goes with the printer.
    SimBus::instance().unplug(1);
    QTRY_VERIFY(!panel->isVisible());
}

void tst_MainWindow::failedUploadEndsProgress() {
    makeWindow();
    QVERIFY(plugPrinter(1));
    QTRY_COMPARE(status(), QStringLiteral("Idle"));
    MessageBoxes boxes;
    const QString missing = m_home.filePath("gone.gcode");
    QFile(missing).open(QIODevice::WriteOnly); // exists for the file dialog, removed before the upload reads it
    whenShown<QFileDialog>([missing](QFileDialog* dialog) {
        chooseFile(dialog, missing);
        QMetaObject::invokeMethod(
            dialog, [missing] { QFile::remove(missing); }, Qt::QueuedConnection);
    });
    click("printFileButton");
    QTRY_VERIFY(!boxes.shown().isEmpty());
    QVERIFY2(boxes.texts().first().startsWith("The file could not be sent to the printer"),
             qPrintable(boxes.texts().first()));
    QTRY_VERIFY(find<QPushButton>("printFileButton")->isEnabled());
    for (QWidget* top : QApplication::topLevelWidgets())
        QVERIFY(!(qobject_cast<QProgressDialog*>(top) && top->isVisible()));
}

// Drops go to the window as the desktop would hand them over: enter, then drop where the enter was taken.
void tst_MainWindow::droppedFilesPrintAfterTheSameQuestions() {
    makeWindow();
    QVERIFY(plugPrinter(1));
    QTRY_COMPARE(status(), QStringLiteral("Idle"));
    MessageBoxes boxes(QMessageBox::No);
    const auto drop = [this](const QList<QUrl>& urls) {
        QMimeData mime;
        mime.setUrls(urls);
        const QPoint at = m_window->rect().center();
        QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_window.get(), &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(m_window.get(), &dropped);
        return dropped.isAccepted();
    };
    const auto file = [this](const QString& name, const QByteArray& bytes) {
        QFile out(m_home.filePath(name));
        if (!out.open(QIODevice::WriteOnly) || out.write(bytes) != bytes.size())
            qFatal("cannot write %s", qPrintable(out.fileName()));
        return QUrl::fromLocalFile(out.fileName());
    };
    const QUrl sample = QUrl::fromLocalFile(QStringLiteral(VANTIX_SAMPLE_PRINT));

    // Anything else is taken and refused with the reason, and nothing is sent.
    const std::pair<QList<QUrl>, QString> refusals[] = {
        {{file("part.stl", "solid part\n")},
         QStringLiteral("\"part.stl\" is not a G-code file: the program prints files ending in .gcode, .gco or .g.")},
        {{sample, sample}, QStringLiteral("The printer takes one file at a time; 2 were given.")},
        {{QUrl("https://example.org/part.gcode")}, QStringLiteral("\"https://example.org/part.gcode\" is not on "
                                                                  "this computer.")}};
    for (const auto& [urls, why] : refusals) {
        const int before = boxes.shown().size();
        QVERIFY2(drop(urls), qPrintable(why));
        QTRY_COMPARE(boxes.shown().size(), before + 1);
        QVERIFY2(boxes.shown().last().text.startsWith(why), qPrintable(boxes.shown().last().text));
        QCOMPARE(boxes.shown().last().icon, QMessageBox::Warning);
    }
    QVERIFY(saveScreenshot(messageBoxPicture(m_window.get(), boxes.shown().at(0)), "main-drop-refused"));
    const int refused = boxes.shown().size();

    // A picture named like a job: the owner is asked, and No sends nothing.
    QVERIFY(drop({file("photo.gcode", QByteArray("\x89PNG\r\n\x1a\n\0\0\0\rIHDR", 16))}));
    QTRY_COMPARE(boxes.shown().size(), refused + 1);
    QCOMPARE(boxes.shown().at(refused).text,
             QStringLiteral("\"photo.gcode\" does not look like a G-code file. It holds "
                            "binary data, not text.\nSend it to the printer anyway?"));
    QVERIFY(boxes.shown().at(refused).buttons.testFlag(QMessageBox::No));
    // Sending what may not be a print is the owner's explicit choice.
    QCOMPARE(boxes.shown().at(refused).defaultButton, QMessageBox::No);
    QVERIFY(saveScreenshot(messageBoxPicture(m_window.get(), boxes.shown().at(refused)), "main-drop-not-gcode"));
    QTRY_VERIFY(find<QPushButton>("printFileButton")->isEnabled());

    // G-code goes to the printer without a question, under any of the names slicers give it.
    QFile sampleFile(sample.toLocalFile());
    QVERIFY(sampleFile.open(QIODevice::ReadOnly));
    QVERIFY(drop({file("sample.gco", sampleFile.readAll())}));
    QTRY_VERIFY_WITH_TIMEOUT(m_printer->lastJob().complete, 15000);
    QCOMPARE(qint64(m_printer->lastJob().size), QFileInfo(sample.toLocalFile()).size());
    QVERIFY(m_printer->lastJob().checksumOk);
    QCOMPARE(boxes.shown().size(), refused + 1);
    // The picture the owner said No to never went out: the one upload the printer saw is the sample's.
    int headers = 0;
    for (const korvosim::Bytes& write : SimBus::instance().writes(1, 0x04))
        headers += std::string(write.begin(), write.end()).find("\"file_push\"") != std::string::npos;
    QCOMPARE(headers, 1);

    // While the printer is busy Print File is off, and a drop says so.
    QTRY_VERIFY(!find<QPushButton>("printFileButton")->isEnabled());
    QVERIFY(drop({sample}));
    QTRY_COMPARE(boxes.shown().size(), refused + 2);
    QCOMPARE(boxes.shown().last().text, OrraHandedFiles::notReady(sample.toLocalFile()));
    headers = 0;
    for (const korvosim::Bytes& write : SimBus::instance().writes(1, 0x04))
        headers += std::string(write.begin(), write.end()).find("\"file_push\"") != std::string::npos;
    QCOMPARE(headers, 1);
}

// The owner clicks Print File with one printer shown and, while the file dialog is up, another printer is
// chosen (from the tray menu, say): the file goes to the printer shown at the click.
void tst_MainWindow::printFileGoesToThePrinterShownAtTheClick() {
    makeWindow();
    QVERIFY(activateWithFirmware(m_printer, 1, 50));
    QVERIFY(activateWithFirmware(m_second, 2, 50));
    auto* menu = find<QMenu>("trayMenu");
    QTRY_VERIFY(menu->findChild<QAction*>(QStringLiteral("trayPrinter1")));
    menu->findChild<QAction*>(QStringLiteral("trayPrinter1"))->trigger();
    QTRY_COMPARE(find<QLabel>("panelNameLabel")->text(), QStringLiteral("M1 on port 1"));
    QTRY_VERIFY(find<QPushButton>("printFileButton")->isEnabled());
    whenShown<QFileDialog>([menu](QFileDialog* dialog) {
        menu->findChild<QAction*>(QStringLiteral("trayPrinter2"))->trigger();
        chooseFile(dialog, QStringLiteral(VANTIX_SAMPLE_PRINT));
    });
    click("printFileButton");
    QTRY_COMPARE(find<QLabel>("panelNameLabel")->text(), QStringLiteral("M1 on port 2"));
    QTRY_VERIFY_WITH_TIMEOUT(m_printer->lastJob().complete, 15000);
    QCOMPARE(qint64(m_printer->lastJob().size), QFileInfo(QStringLiteral(VANTIX_SAMPLE_PRINT)).size());
    // The one upload went to the first printer, complete; the second was never sent anything.
    QVERIFY(!m_second->lastJob().started);
}

// A large upload shows Cancel on its progress; the window goes on meanwhile, the printer drops the part it
// got, and the history says cancelled.
void tst_MainWindow::uploadCanBeCancelledFromItsProgress() {
    makeWindow();
    QVERIFY(plugPrinter(1));
    QTRY_COMPARE(status(), QStringLiteral("Idle"));
    QFile large(m_home.filePath("large.gcode"));
    QVERIFY(large.open(QIODevice::WriteOnly));
    QByteArray lines("G28\n");
    while (lines.size() < 8 * 1024 * 1024)
        lines += "G1 X10 F600\nG1 X0 F600\n";
    QVERIFY(large.write(lines) == lines.size());
    large.close();
    // At USB full speed it takes seconds.
    SimBus::instance().setTimingModel(true);
    bool cancelled = false;
    whenShown<QFileDialog>([&large](QFileDialog* dialog) { chooseFile(dialog, large.fileName()); });
    whenShown<QProgressDialog>([this, &cancelled](QProgressDialog* progress) {
        QCOMPARE(progress->objectName(), QStringLiteral("uploadProgress"));
        // The window is not held while the bytes go out: its status line follows the printer.
        QTRY_COMPARE(status(), QStringLiteral("Sending print job"));
        QTRY_VERIFY(progress->value() > 0);
        QVERIFY(saveScreenshot(progress, "main-upload-cancel"));
        auto* cancel = progress->findChild<QPushButton*>();
        QVERIFY(cancel && cancel->text() == QStringLiteral("Cancel"));
        QTest::mouseClick(cancel, Qt::LeftButton);
        cancelled = true;
    });
    click("printFileButton");
    QTRY_VERIFY(cancelled);
    QVERIFY(m_printer->lastJob().started && !m_printer->lastJob().complete);
    QTRY_VERIFY_WITH_TIMEOUT(find<QFrame>("printEndNotice")->isVisible(), 20000);
    QCOMPARE(find<QLabel>("printEndTitle")->text(), QStringLiteral("Print cancelled"));
    QCOMPARE(m_printer->state(), std::string("IDLE"));
    SimBus::instance().setTimingModel(false);
    click("printHistoryButton");
    QCOMPARE(historyCell(0, OrraPrintHistoryModel::ResultColumn), QStringLiteral("cancelled"));
    QCOMPARE(historyCell(0, OrraPrintHistoryModel::FileColumn), QStringLiteral("large.gcode"));
}

// Print Again goes to the printer of the row while it is attached, whichever printer is shown; with that
// printer gone it asks before using the shown one.
void tst_MainWindow::printAgainUsesThePrinterOfTheRow() {
    MessageBoxes boxes;
    QVERIFY(activateWithFirmware(m_printer, 1, 50));
    QVERIFY(activateWithFirmware(m_second, 2, 50));
    {
        OrraPrintRecord record;
        record.file = QStringLiteral(VANTIX_SAMPLE_PRINT);
        record.printer = QStringLiteral("M1");
        record.cpuId = OrraDeviceRegistry::instance()->device(2)->cpuId();
        record.started = QDateTime::currentDateTimeUtc().addSecs(-600);
        record.seconds = 300;
        record.result = OrraPrintRecord::Finished;
        QVERIFY(!record.cpuId.isEmpty());
        OrraPrintHistory(OrraPrintHistory::defaultPath()).add(record);
    }
    makeWindow();
    auto* menu = find<QMenu>("trayMenu");
    QTRY_VERIFY(menu->findChild<QAction*>(QStringLiteral("trayPrinter1")));
    menu->findChild<QAction*>(QStringLiteral("trayPrinter1"))->trigger();
    QTRY_COMPARE(find<QLabel>("panelNameLabel")->text(), QStringLiteral("M1 on port 1"));
    QTRY_VERIFY(find<QPushButton>("printFileButton")->isEnabled());
    click("printHistoryButton");
    QTRY_COMPARE(find<QTableView>("printHistoryTable")->model()->rowCount(), 1);
    find<QTableView>("printHistoryTable")->selectRow(0);
    QTRY_VERIFY(find<QPushButton>("printAgainButton")->isEnabled());
    click("printAgainButton");
    QTRY_VERIFY_WITH_TIMEOUT(m_second->lastJob().complete, 15000);
    QVERIFY(!m_printer->lastJob().started);
    QVERIFY(boxes.shown().isEmpty());

    // Its printer gone, the owner is asked; No sends nothing, Yes sends to the printer shown.
    SimBus::instance().unplug(2);
    QTRY_COMPARE(OrraDeviceRegistry::instance()->activePorts().size(), 1);
    QTRY_COMPARE(find<QLabel>("panelNameLabel")->text(), QStringLiteral("M1 on port 1"));
    find<QTableView>("printHistoryTable")->selectRow(0);
    QTRY_VERIFY(find<QPushButton>("printAgainButton")->isEnabled());
    boxes.queue(QMessageBox::No);
    click("printAgainButton");
    QCOMPARE(boxes.shown().size(), 1);
    QVERIFY2(boxes.texts().first().startsWith(QStringLiteral("The printer of this print is not attached.")),
             qPrintable(boxes.texts().first()));
    QCOMPARE(boxes.shown().first().defaultButton, QMessageBox::No);
    boxes.queue(QMessageBox::Yes);
    click("printAgainButton");
    QTRY_VERIFY_WITH_TIMEOUT(m_printer->lastJob().complete, 15000);
    // The No before sent nothing: the first printer saw one upload only.
    int headers = 0;
    for (const korvosim::Bytes& write : SimBus::instance().writes(1, 0x04))
        headers += std::string(write.begin(), write.end()).find("\"file_push\"") != std::string::npos;
    QCOMPARE(headers, 1);
}

QString tst_MainWindow::historyCell(int row, int column) {
    const QAbstractItemModel* model = find<QTableView>("printHistoryTable")->model();
    return model && row < model->rowCount() ? model->index(row, column).data().toString() : QString();
}

void tst_MainWindow::printSample() {
    whenShown<QFileDialog>([](QFileDialog* dialog) { chooseFile(dialog, QStringLiteral(VANTIX_SAMPLE_PRINT)); });
    click("printFileButton");
}

// A real slicer's file printed to its end: the printer list shows the part while it is made, the history's
// row has its picture, the filament and the planned time, and the Statistics page counts the print and its
// filament for the month.
void tst_MainWindow::slicerFiguresInHistoryAndStatistics() {
    const QString sample = QStringLiteral(VANTIX_TEST_DATA_DIR "/slicers/prusaslicer-png.gcode");
    OrraPrintRecord expected;
    expected.takeMetadata(*OrraJobMetadata::read(sample));
    QVERIFY(!expected.picture.isEmpty() && expected.filamentG);
    makeWindow();
    QVERIFY(plugPrinter(1));
    m_printer->setSpeed(100);
    m_printer->setAutoStart(true);
    QTRY_COMPARE(status(), QStringLiteral("Idle"));
    whenShown<QFileDialog>([sample](QFileDialog* dialog) { chooseFile(dialog, sample); });
    click("printFileButton");
    QTRY_VERIFY_WITH_TIMEOUT(status().startsWith("Printing"), 30000);
    // The printer list's entry shows the part being made, and no longer once it is done.
    auto* printers = find<QComboBox>("printerListCombo");
    QTRY_VERIFY(printers->count() == 1 && !printers->itemIcon(0).isNull());
    QTRY_VERIFY_WITH_TIMEOUT(find<QFrame>("printEndNotice")->isVisible(), 120000);
    QTRY_VERIFY(printers->itemIcon(0).isNull());

    click("printHistoryButton");
    auto* table = find<QTableView>("printHistoryTable");
    QCOMPARE(table->model()->rowCount(), 1);
    const QImage picture =
        table->model()->index(0, OrraPrintHistoryModel::FileColumn).data(Qt::DecorationRole).value<QImage>();
    QVERIFY(picture == expected.pictureImage());
    QCOMPARE(historyCell(0, OrraPrintHistoryModel::FilamentColumn), expected.filamentText());
    QCOMPARE(historyCell(0, OrraPrintHistoryModel::PlannedColumn), expected.plannedText());
    QVERIFY(!expected.plannedText().isEmpty());
    QVERIFY(saveScreenshot(m_window.get(), "history-with-picture"));

    auto* statistics = find<QPushButton>("statisticsButton");
    QVERIFY(!statistics->accessibleName().isEmpty());
    click("statisticsButton");
    QVERIFY(find<QWidget>("printStatisticsPage")->isVisible());
    const QString summary = find<QLabel>("statisticsSummary")->text();
    QVERIFY2(summary.startsWith("1 print, ") && summary.endsWith(", 100 % finished"), qPrintable(summary));
    const QString grams = OrraPrintStatistics::of({expected}).filamentText();
    QCOMPARE(find<QLabel>("statisticsFilament")->text(), QStringLiteral("%1 of filament in finished prints").arg(grams));
    auto* chart = find<FilamentChart>("filamentChart");
    QCOMPARE(chart->barTexts().size(), 1);
    QVERIFY2(chart->barTexts().first().endsWith(": " + grams), qPrintable(chart->barTexts().first()));
    QCOMPARE(chart->accessibleDescription(), chart->barTexts().first());
    auto* perPrinter = find<QTableWidget>("statisticsPrinterTable");
    QCOMPARE(perPrinter->rowCount(), 1);
    QCOMPARE(perPrinter->item(0, 0)->text(), QStringLiteral("M1"));
    QCOMPARE(perPrinter->item(0, 3)->text(), QStringLiteral("100 %"));
    QVERIFY(saveScreenshot(m_window.get(), "history-statistics"));

    click("statisticsBack");
    QVERIFY(table->isVisible());
}

// A print run to its end says so above the status line and, with the window minimised, in a tray notice;
// the history keeps it across a restart of the window; Print Again sends the same file once more.
void tst_MainWindow::printEndsInHistoryAndPrintsAgain() {
    makeWindow();
    QVERIFY(plugPrinter(1));
    m_printer->setSpeed(100);
    m_printer->setAutoStart(true);
    QTRY_COMPARE(status(), QStringLiteral("Idle"));
    auto* notice = find<QFrame>("printEndNotice");
    QVERIFY(notice && !notice->isVisible());
    printSample();
    QTRY_VERIFY_WITH_TIMEOUT(status().startsWith("Printing"), 30000);
    m_window->showMinimized();
    QTRY_VERIFY_WITH_TIMEOUT(notice->isVisibleTo(m_window.get()), 60000);
    QCOMPARE(find<QLabel>("printEndText")->text(), QStringLiteral("calibration-square.gcode has finished printing."));
    // The tray stands in once the session bus has said there is no notification server.
    QTRY_COMPARE(logged("Tray message: \"Print finished\" \"calibration-square.gcode has finished printing.\""), 1);
    m_window->showNormal();
    QTRY_VERIFY(!find<QSystemTrayIcon>("trayIcon")->isVisible());
    QVERIFY(saveScreenshot(m_window.get(), "main-print-finished"));

    // A new window reads the history the last one wrote.
    m_window.reset();
    makeWindow();
    QTRY_COMPARE(status(), QStringLiteral("Idle"));
    click("printHistoryButton");
    QCOMPARE(pageOf(m_window.get(), "mainStack"), QStringLiteral("printHistoryPage"));
    auto* table = find<QTableView>("printHistoryTable");
    QCOMPARE(table->model()->rowCount(), 1);
    QCOMPARE(historyCell(0, OrraPrintHistoryModel::FileColumn), QStringLiteral("calibration-square.gcode"));
    QCOMPARE(historyCell(0, OrraPrintHistoryModel::PrinterColumn), QStringLiteral("M1"));
    QCOMPARE(historyCell(0, OrraPrintHistoryModel::ResultColumn), QStringLiteral("finished"));
    QVERIFY(!historyCell(0, OrraPrintHistoryModel::StartColumn).isEmpty());
    QVERIFY(!historyCell(0, OrraPrintHistoryModel::DurationColumn).isEmpty());
    auto* again = find<QPushButton>("printAgainButton");
    QVERIFY(!again->isEnabled());
    table->selectRow(0);
    QVERIFY(again->isEnabled());
    QVERIFY(saveScreenshot(m_window.get(), "main-print-history"));

    const uint64_t received = m_printer->jobBytes().size();
    click("printAgainButton");
    QTRY_VERIFY_WITH_TIMEOUT(m_printer->jobBytes().size() > received, 10000);
    QTRY_VERIFY_WITH_TIMEOUT(status().startsWith("Printing"), 30000);
    QVERIFY(m_printer->lastJob().checksumOk);
    QVERIFY(!again->isEnabled()); // the printer is busy now
    click("printHistoryBack");
    QCOMPARE(pageOf(m_window.get(), "mainStack"), QStringLiteral("mainPage"));
}

// Unplugged mid-print: the window says what happened to which file, and the history keeps it.
void tst_MainWindow::unplugMidPrintIsInHistory() {
    makeWindow();
    QVERIFY(plugPrinter(1));
    m_printer->setSpeed(20);
    m_printer->setAutoStart(true);
    QTRY_COMPARE(status(), QStringLiteral("Idle"));
    printSample();
    QTRY_VERIFY_WITH_TIMEOUT(status().startsWith("Printing"), 30000);
    SimBus::instance().unplug(1);
    QTRY_COMPARE(status(), QStringLiteral("Disconnected"));
    QTRY_VERIFY(find<QFrame>("printEndNotice")->isVisible());
    QCOMPARE(find<QLabel>("printEndText")->text(),
             QStringLiteral("The connection to the printer was lost while it printed calibration-square.gcode. How "
                            "the print ends is told when the printer is back."));
    QCOMPARE(logged("Tray message:"), 0); // the window is in view
    QVERIFY(saveScreenshot(m_window.get(), "main-print-unplugged"));
    click("printHistoryButton");
    QCOMPARE(historyCell(0, OrraPrintHistoryModel::ResultColumn), QStringLiteral("connection lost"));
    QCOMPARE(historyCell(0, OrraPrintHistoryModel::FileColumn), QStringLiteral("calibration-square.gcode"));
    // The file is still there, but there is no printer to send it to.
    find<QTableView>("printHistoryTable")->selectRow(0);
    QVERIFY(!find<QPushButton>("printAgainButton")->isEnabled());
    QVERIFY(saveScreenshot(m_window.get(), "main-print-history-unplugged"));
}

// A printer that went from 99 % straight to idle would count as done; not when the owner had just cancelled
// the print from the panel. The printer's reports are played by the test.
void tst_MainWindow::panelCancelAtTheLastPercentIsCancelled() {
    makeWindow();
    QVERIFY(activate(m_printer, 1));
    QTRY_COMPARE(status(), QStringLiteral("Idle"));
    pushStatus(*m_printer, statusReport("PRNST_BUILDING", 99));
    QTRY_VERIFY(status().startsWith("Printing (99%"));
    MessageBoxes boxes(QMessageBox::Yes);
    QTRY_VERIFY(find<QPushButton>("panelCancelButton")->isEnabled());
    click("panelCancelButton");
    const auto aborted = [this] {
        const korvosim::Bytes received = m_printer->jobBytes();
        return std::string(received.begin(), received.end()).find("\"abort\"") != std::string::npos;
    };
    QTRY_VERIFY(aborted());
    pushStatus(*m_printer, statusReport("PRNST_IDLE"));
    QTRY_VERIFY(find<QFrame>("printEndNotice")->isVisible());
    QCOMPARE(find<QLabel>("printEndTitle")->text(), QStringLiteral("Print cancelled"));
    click("printHistoryButton");
    QCOMPARE(historyCell(0, OrraPrintHistoryModel::ResultColumn), QStringLiteral("cancelled"));
    QCOMPARE(historyCell(0, OrraPrintHistoryModel::PrinterColumn), QStringLiteral("VX1"));
}

// The owner's Cancel could not be written to the printer, which then ends its print by itself: that print
// finished, whatever the owner had asked.
void tst_MainWindow::panelCancelThatNeverWentOutIsNotCancelled() {
    makeWindow();
    QVERIFY(activate(m_printer, 1));
    QTRY_COMPARE(status(), QStringLiteral("Idle"));
    pushStatus(*m_printer, statusReport("PRNST_BUILDING", 99));
    QTRY_VERIFY(status().startsWith("Printing (99%"));
    MessageBoxes boxes(QMessageBox::Yes);
    QTRY_VERIFY(find<QPushButton>("panelCancelButton")->isEnabled());
    SimBus::instance().queueWriteResults(1, 0x04, {LIBUSB_ERROR_IO});
    click("panelCancelButton");
    // The panel has heard back: the request did not go out.
    QTRY_COMPARE(find<QLabel>("panelNoteLabel")->text(),
                 QStringLiteral("The printer did not take the request. Check its cable and try again."));
    pushStatus(*m_printer, statusReport("PRNST_IDLE"));
    QTRY_VERIFY(find<QFrame>("printEndNotice")->isVisible());
    QCOMPARE(find<QLabel>("printEndTitle")->text(), QStringLiteral("Print finished"));
}

void tst_MainWindow::accountFlows() {
    makeWindow();
    QVERIFY(plugPrinter(1));
    QTRY_COMPARE(status(), QStringLiteral("Idle"));
    seedUser();
    MessageBoxes boxes(QMessageBox::Yes);

    click("accountButton");
    QCOMPARE(pageOf(m_window.get(), "accountStack"), QStringLiteral("signInPage"));
    QVERIFY(saveScreenshot(m_window.get(), "main-account-signed-out"));
    click("signInSignInButton");
    QCOMPARE(find<QLabel>("signInErrorLabel")->text(), QStringLiteral("Please enter e-mail and password"));

    // The hint stays while a field is empty and goes once both are typed; Enter in the password signs in.
    QTest::keyClicks(find<QLineEdit>("signInEmailEdit"), "ada@example.org");
    QCOMPARE(find<QLabel>("signInErrorLabel")->text(), QStringLiteral("Please enter e-mail and password"));
    QTest::keyClicks(find<QLineEdit>("signInPasswordEdit"), "wrong");
    QVERIFY(find<QLabel>("signInErrorLabel")->text().isEmpty());
    QTest::keyClick(find<QLineEdit>("signInPasswordEdit"), Qt::Key_Return);
    QTRY_COMPARE(find<QLabel>("signInErrorLabel")->text(), QStringLiteral("Incorrect username or password"));
    // A store answer is not a hint: editing a field leaves it.
    QTest::keyClick(find<QLineEdit>("signInPasswordEdit"), Qt::Key_Backspace);
    QCOMPARE(find<QLabel>("signInErrorLabel")->text(), QStringLiteral("Incorrect username or password"));

    // Registration of a second account signs it in straight away.
    click("signInRegisterButton");
    QCOMPARE(pageOf(m_window.get(), "accountStack"), QStringLiteral("registerPage"));
    find<QLineEdit>("registerAliasEdit")->setText("Bob");
    find<QLineEdit>("registerEmailEdit")->setText("ada@example.org");
    find<QLineEdit>("registerPasswordEdit")->setText("pw");
    find<QLineEdit>("registerConfirmPasswordEdit")->setText("pw");
    click("registerRegisterButton");
    QTRY_COMPARE(find<QLabel>("registerErrorLabel")->text(),
                 QStringLiteral("Your username or e-mail address are already registered."));
    find<QLineEdit>("registerEmailEdit")->setText("bob@example.org");
    click("registerRegisterButton");
    QTRY_COMPARE(pageOf(m_window.get(), "accountStack"), QStringLiteral("loggedInPage"));
    QCOMPARE(find<QLabel>("loggedInTitle")->text(), QStringLiteral("You are currently signed in as <b>Bob</b>"));
    QTRY_VERIFY(find<QPushButton>("linkUnlinkButton")->isEnabled());
    QCOMPARE(find<QPushButton>("linkUnlinkButton")->text(), QStringLiteral("Link Printer"));
    QCOMPARE(OrraSettings().webUser(), QStringLiteral("bob@example.org"));
    QVERIFY(!OrraSettings().webAccessToken().isEmpty());
    QVERIFY(saveScreenshot(m_window.get(), "main-account-signed-in"));

    whenShown<RegisterPrinterDialog>([](RegisterPrinterDialog* dialog) {
        dialog->findChild<QLineEdit*>()->setText("Workshop");
        dialog->accept();
    });
    click("linkUnlinkButton");
    QTRY_COMPARE(find<QPushButton>("linkUnlinkButton")->text(), QStringLiteral("Unlink Printer"));
    // Linked, the printer panel calls the printer by the name it has at the store.
    QCOMPARE(find<QLabel>("panelNameLabel")->text(), QStringLiteral("Workshop"));

    click("linkUnlinkButton"); // the question is answered Yes
    QTRY_COMPARE(find<QPushButton>("linkUnlinkButton")->text(), QStringLiteral("Link Printer"));
    QTRY_VERIFY(find<QLabel>("panelNameLabel")->text() != QStringLiteral("Workshop"));
    QVERIFY(boxes.texts().contains("Do you want to unlink the attached printer from your account?"));

    // A stored session opens the signed-in page from the main page.
    click("accountBack");
    QCOMPARE(pageOf(m_window.get(), "mainStack"), QStringLiteral("mainPage"));
    click("accountButton");
    QTRY_COMPARE(pageOf(m_window.get(), "mainStack"), QStringLiteral("accountPage"));
    QCOMPARE(pageOf(m_window.get(), "accountStack"), QStringLiteral("loggedInPage"));
    click("signOutButton");

    // Store unreachable: the one error box with its text.
    m_store.scriptNext("/api/auth/access_token", {{"action", "drop"}, {"count", 5}});
    find<QLineEdit>("signInEmailEdit")->setText("bob@example.org");
    find<QLineEdit>("signInPasswordEdit")->setText("pw");
    const int before = boxes.shown().size();
    click("signInSignInButton");
    QTRY_VERIFY(boxes.shown().size() > before);
    QCOMPARE(boxes.shown().last().title, QStringLiteral("Error"));
    QCOMPARE(boxes.shown().last().text,
             QStringLiteral("Cannot reach the Halcyra store. Please check your internet connection."));

    QCOMPARE(pageOf(m_window.get(), "accountStack"), QStringLiteral("signInPage"));
    QVERIFY(OrraSettings().webUser().isEmpty());
}

void tst_MainWindow::firmwareCheck() {
    makeWindow();
    QVERIFY(plugPrinter(1));
    QTRY_COMPARE(status(), QStringLiteral("Idle"));
    MessageBoxes boxes(QMessageBox::No);
    click("settingsButton");
    click("maintenanceButton");
    // The store offers the program version this one is.
    m_store.post("/control/releases", {{"desktop", QJsonObject{{"version", "1.5.0"}}}});
    const QString programCurrent =
        QStringLiteral("Vantix Printer Tool is up to date: version 1.5.0 is installed, and the store offers nothing "
                       "newer.");

    // The store offers what the printer runs: the user asked, so the user is told, about the program too.
    click("updateButton");
    QTRY_COMPARE(boxes.shown().size(), 1);
    QCOMPARE(boxes.shown().at(0).text,
             QStringLiteral("Your Vantix is already running the latest firmware.\n\n") + programCurrent);
    QVERIFY(
        saveScreenshot(messageBoxPicture(m_window.get(), boxes.shown().at(0)), "main-update-check-program-current"));

    m_store.post("/control/releases", {{"firmware", QJsonObject{{"version", "1.5.0"}}}});
    click("updateButton");
    QTRY_COMPARE(boxes.shown().size(), 2);
    QCOMPARE(boxes.shown().at(1).text,
             programCurrent + QStringLiteral("\n\nFirmware version 1.5.0 is available.\nDo you want to update now?"));

    // A failed check never claims the printer is up to date.
    m_store.scriptNext("/api/fw/orra/version", {{"action", "respond"}, {"status", 500}, {"body", "down"}});
    click("updateButton");
    QTRY_COMPARE(boxes.shown().size(), 3);
    QCOMPARE(boxes.shown().at(2).title, QStringLiteral("Error"));
    QVERIFY2(!boxes.shown().at(2).text.contains("latest"), qPrintable(boxes.shown().at(2).text));

    // A newer program beside a newer firmware: both versions in the report, and the one question is the
    // firmware's.
    m_store.post("/control/releases", {{"desktop", QJsonObject{{"version", "1.6.0"}}}});
    click("updateButton");
    QTRY_COMPARE(boxes.shown().size(), 4);
    QCOMPARE(boxes.shown().at(3).text,
             QStringLiteral("Vantix Printer Tool version 1.6.0 is available; version 1.5.0 is installed.\n\nFirmware "
                            "version 1.5.0 is available.\nDo you want to update now?"));
    QVERIFY(saveScreenshot(messageBoxPicture(m_window.get(), boxes.shown().at(3)), "main-update-check-program-newer"));

    // With the firmware current, the report asks about the program. The next box is the next check's own:
    // no second question came between.
    m_store.post("/control/releases", {{"firmware", QJsonObject{{"version", "1.4.0"}}}});
    const QString programQuestion =
        QStringLiteral("Your Vantix is already running the latest firmware.\n\nVantix Printer Tool version 1.6.0 is "
                       "available; version 1.5.0 is installed.\nDo you want to update?");
    for (int check = 5; check <= 6; ++check) {
        click("updateButton");
        QTRY_COMPARE(boxes.shown().size(), check);
        QCOMPARE(boxes.shown().last().text, programQuestion);
        QVERIFY(boxes.shown().last().buttons.testFlag(QMessageBox::Yes));
    }
    QVERIFY(!m_window->findChild<QProgressDialog*>("applicationDownloadProgress"));
}

void tst_MainWindow::firmwareAnswerWaitsForDialog() {
    makeWindow();
    QVERIFY(plugPrinter(1));
    QTRY_COMPARE(status(), QStringLiteral("Idle"));
    m_store.post("/control/releases", {{"firmware", QJsonObject{{"version", "1.5.0"}}}});
    MessageBoxes boxes(QMessageBox::No);
    click("settingsButton");
    click("wifiSettingsButton");
    auto* table = find<QTableView>("wifiTable");
    QTRY_VERIFY(table->model()->rowCount() > 0);
    table->selectRow(0);

    bool answered = false;
    bool boxWhileOpen = false;
    whenShown<WiFiDialog>([this, &boxes, &answered, &boxWhileOpen](WiFiDialog* dialog) {
        QSignalSpy answer(m_client.get(), &OrraWebClient::firmwareUpdateInfo);
        m_client->queryFirmwareUpdates(QStringLiteral("1.4.0"), OrraDeviceRegistry::instance()->device(1)->cpuId());
        // The answer has reached the window (its slot ran before the spy's) while the dialog is up.
        answered = answer.wait(10000);
        boxWhileOpen = !boxes.shown().isEmpty();
        dialog->reject();
    });
    click("wifiConnectButton");
    QVERIFY(answered);
    QVERIFY(!boxWhileOpen);
    QTRY_COMPARE(boxes.shown().size(), 1);
    QVERIFY(boxes.shown().at(0).text.startsWith("Firmware version 1.5.0 is available."));
}

// The owner accepts a network key while a firmware offer is held and then takes the offer: the join goes to
// the printer before the firmware dialog can send it into update mode.
void tst_MainWindow::joinConfirmedBeforeHeldOfferRuns() {
    makeWindow();
    QVERIFY(plugPrinter(1));
    QTRY_COMPARE(status(), QStringLiteral("Idle"));
    m_printer->setKnownNetworks({{"HomeNet", "right-key"}});
    m_store.post("/control/releases", {{"firmware", QJsonObject{{"version", "1.5.0"}}}});
    MessageBoxes boxes(QMessageBox::Yes);
    click("settingsButton");
    click("wifiSettingsButton");
    auto* table = find<QTableView>("wifiTable");
    QTRY_VERIFY(table->model()->rowCount() > 0);
    const QModelIndexList homeNet = table->model()->match(table->model()->index(0, 1), Qt::DisplayRole, "HomeNet");
    QVERIFY(!homeNet.isEmpty());
    table->selectRow(homeNet.first().row());

    const auto envelopeWith = [this](const char* command) {
        const std::vector<std::string> envelopes = m_printer->envelopes();
        for (size_t i = 0; i < envelopes.size(); ++i) {
            if (envelopes[i].find(command) != std::string::npos)
                return int(i);
        }
        return -1;
    };
    bool offerHeld = false;
    whenShown<WiFiDialog>([this, &boxes, &offerHeld](WiFiDialog* dialog) {
        QSignalSpy answered(m_client.get(), &OrraWebClient::firmwareUpdateInfo);
        m_client->queryFirmwareUpdates(QStringLiteral("1.4.0"), OrraDeviceRegistry::instance()->device(1)->cpuId());
        offerHeld = answered.wait(15000) && boxes.shown().isEmpty();
        dialog->setKey("right-key");
        dialog->accept();
    });
    bool joinedBeforeUpdate = false;
    whenShown<FirmwareUpdateDialog>([&envelopeWith, &joinedBeforeUpdate](FirmwareUpdateDialog* dialog) {
        joinedBeforeUpdate = QTest::qWaitFor([&] { return envelopeWith("wifi_client_connect") >= 0; }, 10000);
        dialog->reject();
    });
    click("wifiConnectButton");
    QVERIFY(offerHeld);
    QTRY_VERIFY(!boxes.shown().isEmpty());
    QVERIFY(boxes.shown().first().text.startsWith("Firmware version 1.5.0 is available."));
    QTRY_VERIFY_WITH_TIMEOUT(joinedBeforeUpdate, 20000);
    const int dfu = envelopeWith("Enter_dfu_mode");
    QVERIFY2(dfu < 0 || envelopeWith("wifi_client_connect") < dfu, "the printer went into update mode first");
}

void tst_MainWindow::applicationUpdate() {
    makeWindow();
    const QString record = m_home.filePath("installer-argv.txt");
    const QJsonObject offer =
        m_store.post("/control/releases", {{"desktop", QJsonObject{{"version", "1.6.0"}}}}).toObject();
    const QString installer = QUrl(offer.value("desktop").toObject().value("update_file").toString()).path();
    m_store.scriptNext(installer, {{"action", "respond"},
                                   {"status", 200},
                                   {"body", QStringLiteral("#!/bin/sh\nprintf '%s\\n' \"$@\" > '%1'\n").arg(record)}});
    MessageBoxes boxes(QMessageBox::Yes);
    m_window->setSslInitialized();
    QTRY_VERIFY(boxes.texts().contains("Application version 1.6.0 is available.\nDo you want to update?"));
    QTRY_VERIFY_WITH_TIMEOUT(QFileInfo::exists(record), 15000);
    const auto recorded = [&record] {
        QFile file(record);
        return file.open(QIODevice::ReadOnly) ? QString::fromUtf8(file.readAll()) : QString();
    };
    const QString folder = QDir::cleanPath(QCoreApplication::applicationDirPath() + "/..");
    QTRY_COMPARE(recorded(), QStringLiteral("--update-in=%1\n").arg(folder));
    QVERIFY(logged("Download completed") == 1);
}

// A copy a system package installed: Check for Updates and the start-up check name the newer program and
// where it comes from, ask nothing about it and download nothing.
void tst_MainWindow::applicationUpdateFromPackage() {
    QTemporaryDir info;
    QFile list(info.filePath("vantixtool.list"));
    QVERIFY(list.open(QIODevice::WriteOnly));
    list.write("/.\n/usr\n/usr/bin\n" + QCoreApplication::applicationFilePath().toUtf8() + "\n");
    list.close();
    qputenv("VANTIX_DPKG_INFO_DIR", info.path().toUtf8());
    const auto unset = qScopeGuard([] { qunsetenv("VANTIX_DPKG_INFO_DIR"); });
    const QJsonObject offer =
        m_store.post("/control/releases", {{"desktop", QJsonObject{{"version", "1.6.0"}}}}).toObject();
    const QString installer = QUrl(offer.value("desktop").toObject().value("update_file").toString()).path();
    makeWindow();
    QVERIFY(plugPrinter(1));
    QTRY_COMPARE(status(), QStringLiteral("Idle"));
    // Yes to any question: one about the program would start its download.
    MessageBoxes boxes(QMessageBox::Yes);
    const QString systemUpdates = QStringLiteral("This copy was installed by your system's package manager, so the "
                                                 "new version comes through your system's software updates.");
    click("settingsButton");
    click("maintenanceButton");
    click("updateButton");
    QTRY_COMPARE(boxes.shown().size(), 1);
    QCOMPARE(boxes.shown().at(0).text, QStringLiteral("Your Vantix is already running the latest firmware.\n\nVantix "
                                                      "Printer Tool version 1.6.0 is available; version 1.5.0 is "
                                                      "installed. ") +
                                           systemUpdates);
    QCOMPARE(boxes.shown().at(0).buttons, QMessageBox::StandardButtons(QMessageBox::Ok));

    m_window->setSslInitialized();
    QTRY_COMPARE(boxes.shown().size(), 2);
    QCOMPARE(boxes.shown().at(1).text,
             QStringLiteral("Vantix Printer Tool version 1.6.0 is available.\n") + systemUpdates);
    QCOMPARE(boxes.shown().at(1).buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
    QVERIFY(saveScreenshot(messageBoxPicture(m_window.get(), boxes.shown().at(1)), "update-offer-package"));
    QVERIFY(!m_window->findChild<QProgressDialog*>("applicationDownloadProgress"));
    QVERIFY(m_store.requests(installer).isEmpty());

    // The next start is told nothing of the same version; a later one is told once more.
    QSignalSpy answered(m_client.get(), &OrraWebClient::applicationUpdateInfo);
    m_window->setSslInitialized();
    QVERIFY(answered.wait());
    QCOMPARE(boxes.shown().size(), 2);
    m_store.post("/control/releases", {{"desktop", QJsonObject{{"version", "1.7.0"}}}});
    m_window->setSslInitialized();
    QTRY_COMPARE(boxes.shown().size(), 3);
    QCOMPARE(boxes.shown().at(2).text,
             QStringLiteral("Vantix Printer Tool version 1.7.0 is available.\n") + systemUpdates);
}

// Closing the window while a file goes to the printer asks first, naming the printer and the file, No by
// default; No keeps the window and the upload goes on.
void tst_MainWindow::quitDuringUpload() {
    makeWindow();
    QVERIFY(plugPrinter(1));
    QTRY_COMPARE(status(), QStringLiteral("Idle"));
    QFile large(m_home.filePath("large.gcode"));
    QVERIFY(large.open(QIODevice::WriteOnly));
    QByteArray lines("G28\n");
    while (lines.size() < 8 * 1024 * 1024)
        lines += "G1 X10 F600\nG1 X0 F600\n";
    QVERIFY(large.write(lines) == lines.size());
    large.close();
    // At USB full speed it takes seconds.
    SimBus::instance().setTimingModel(true);
    MessageBoxes boxes(QMessageBox::No);
    bool asked = false;
    whenShown<QFileDialog>([&large](QFileDialog* dialog) { chooseFile(dialog, large.fileName()); });
    whenShown<QProgressDialog>([this, &boxes, &asked](QProgressDialog* progress) {
        QTRY_VERIFY(progress->value() > 0);
        const int before = progress->value();
        QVERIFY(!m_window->close());
        QCOMPARE(boxes.shown().size(), 1);
        const OrraMessageBox::Shown shown = boxes.shown().at(0);
        const QRegularExpressionMatch named =
            QRegularExpression("^Quitting now breaks off sending \"large\\.gcode\" to (.+)\\.\nDo you want to quit "
                               "anyway\\?$")
                .match(shown.text);
        QVERIFY2(named.hasMatch(), qPrintable(shown.text));
        QCOMPARE(named.captured(1), find<QLabel>("panelNameLabel")->text());
        QCOMPARE(shown.buttons, QMessageBox::Yes | QMessageBox::No);
        QCOMPARE(shown.defaultButton, QMessageBox::No);
        QVERIFY(saveScreenshot(messageBoxPicture(m_window.get(), shown), "quit-during-upload"));
        // The window stays and the bytes keep going out.
        QVERIFY(m_window->isVisible());
        QTRY_VERIFY(progress->value() > before);
        asked = true;
        QTest::mouseClick(progress->findChild<QPushButton*>(), Qt::LeftButton);
    });
    click("printFileButton");
    QTRY_VERIFY_WITH_TIMEOUT(asked, 20000);
    QTRY_VERIFY_WITH_TIMEOUT(find<QFrame>("printEndNotice")->isVisible(), 20000);
    SimBus::instance().setTimingModel(false);
}

// Closing while a printer prints, on a desktop without a notification area: the question says so, and keeping
// on minimises the window rather than hiding it beyond reach.
void tst_MainWindow::closeWhilePrintingWithoutTray() {
    makeWindow();
    QVERIFY(plugPrinter(1));
    QTRY_COMPARE(status(), QStringLiteral("Idle"));
    m_printer->setSpeed(5);
    m_printer->setAutoStart(true);
    printSample();
    QTRY_VERIFY_WITH_TIMEOUT(status().startsWith("Printing"), 30000);
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    MessageBoxes boxes(QMessageBox::Yes);
    QVERIFY(!m_window->close());
    QCOMPARE(boxes.shown().size(), 1);
    QCOMPARE(boxes.shown().at(0).text,
             QStringLiteral("%1 is printing.\nThis desktop has no notification area, so the Vantix printer utility "
                            "cannot run hidden in the background. Do you want to keep it running minimised, so that "
                            "you are told when the print ends?")
                 .arg(find<QLabel>("panelNameLabel")->text()));
    QVERIFY(saveScreenshot(messageBoxPicture(m_window.get(), boxes.shown().at(0)), "close-while-printing-no-tray"));
    QVERIFY(m_window->isVisible());
    QTRY_VERIFY(m_window->isMinimized());

    // The tray's Quit is the way out from there; it weighs the print as closing does.
    auto* quit = find<QMenu>("trayMenu")->findChild<QAction*>(QStringLiteral("trayQuitAction"));
    QVERIFY(quit);
    quit->trigger();
    QTRY_COMPARE(boxes.shown().size(), 2);
    QCOMPARE(boxes.shown().at(1).text, boxes.shown().at(0).text);
    QTRY_VERIFY(m_window->isMinimized());
}

void tst_MainWindow::printerWifiJoinRetries() {
    makeWindow();
    QVERIFY(plugPrinter(1));
    QTRY_COMPARE(status(), QStringLiteral("Idle"));
    m_printer->setKnownNetworks({{"HomeNet", "right-key"}});
    MessageBoxes boxes;
    click("settingsButton");
    click("wifiSettingsButton");
    auto* table = find<QTableView>("wifiTable");
    QTRY_VERIFY(table->model()->rowCount() > 0);
    const QModelIndexList homeNet = table->model()->match(table->model()->index(0, 1), Qt::DisplayRole, "HomeNet");
    QVERIFY(!homeNet.isEmpty());
    table->selectRow(homeNet.first().row());

    QString offeredSsid;
    whenShown<WiFiDialog>([&offeredSsid](WiFiDialog* dialog) {
        offeredSsid = dialog->ssid();
        dialog->setKey("wrong-key");
        dialog->accept();
    });
    click("wifiConnectButton");
    QCOMPARE(offeredSsid, QStringLiteral("HomeNet"));
    // The printer refuses the key, and the warning blames the password.
    QTRY_COMPARE_WITH_TIMEOUT(boxes.shown().size(), 1, 20000);
    QCOMPARE(boxes.shown().at(0).text, QStringLiteral("The Vantix could not connect to the WiFi network.\nPlease "
                                                      "check that the password is correct."));

    whenShown<WiFiDialog>([](WiFiDialog* dialog) {
        dialog->setKey("right-key");
        dialog->accept();
    });
    emit table->doubleClicked(table->model()->index(homeNet.first().row(), 1));
    // Once joined, the page names the network and where the printer can be reached.
    QTRY_VERIFY_WITH_TIMEOUT(QRegularExpression(R"(^Vantix WiFi status: connected to "HomeNet", IP 192\.168\.1\.\d+$)")
                                 .match(find<QLabel>("wifiStatusLabel")->text())
                                 .hasMatch(),
                             20000);
    QCOMPARE(boxes.shown().size(), 1);
    QVERIFY(saveScreenshot(m_window.get(), "main-wifi-connected"));
}

// The hidden network is named in the table though its SSID stays empty for the printer, and a network
// with no 2.4 GHz access point stays listed but cannot be joined, with the reason on the Join button.
void tst_MainWindow::wifiRowsTheOwnerCannotJoin() {
    makeWindow();
    QVERIFY(plugPrinter(1));
    QTRY_COMPARE(status(), QStringLiteral("Idle"));
    click("settingsButton");
    click("wifiSettingsButton");
    auto* table = find<QTableView>("wifiTable");
    auto* join = find<QPushButton>("wifiConnectButton");
    QTRY_VERIFY(table->model()->rowCount() > 0);
    const auto rowOf = [table](const QString& ssid) {
        for (int row = 0; row < table->model()->rowCount(); ++row) {
            if (table->model()->index(row, 1).data().toString() == ssid)
                return row;
        }
        return -1;
    };
    const int hidden = rowOf(QString());
    const int office = rowOf("Office5G");
    const int home = rowOf("HomeNet");
    QVERIFY(hidden >= 0 && office >= 0 && home >= 0);

    const QModelIndex hiddenName = table->model()->index(hidden, 1);
    auto* delegate = qobject_cast<QStyledItemDelegate*>(table->itemDelegate(hiddenName));
    QVERIFY(delegate);
    QCOMPARE(delegate->displayText(hiddenName.data(), QLocale()), QStringLiteral("Hidden network"));
    // The cell is measured from the text the delegate prepares for painting: the label, not an empty name.
    const QStyleOptionViewItem option;
    QVERIFY(delegate->sizeHint(option, hiddenName).width() >
            delegate->sizeHint(option, table->model()->index(home, 1)).width());
    QCOMPARE(delegate->displayText(table->model()->index(home, 1).data(), QLocale()), QStringLiteral("HomeNet"));

    int dialogs = 0;
    whenShown<WiFiDialog>([&dialogs](WiFiDialog* dialog) {
        ++dialogs;
        dialog->reject();
    });
    table->selectRow(office);
    QVERIFY(!join->isEnabled());
    QVERIFY(join->toolTip().contains("2.4GHz"));
    QVERIFY(
        table->model()->index(office, 3).data(Qt::ToolTipRole).toString().contains("5GHz network are not supported"));
    QVERIFY(saveScreenshot(m_window.get(), "main-wifi-5ghz-refused"));
    emit table->doubleClicked(table->model()->index(office, 1));
    QCoreApplication::processEvents();
    QCOMPARE(dialogs, 0);

    table->selectRow(home);
    QVERIFY(join->isEnabled());
    QVERIFY(join->toolTip().isEmpty());
    click("wifiConnectButton");
    QTRY_COMPARE(dialogs, 1);
}

// The spinner beside the Wi-Fi status keeps the size the form gives it, so the row does not jump while the
// printer is asked.
void tst_MainWindow::wifiSpinnerKeepsItsPlace() {
    makeWindow();
    QVERIFY(plugPrinter(1));
    QTRY_COMPARE(status(), QStringLiteral("Idle"));
    auto* spinner = find<QWidget>("wifiSpinner");
    auto* label = find<QLabel>("wifiStatusLabel");
    const auto laidOut = [] { QCoreApplication::sendPostedEvents(nullptr, QEvent::LayoutRequest); };
    click("settingsButton");
    click("wifiSettingsButton");
    QTRY_VERIFY_WITH_TIMEOUT(!spinner->isVisible(), 20000);
    laidOut();
    const QRect idleLabel = label->geometry();

    m_printer->setReplyDelay(std::chrono::milliseconds(1500)); // long enough to look at the spinning row
    click("wifiRefreshButton");
    QVERIFY(spinner->isVisible());
    laidOut();
    QCOMPARE(spinner->size(), QSize(24, 24));
    QCOMPARE(label->geometry(), idleLabel);
    QVERIFY(saveScreenshot(m_window.get(), "main-wifi-querying"));
    QTRY_VERIFY_WITH_TIMEOUT(!spinner->isVisible(), 20000);
    m_printer->setReplyDelay(std::chrono::milliseconds(0));
}

// The printer is unplugged while the window waits for it to join: the spinner stops and the owner is told.
void tst_MainWindow::printerLeavingDuringJoinIsReported() {
    makeWindow();
    QVERIFY(plugPrinter(1));
    QTRY_COMPARE(status(), QStringLiteral("Idle"));
    MessageBoxes boxes;
    click("settingsButton");
    click("wifiSettingsButton");
    auto* table = find<QTableView>("wifiTable");
    QTRY_VERIFY(table->model()->rowCount() > 0);
    table->selectRow(0);
    whenShown<WiFiDialog>([](WiFiDialog* dialog) {
        dialog->setKey("wrong-key");
        dialog->accept();
    });
    click("wifiConnectButton");
    auto* spinner = find<QWidget>("wifiSpinner");
    QVERIFY(spinner->isVisible());
    SimBus::instance().unplug(1);
    QTRY_VERIFY_WITH_TIMEOUT(!boxes.shown().isEmpty(), 20000);
    QCOMPARE(boxes.shown().size(), 1);
    QCOMPARE(boxes.shown().first().text, QStringLiteral("The Vantix was disconnected before it could join the WiFi "
                                                        "network.\nPlease check that it is attached to the computer "
                                                        "and try again."));
    QVERIFY(!spinner->isVisible());
    // Re-queries still due find nothing more to say.
    QTest::qWait(2 * WiFiJoinRetry::RequeryMs);
    QCOMPARE(boxes.shown().size(), 1);
    QVERIFY(!spinner->isVisible());
    QVERIFY(saveScreenshot(m_window.get(), "main-wifi-join-lost"));
    QVERIFY(saveScreenshot(messageBoxPicture(m_window.get(), boxes.shown().first()), "main-wifi-join-lost-message"));
}

// Every button caption the window shows, from the form or from the catalogue, follows one convention.
// The style sheet's three button colours, each on the page that shows it: the settings menu's are black, Join
// is red, Refresh white.
void tst_MainWindow::disabledButtonsLookOff() {
    makeWindow();
    click("settingsButton");
    click("wifiSettingsButton");
    // Without a printer the Wi-Fi page's buttons are off.
    QVERIFY(!find<QPushButton>("wifiConnectButton")->isEnabled());
    QVERIFY(saveScreenshot(m_window.get(), "main-wifi-buttons-off"));
    const auto looksOff = [this](const char* name) {
        auto* button = find<QPushButton>(name);
        QVERIFY2(button->isVisible(), name);
        const QString problem = disabledLookProblem(button);
        QVERIFY2(problem.isEmpty(), qPrintable(problem));
    };
    looksOff("wifiConnectButton");
    looksOff("wifiRefreshButton");
    click("settingsBack");
    looksOff("maintenanceButton");
}

void tst_MainWindow::buttonCaptionsInTitleCase() {
    makeWindow();
    const QList<QPushButton*> buttons = m_window->findChildren<QPushButton*>();
    QVERIFY(buttons.size() > 10);
    for (QPushButton* button : buttons) {
        const QString problem = titleCaseProblem(button->text());
        QVERIFY2(problem.isEmpty(), qPrintable(button->objectName() + ": " + button->text() + ": " + problem));
    }
    QCOMPARE(find<QPushButton>("bridgeButton")->text(), QStringLiteral("USB Mode"));
    click("accountButton");
    QVERIFY(saveScreenshot(m_window.get(), "main-captions-sign-in"));
    click("accountBack");
    click("settingsButton");
    QVERIFY(saveScreenshot(m_window.get(), "main-captions-settings"));
    click("advancedModeButton");
    QVERIFY(saveScreenshot(m_window.get(), "main-captions-advanced"));
}

void tst_MainWindow::bridgeWithTrayMessages() {
    makeWindow();
    QVERIFY(plugPrinter(1));
    QTRY_COMPARE(status(), QStringLiteral("Idle"));
    MessageBoxes boxes(QMessageBox::No); // the store also offers a newer program
    m_window->setSslInitialized();
    click("settingsButton");
    click("bridgeButton");
    find<QCheckBox>("bridgeCheck")->setChecked(true);
    QVERIFY(OrraSettings().usbBridge());
    QVERIFY(!QApplication::quitOnLastWindowClosed());
    QTRY_VERIFY_WITH_TIMEOUT(find<QLabel>("usbModeLabel")->isVisible(), 15000);
    QCOMPARE(find<QLabel>("usbModeLabel")->text(), QStringLiteral("You are connected via USB"));
    QTRY_COMPARE(logged("The Vantix is now connected to the Halcyra store"), 1);
    QVERIFY(saveScreenshot(m_window.get(), "main-usb-mode"));

    // The store drops the connection: a message, then the window connects again by itself.
    const QString cpuId = OrraDeviceRegistry::instance()->device(1)->cpuId();
    m_store.post("/control/bridge/close", {{"printer", cpuId}});
    QTRY_COMPARE_WITH_TIMEOUT(logged("The Vantix connection to the Halcyra store was interrupted."), 1, 15000);
    QTRY_COMPARE_WITH_TIMEOUT(logged("The Vantix is now connected to the Halcyra store"), 2, 20000);

    find<QCheckBox>("bridgeCheck")->setChecked(false);
    QTRY_VERIFY(!find<QLabel>("usbModeLabel")->isVisible());
    QVERIFY(QApplication::quitOnLastWindowClosed());
    QTRY_VERIFY(m_printer->networkTasksEnabled());
}

void tst_MainWindow::runAtBoot() {
    makeWindow();
    OrraAutostartEntry entry(QStringLiteral("ZudoDod"));
    QVERIFY(!find<QCheckBox>("runAtBootCheck")->isChecked());
    click("settingsButton");
    click("bridgeButton");
    click("runAtBootCheck");
    QVERIFY(entry.exists());
    QFile file(entry.filePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QString content = QString::fromUtf8(file.readAll());
    QVERIFY(content.contains(" --silent"));
    QVERIFY2(content.contains("\nName=Vantix Printer Tool\n") && content.contains("\nIcon=vantixtool\n"),
             qPrintable(content));
    click("runAtBootCheck");
    QVERIFY(!entry.exists());
}

void tst_MainWindow::unopenableLinkShowsAddress() {
    makeWindow();
    const QString page = QStringLiteral("https://store.example.org/vantix");
    auto activate = [&](const char* label) {
        QVERIFY(QMetaObject::invokeMethod(find<QLabel>(label), "linkActivated", Q_ARG(QString, page)));
    };
    MessageBoxes boxes;
    {
        // A browser takes the page: nothing to say.
        QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "openedUrl");
        activate("shopLabel");
        QDesktopServices::unsetUrlHandler(QStringLiteral("https"));
        QCOMPARE(m_opened, QList<QUrl>{QUrl(page)});
        QVERIFY(boxes.shown().isEmpty());
    }
    // The offscreen platform has no browser to hand pages to: the owner is told and gets the address.
    activate("aboutLabel");
    QCOMPARE(boxes.shown().size(), 1);
    const OrraMessageBox::Shown shown = boxes.shown().at(0);
    QVERIFY2(shown.text.contains(page), qPrintable(shown.text));
    QVERIFY(shown.selectable);
    QCOMPARE(shown.title, m_window->windowTitle());
    QCOMPARE(shown.icon, QMessageBox::Warning);
    auto* box = new QMessageBox(shown.icon, shown.title, shown.text, shown.buttons, m_window.get());
    box->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    box->setAttribute(Qt::WA_DeleteOnClose);
    box->show();
    QVERIFY(QTest::qWaitForWindowExposed(box));
    QVERIFY(saveScreenshot(box, "main-link-not-opened"));
    box->close();
}

void tst_MainWindow::closingQuestion() {
    makeWindow();
    {
        // Without bridging the window just closes.
        MessageBoxes boxes;
        QVERIFY(m_window->close());
        QVERIFY(boxes.shown().isEmpty());
    }
    OrraSettings().setUsbBridge(true);
    makeWindow();
    MessageBoxes boxes;
    boxes.queue(QMessageBox::Yes);
    // Offscreen there is no notification area: keeping on in the background minimises the window instead
    // of hiding it where nothing could bring it back.
    QVERIFY(!QSystemTrayIcon::isSystemTrayAvailable());
    QVERIFY(!m_window->close());
    QCOMPARE(boxes.shown().size(), 1);
    QCOMPARE(boxes.shown().at(0).title, m_window->windowTitle());
    QVERIFY(m_window->isVisible());
    QTRY_VERIFY(m_window->isMinimized());
    m_window->showNormal();
    // Ctrl+Q asks the same question; No quits.
    boxes.queue(QMessageBox::No);
    m_window->activateWindow();
    QTRY_VERIFY(m_window->isActiveWindow());
    QTest::keyClick(m_window.get(), Qt::Key_Q, Qt::ControlModifier);
    QCOMPARE(boxes.shown().size(), 2);
    QCOMPARE(boxes.shown().at(1).text, boxes.shown().at(0).text);
    QVERIFY(!m_window->isVisible());
    // Quitting was confirmed: no second question.
    m_window->show();
    QVERIFY(m_window->close());
    QCOMPARE(boxes.shown().size(), 2);
}

QTEST_MAIN(tst_MainWindow)
#include "tst_MainWindow.moc"

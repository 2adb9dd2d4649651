// The main window's printer Wi-Fi pages, offscreen and driven by object name: a stand-in printer on the
// simulated bus and the stand-in NetworkManager for the host's networks.
#include "DialogTestSupport.h"
#include "PrinterTestSupport.h"
#include "StandInNetworkManager.h"

#include "cloud/OrraDeployment.h"
#include "cloud/OrraWebClient.h"
#include "printers/OrraDeviceRegistry.h"
#include "shell/OrraResources.h"
#include "shell/OrraSettings.h"
#include "ui/MainWindow.h"
#include "ui/WiFiDialog.h"
#include "wifi/WiFiModel.h"
#include "wifi/WiFiNetworkDelegate.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QTableView>
#include <QTimer>
#include <QTranslator>
#include <QtTest>

#include <functional>
#include <memory>

using namespace printertest;
using dialogtest::MessageBoxes;
using dialogtest::saveScreenshot;

namespace {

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

const QString kWrongKey =
    QStringLiteral("The Vantix could not connect to the WiFi network.\nPlease check that the password is correct.");

} // namespace

class tst_MainWindowWiFi : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void macAddressHasTwoDigitsPerByte();
    void unjoinableRowsSayWhy();
    void joinFailureSaysWhy_data();
    void joinFailureSaysWhy();
    void failedJoinGoesBackToThePreviousNetwork();

private:
    template <typename T> T* find(const char* name) { return m_window->findChild<T*>(QLatin1String(name)); }
    void click(const char* name) { QTest::mouseClick(find<QAbstractButton>(name), Qt::LeftButton); }
    void makeWindowWithPrinter();
    void openWiFiPage();
    int rowOf(const QString& ssid);
    // Joins the network of the row with the key through the Wi-Fi dialog.
    void joinRow(const QString& ssid, const QString& key);
    QString wifiStatus() { return find<QLabel>("wifiStatusLabel")->text(); }
    int envelopesWith(const char* command);

    QTemporaryDir m_home;
    StandInNetworkManager m_networkManager;
    QNetworkAccessManager* m_manager = nullptr;
    std::unique_ptr<QTranslator> m_catalogue;
    std::unique_ptr<OrraWebClient> m_client;
    std::unique_ptr<MainWindow> m_window;
    std::shared_ptr<StandInPrinter> m_printer;
};

void tst_MainWindowWiFi::initTestCase() {
    qputenv("XDG_CONFIG_HOME", m_home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", m_home.filePath("data").toUtf8());
    QVERIFY2(m_networkManager.start(), qPrintable(m_networkManager.errorText()));
    // No store is needed here: its address points at a closed port on loopback.
    qputenv("VANTIX_STORE_URL", "https://127.0.0.1:9/");
    QCoreApplication::setApplicationName(QStringLiteral("Vantix printer tool"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.5.0"));
    m_catalogue = OrraResources::install();
    m_manager = new QNetworkAccessManager(this);
    OrraSettings().clear();
}

void tst_MainWindowWiFi::cleanup() {
    m_window.reset();
    m_client.reset();
    SimBus::instance().reset();
    m_printer.reset();
    QTRY_VERIFY(OrraDeviceRegistry::instance()->activePorts().isEmpty());
}

void tst_MainWindowWiFi::cleanupTestCase() {
    OrraDeviceRegistry::destroyInstance();
}

void tst_MainWindowWiFi::makeWindowWithPrinter() {
    const OrraDeployment development(OrraDeployment::Development);
    m_client = std::make_unique<OrraWebClient>(development.webServiceUrl(), development.clientId(),
                                               development.clientSecret(), development.identifierKey(), m_manager);
    m_window = std::make_unique<MainWindow>(m_client.get(), development);
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    QVERIFY(activateWithFirmware(m_printer, 1, 50));
    QTRY_COMPARE(find<QLabel>("statusLabel")->text(), QStringLiteral("Idle"));
}

void tst_MainWindowWiFi::openWiFiPage() {
    click("settingsButton");
    click("wifiSettingsButton");
    QTRY_VERIFY(find<QTableView>("wifiTable")->model()->rowCount() > 0);
}

int tst_MainWindowWiFi::rowOf(const QString& ssid) {
    const QAbstractItemModel* model = find<QTableView>("wifiTable")->model();
    for (int row = 0; row < model->rowCount(); ++row) {
        if (model->index(row, 1).data().toString() == ssid)
            return row;
    }
    return -1;
}

void tst_MainWindowWiFi::joinRow(const QString& ssid, const QString& key) {
    auto* table = find<QTableView>("wifiTable");
    const int row = rowOf(ssid);
    QVERIFY2(row >= 0, qPrintable(ssid));
    table->selectRow(row);
    whenShown<WiFiDialog>([key](WiFiDialog* dialog) {
        dialog->setKey(key);
        dialog->accept();
    });
    click("wifiConnectButton");
}

int tst_MainWindowWiFi::envelopesWith(const char* command) {
    int count = 0;
    for (const std::string& envelope : m_printer->envelopes())
        count += envelope.find(command) != std::string::npos;
    return count;
}

// The stand-in on port 1 has the address 02:56:58:31:00:01: its zero bytes keep both digits.
void tst_MainWindowWiFi::macAddressHasTwoDigitsPerByte() {
    makeWindowWithPrinter();
    click("settingsButton");
    click("maintenanceButton");
    QTRY_COMPARE(find<QLabel>("macValue")->text(), QStringLiteral("02:56:58:31:00:01"));
    QVERIFY(saveScreenshot(m_window.get(), "maintenance-mac-address"));
}

// The host's networks the printer cannot join stay listed with their tool tips, but each is greyed, says why
// beside its name and leaves Join off; a double click asks for no key.
void tst_MainWindowWiFi::unjoinableRowsSayWhy() {
    makeWindowWithPrinter();
    openWiFiPage();
    auto* table = find<QTableView>("wifiTable");
    auto* join = find<QPushButton>("wifiConnectButton");
    int dialogs = 0;
    whenShown<WiFiDialog>([&dialogs](WiFiDialog* dialog) {
        ++dialogs;
        dialog->reject();
    });
    struct Case {
        QString ssid;
        QString note;
        QString tip; // on the signal icon, as before
    };
    const QList<Case> cases = {
        {"Office5G", "cannot join: 5 GHz only", "<b>5GHz network are not supported</b>"},
        {"SaeOnly", "cannot join: WPA3 only", QString()},
        {"CorpNet", "cannot join: 802.1X sign-in", "<b>Enterprise network are not supported yet</b>"},
        {QStringLiteral("Caf\u00e9"), "cannot join: name not plain ASCII", QString()},
    };
    const int home = rowOf("HomeNet");
    QVERIFY(home >= 0);
    const QStyleOptionViewItem plain;
    auto* delegate = qobject_cast<WiFiNetworkDelegate*>(table->itemDelegateForColumn(WiFiModel::NameColumn));
    QVERIFY(delegate);
    for (const Case& c : cases) {
        const int row = rowOf(c.ssid);
        QVERIFY2(row >= 0, qPrintable(c.ssid));
        const QModelIndex name = table->model()->index(row, WiFiModel::NameColumn);
        // The reason is drawn in the cell, not kept for a tool tip: the cell is as wide as name and reason.
        QCOMPARE(WiFiNetworkDelegate::shownText(name), QStringLiteral("%1 (%2)").arg(c.ssid, c.note));
        QVERIFY2(delegate->sizeHint(plain, name).width() >=
                     table->fontMetrics().horizontalAdvance(WiFiNetworkDelegate::shownText(name)),
                 qPrintable(c.ssid));
        for (int column = 0; column < table->model()->columnCount(); ++column) {
            const QVariant foreground = table->model()->index(row, column).data(Qt::ForegroundRole);
            QVERIFY2(foreground.isValid(), qPrintable(c.ssid));
            QCOMPARE(foreground.value<QBrush>().color(), table->palette().color(QPalette::Disabled, QPalette::Text));
        }
        const QString tip = table->model()->index(row, WiFiModel::SignalColumn).data(Qt::ToolTipRole).toString();
        QCOMPARE(tip.isEmpty(), c.tip.isEmpty());
        QVERIFY(tip.startsWith(c.tip));

        table->selectRow(row);
        QVERIFY2(!join->isEnabled(), qPrintable(c.ssid));
        QVERIFY(join->toolTip().startsWith("The Vantix cannot join this network: "));
        emit table->doubleClicked(name);
    }
    QVERIFY(saveScreenshot(m_window.get(), "wifi-rows-unjoinable"));

    const QModelIndex homeName = table->model()->index(home, WiFiModel::NameColumn);
    QCOMPARE(WiFiNetworkDelegate::shownText(homeName), QStringLiteral("HomeNet"));
    QVERIFY(!homeName.data(Qt::ForegroundRole).isValid());
    table->selectRow(home);
    QVERIFY(join->isEnabled());
    click("wifiConnectButton");
    // The one dialog is HomeNet's: none of the double clicks above opened one.
    QTRY_COMPARE(dialogs, 1);
}

// The printer says why a join failed; the owner reads that cause, and the password is blamed only when the
// printer refused the key.
void tst_MainWindowWiFi::joinFailureSaysWhy_data() {
    QTest::addColumn<QString>("ssid");
    QTest::addColumn<int>("encryption"); // as the printer sees the network; -1: out of its range
    QTest::addColumn<QString>("text");
    QTest::newRow("wrong key") << "LegacyWpa" << 2 << kWrongKey;
    QTest::newRow("open network out of the printer's range")
        << "Cafe" << -1
        << "The Vantix could not find the WiFi network \"Cafe\".\nPlease check that the network is in range of the "
           "printer and works on 2.4GHz.";
    QTest::newRow("security the printer cannot use")
        << "LegacyWpa" << 6
        << "The Vantix cannot use the security of the WiFi network \"LegacyWpa\": it joins open networks and "
           "networks with a WEP, WPA or WPA2 key only.";
}

void tst_MainWindowWiFi::joinFailureSaysWhy() {
    QFETCH(QString, ssid);
    QFETCH(int, encryption);
    QFETCH(QString, text);
    makeWindowWithPrinter();
    std::vector<StandInPrinter::Network> inRange{{"HomeNet", "right-key", 2, 80}};
    if (encryption >= 0)
        inRange.push_back({ssid.toStdString(), "right-key", encryption, 60});
    m_printer->setKnownNetworks(inRange);
    MessageBoxes boxes;
    openWiFiPage();
    joinRow(ssid, "wrong-key");
    QTRY_COMPARE_WITH_TIMEOUT(boxes.shown().size(), 1, 20000);
    QCOMPARE(boxes.shown().first().text, text);
    QCOMPARE(boxes.shown().first().icon, QMessageBox::Warning);
    QTRY_VERIFY(!find<QWidget>("wifiSpinner")->isVisible());
    QCOMPARE(wifiStatus(), QStringLiteral("Vantix WiFi status: disconnected"));
}

// On HomeNet, the owner joins another network: he is asked first (No by default), No sends nothing, and after a
// failed join the printer is back on HomeNet, which it still knows, and the owner is told both.
void tst_MainWindowWiFi::failedJoinGoesBackToThePreviousNetwork() {
    makeWindowWithPrinter();
    m_printer->setKnownNetworks({{"HomeNet", "right-key", 2, 80}, {"LegacyWpa", "legacy-key", 2, 60}});
    MessageBoxes boxes;
    openWiFiPage();
    joinRow("HomeNet", "right-key");
    QTRY_VERIFY_WITH_TIMEOUT(wifiStatus().startsWith("Vantix WiFi status: connected to \"HomeNet\""), 20000);
    QVERIFY(boxes.shown().isEmpty()); // on no network before: nothing to leave, nothing asked

    const QString question = QStringLiteral(
        "The Vantix is on the WiFi network \"HomeNet\" and leaves it to join \"LegacyWpa\".\nIf it cannot join "
        "\"LegacyWpa\", it goes back to \"HomeNet\" where it still knows the network.\n\nJoin \"LegacyWpa\"?");
    const int joinsBefore = envelopesWith("wifi_client_connect");
    boxes.queue(QMessageBox::No);
    joinRow("LegacyWpa", "legacy-key");
    QTRY_COMPARE(boxes.shown().size(), 1);
    QCOMPARE(boxes.shown().first().text, question);
    QCOMPARE(boxes.shown().first().defaultButton, QMessageBox::No);
    // Nothing went to the printer: a later status answer proves the moment has passed.
    const int statusQueries = envelopesWith("wifi_client_get_status");
    click("wifiRefreshButton");
    QTRY_VERIFY(envelopesWith("wifi_client_get_status") > statusQueries);
    QTRY_VERIFY(!find<QWidget>("wifiSpinner")->isVisible());
    QCOMPARE(envelopesWith("wifi_client_connect"), joinsBefore);
    QVERIFY(wifiStatus().startsWith("Vantix WiFi status: connected to \"HomeNet\""));

    boxes.queue(QMessageBox::Yes);
    joinRow("LegacyWpa", "wrong-key");
    QTRY_COMPARE_WITH_TIMEOUT(boxes.shown().size(), 3, 20000);
    QCOMPARE(boxes.shown().at(1).text, question);
    QCOMPARE(boxes.shown().at(2).text, kWrongKey + "\n\nThe Vantix is back on \"HomeNet\".");
    QTRY_VERIFY_WITH_TIMEOUT(wifiStatus().startsWith("Vantix WiFi status: connected to \"HomeNet\""), 20000);
    QTRY_VERIFY(!find<QWidget>("wifiSpinner")->isVisible());
    QVERIFY(m_printer->wifiConnected());
    QVERIFY(saveScreenshot(m_window.get(), "wifi-join-failed-restored"));
    QVERIFY(
        saveScreenshot(messageBoxPicture(m_window.get(), boxes.shown().at(2)), "wifi-join-failed-restored-message"));
    QVERIFY(saveScreenshot(messageBoxPicture(m_window.get(), boxes.shown().at(1)), "wifi-join-leave-question"));
}

QTEST_MAIN(tst_MainWindowWiFi)
#include "tst_MainWindowWiFi.moc"

// The main window keeps the PC awake while its printer prints, shows the panel's mark while it does, and
// lets the owner turn that off in Settings: the real window offscreen, a stand-in printer on the simulated
// bus, python3-dbusmock's logind as the system bus's.
#include "LogindStandIn.h"

#include "printers/PrinterTestSupport.h"

#include "Screenshot.h"
#include "cloud/OrraDeployment.h"
#include "cloud/OrraWebClient.h"
#include "shell/OrraResources.h"
#include "shell/OrraSettings.h"
#include "ui/MainWindow.h"

#include <QCheckBox>
#include <QLabel>
#include <QNetworkAccessManager>
#include <QTemporaryDir>
#include <QTest>
#include <QTranslator>

#include <memory>

using namespace printertest;

namespace {
// How soon the lock and its mark must follow the printer, both ways.
constexpr int kPromptMs = 1000;
} // namespace

class tst_MainWindowAwake : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();

    void markAndLockFollowThePrintAndTheSetting();

private:
    template <typename T> T* find(const char* name) { return m_window->findChild<T*>(QLatin1String(name)); }

    QTemporaryDir m_home;
    LogindStandIn m_logind;
    QNetworkAccessManager* m_manager = nullptr;
    std::unique_ptr<QTranslator> m_catalogue;
    std::unique_ptr<OrraWebClient> m_client;
    std::unique_ptr<MainWindow> m_window;
};

void tst_MainWindowAwake::initTestCase() {
    qputenv("XDG_CONFIG_HOME", m_home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", m_home.filePath("data").toUtf8());
    // Before anything in the process opens the system bus: Qt keeps its first connection.
    QVERIFY2(m_logind.start(), qPrintable(m_logind.errorText()));
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", m_logind.address().toUtf8());
    QCoreApplication::setApplicationName(QStringLiteral("Vantix printer tool"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.5.0"));
    m_catalogue = OrraResources::install();
    m_manager = new QNetworkAccessManager(this);
    OrraSettings().clear();
    const OrraDeployment development(OrraDeployment::Development);
    m_client = std::make_unique<OrraWebClient>(development.webServiceUrl(), development.clientId(),
                                               development.clientSecret(), development.identifierKey(), m_manager);
}

void tst_MainWindowAwake::cleanupTestCase() {
    m_window.reset();
    m_client.reset();
    SimBus::instance().reset();
    OrraDeviceRegistry::destroyInstance();
}

void tst_MainWindowAwake::markAndLockFollowThePrintAndTheSetting() {
    m_window = std::make_unique<MainWindow>(m_client.get(), OrraDeployment(OrraDeployment::Development));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    auto* mark = find<QLabel>("panelAwakeLabel");
    auto* setting = find<QCheckBox>("keepAwakeCheck");
    QVERIFY(mark && setting);
    QVERIFY(setting->isChecked()); // on until the owner says otherwise

    std::shared_ptr<StandInPrinter> printer;
    QVERIFY(activate(printer, 1));
    QTRY_VERIFY(find<QLabel>("panelNameLabel")->text().endsWith(QStringLiteral("on port 1")));
    QVERIFY(mark->isHidden());
    QCOMPARE(m_logind.inhibitors().size(), 0);

    pushStatus(*printer, statusReport(QStringLiteral("PRNST_BUILDING"), 30));
    QTRY_VERIFY_WITH_TIMEOUT(!mark->isHidden(), kPromptMs);
    QCOMPARE(m_logind.count(QStringLiteral("on port 1 is printing")), 1);
    QVERIFY2(mark->toolTip().contains(QStringLiteral("on port 1 is printing")), qPrintable(mark->toolTip()));
    QVERIFY(!saveScreenshot(m_window.get(), QStringLiteral("main-window-keeping-this-pc-awake")).isEmpty());

    // The owner turns it off in Settings while the printer builds, and on again.
    setting->click();
    QTRY_VERIFY_WITH_TIMEOUT(mark->isHidden(), kPromptMs);
    QTRY_COMPARE_WITH_TIMEOUT(m_logind.inhibitors().size(), 0, kPromptMs);
    QCOMPARE(OrraSettings().keepAwakeWhilePrinting(), false);
    setting->click();
    QTRY_VERIFY_WITH_TIMEOUT(!mark->isHidden(), kPromptMs);
    QCOMPARE(OrraSettings().keepAwakeWhilePrinting(), true);

    // The printer goes mid-print: lock and mark with it.
    SimBus::instance().unplug(1);
    QTRY_COMPARE_WITH_TIMEOUT(m_logind.inhibitors().size(), 0, kPromptMs);
    QTRY_VERIFY_WITH_TIMEOUT(mark->isHidden(), kPromptMs);
}

QTEST_MAIN(tst_MainWindowAwake)
#include "tst_MainWindowAwake.moc"

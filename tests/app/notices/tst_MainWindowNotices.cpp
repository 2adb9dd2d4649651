// The main window's desktop notices against python3-dbusmock's notification server on a private session bus,
// with stand-in printers: which events reach the desktop, and what Show, Print Again and Resume do.
#include "NotificationServerMock.h"
#include "PrinterTestSupport.h"
#include "StandInNetworkManager.h"
#include "StoreStandIn.h"

#include "cloud/OrraDeployment.h"
#include "cloud/OrraWebClient.h"
#include "printers/OrraDeviceRegistry.h"
#include "printers/OrraPrintHistory.h"
#include "queue/OrraDatabase.h"
#include "shell/OrraResources.h"
#include "shell/OrraSettings.h"
#include "ui/MainWindow.h"

#include <QAction>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QMimeData>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QtTest>

#include <memory>

using namespace printertest;

namespace {

constexpr int kWaitMs = 30000;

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

// A report of a printer whose firmware the test plays.
QByteArray reportOf(const QString& cpuId, const QString& state, int progress = 0, const QString& file = QString(),
                    const QString& plate = QStringLiteral("PRESENT")) {
    QJsonObject job{{"progress", progress}};
    if (!file.isEmpty())
        job.insert("file", file);
    const QJsonObject report{
        {"metadata", QJsonObject{{"version", 1}, {"type", "status"}}},
        {"printer", QJsonObject{{"model_name", "M2"},
                                {"cpu_id", cpuId},
                                {"firmware", QJsonObject{{"name", "vantix-fw"}, {"version", "1.2.0"}}},
                                {"accept_version", 2}}},
        {"status", QJsonObject{{"state", state}, {"build_plate", plate}, {"extruder_temperature", 24.5}}},
        {"job", job},
        {"error", 0},
    };
    return QJsonDocument(report).toJson(QJsonDocument::Compact);
}

} // namespace

class tst_MainWindowNotices : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void noticesActOnTheirPrinter();
    void windowSettingAndServerDecideWhereNoticesGo();
    void missingBuildPlateIsToldOncePerWait();

private:
    template <typename T> T* find(const char* name) { return m_window->findChild<T*>(QLatin1String(name)); }
    void makeWindow();
    bool show(uint8_t port);
    bool drop(const QString& path);
    // The played printer runs a print of the named file to its end.
    void playPrint(const QString& file);
    // The notices whose summary starts with the text, as the server got them.
    QList<NotificationServerMock::Notice> noticesTitled(const QString& start);

    QTemporaryDir m_home;
    NotificationServerMock m_server;
    StandInNetworkManager m_networkManager;
    StoreStandIn m_store;
    QNetworkAccessManager* m_manager = nullptr;
    std::unique_ptr<QTranslator> m_catalogue;
    std::unique_ptr<OrraWebClient> m_client;
    std::unique_ptr<MainWindow> m_window;
    std::shared_ptr<StandInPrinter> m_printers[3];
};

void tst_MainWindowNotices::initTestCase() {
    qputenv("XDG_CONFIG_HOME", m_home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", m_home.filePath("data").toUtf8());
    // Before anything in the process reaches for the session bus: Qt keeps its first connection.
    QVERIFY2(m_server.startBus(), qPrintable(m_server.errorText()));
    qputenv("DBUS_SESSION_BUS_ADDRESS", m_server.address().toUtf8());
    QVERIFY2(m_networkManager.start(), qPrintable(m_networkManager.errorText()));
    QVERIFY2(m_store.start(), qPrintable(m_store.errorText()));
    m_store.trustInThisProcess();
    qputenv("VANTIX_STORE_URL", m_store.webUrl().toString().toUtf8());
    qputenv("VANTIX_SUPPORT_URL", m_store.supportUrl().toString().toUtf8());
    QCoreApplication::setApplicationName(QStringLiteral("Vantix printer tool"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.5.0"));
    m_catalogue = OrraResources::install();
    m_manager = new QNetworkAccessManager(this);
    g_previousHandler = qInstallMessageHandler(keepLog);
}

void tst_MainWindowNotices::init() {
    m_store.reset();
    OrraSettings().clear();
    QFile::remove(OrraPrintHistory::defaultPath());
    QFile::remove(OrraDatabase::defaultPath());
    const OrraDeployment development(OrraDeployment::Development);
    m_client = std::make_unique<OrraWebClient>(development.webServiceUrl(), development.clientId(),
                                               development.clientSecret(), development.identifierKey(), m_manager);
    QVERIFY2(m_server.startServer({"body", "actions"}), qPrintable(m_server.errorText()));
}

void tst_MainWindowNotices::cleanup() {
    m_window.reset();
    m_client.reset();
    SimBus::instance().reset();
    for (auto& printer : m_printers)
        printer.reset();
    QTRY_VERIFY(OrraDeviceRegistry::instance()->activePorts().isEmpty());
    m_server.stopServer();
}

void tst_MainWindowNotices::cleanupTestCase() {
    qInstallMessageHandler(g_previousHandler);
    OrraDeviceRegistry::destroyInstance();
}

void tst_MainWindowNotices::makeWindow() {
    m_window = std::make_unique<MainWindow>(m_client.get(), OrraDeployment(OrraDeployment::Development));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

bool tst_MainWindowNotices::show(uint8_t port) {
    auto* menu = find<QMenu>("trayMenu");
    const QString name = QStringLiteral("trayPrinter%1").arg(port);
    if (!QTest::qWaitFor([&] { return menu->findChild<QAction*>(name) != nullptr; }, 5000))
        return false;
    menu->findChild<QAction*>(name)->trigger();
    return find<QLabel>("panelNameLabel")->text().endsWith(QStringLiteral("on port %1").arg(port));
}

bool tst_MainWindowNotices::drop(const QString& path) {
    QMimeData mime;
    mime.setUrls({QUrl::fromLocalFile(path)});
    const QPoint at = m_window->rect().center();
    QDragEnterEvent enter(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_window.get(), &enter);
    if (!enter.isAccepted())
        return false;
    QDropEvent dropped(at, Qt::CopyAction, &mime, Qt::LeftButton, Qt::NoModifier);
    QApplication::sendEvent(m_window.get(), &dropped);
    return dropped.isAccepted();
}

void tst_MainWindowNotices::playPrint(const QString& file) {
    pushStatus(*m_printers[2], reportOf("00B7B7", "PRNST_BUILDING", 50, file));
    pushStatus(*m_printers[2], reportOf("00B7B7", "PRNST_BUILDING", 100, file));
    pushStatus(*m_printers[2], reportOf("00B7B7", "PRNST_IDLE"));
}

QList<NotificationServerMock::Notice> tst_MainWindowNotices::noticesTitled(const QString& start) {
    QList<NotificationServerMock::Notice> titled;
    for (const NotificationServerMock::Notice& notice : m_server.notices())
        if (notice.summary.startsWith(start))
            titled.append(notice);
    return titled;
}

// A print sent from the window ends while the window is minimised: the desktop says so with Show and Print
// Again, and Print Again sends the file once more. Another printer's end comes as a notice of its own, whose
// Show brings the window up on that printer; running out of filament replaces the first printer's notice with
// an urgent one offering Resume.
void tst_MainWindowNotices::noticesActOnTheirPrinter() {
    makeWindow();
    QVERIFY(activateWithFirmware(m_printers[1], 1, 100));
    QVERIFY(activate(m_printers[2], 2));
    QVERIFY(show(1));
    StandInPrinter& first = *m_printers[1];
    first.setAutoStart(true);
    QVERIFY(drop(QStringLiteral(VANTIX_SAMPLE_PRINT)));
    QTRY_VERIFY_WITH_TIMEOUT(first.state() == "BUILDING", kWaitMs);
    m_window->showMinimized();

    QTRY_COMPARE_WITH_TIMEOUT(noticesTitled("Print finished").size(), 1, kWaitMs);
    const QList<NotificationServerMock::Notice> all = m_server.notices();
    QCOMPARE(all.size(), 1);
    const NotificationServerMock::Notice finished = all.at(0);
    QVERIFY2(finished.summary.endsWith("on port 1"), qPrintable(finished.summary));
    QCOMPARE(finished.body, QStringLiteral("calibration-square.gcode has finished printing."));
    QCOMPARE(finished.actions, QStringList({"show", "Show", "print-again", "Print Again"}));
    QCOMPARE(finished.hints.value("urgency").toInt(), 1);
    QCOMPARE(finished.hints.value("category").toString(), QStringLiteral("transfer.complete"));
    QCOMPARE(finished.hints.value("desktop-entry").toString(), QStringLiteral("vantixtool"));
    QCOMPARE(logged("Tray message: \"Print finished"), 0);

    // Print Again: the same file reaches the same printer, which prints it.
    const size_t received = first.jobBytes().size();
    QVERIFY(m_server.invokeAction(NotificationServerMock::idOf(all, 0), "print-again"));
    QTRY_VERIFY_WITH_TIMEOUT(first.jobBytes().size() > received, kWaitMs);
    QTRY_VERIFY_WITH_TIMEOUT(first.state() == "BUILDING", kWaitMs);
    QVERIFY(first.lastJob().checksumOk);

    // The other printer's print ends out of view: a notice of its own, with nothing to print again (it was not
    // sent from here), whose Show brings the window up on that printer.
    m_window->showMinimized();
    playPrint(QStringLiteral("bracket.gcode"));
    QList<NotificationServerMock::Notice> other;
    QTRY_VERIFY_WITH_TIMEOUT(!(other = noticesTitled("Print finished \u2013 M2")).isEmpty(), kWaitMs);
    QCOMPARE(other.at(0).replacesId, 0u);
    QCOMPARE(other.at(0).actions, QStringList({"show", "Show"}));
    const QList<NotificationServerMock::Notice> now = m_server.notices();
    QVERIFY(find<QLabel>("panelNameLabel")->text().endsWith("on port 1"));
    QVERIFY(m_server.invokeAction(NotificationServerMock::idOf(now, now.indexOf(other.at(0))), "show"));
    QTRY_VERIFY_WITH_TIMEOUT(!m_window->isMinimized() && m_window->isVisible(), kWaitMs);
    QTRY_VERIFY(find<QLabel>("panelNameLabel")->text().endsWith("on port 2"));

    // The first printer, not shown, runs out of filament out of view: its notice is replaced by an urgent one
    // that asks the owner to act.
    m_window->showMinimized();
    first.runOutOfFilament();
    QTRY_COMPARE_WITH_TIMEOUT(noticesTitled("Out of filament").size(), 1, kWaitMs);
    const NotificationServerMock::Notice ranOut = noticesTitled("Out of filament").at(0);
    QCOMPARE(ranOut.replacesId, NotificationServerMock::idOf(all, 0));
    QCOMPARE(ranOut.hints.value("urgency").toInt(), 2);
    QCOMPARE(ranOut.hints.value("category").toString(), QStringLiteral("device.error"));
    QCOMPARE(ranOut.actions, QStringList({"show", "Show", "resume", "Resume"}));
}

// Where a print's end goes: with notices off, and with the window in front, only to the window's line; with
// no server, to the tray. Each silent case is followed by one that does reach the server, which it receives
// as its only notice.
void tst_MainWindowNotices::windowSettingAndServerDecideWhereNoticesGo() {
    makeWindow();
    QVERIFY(activate(m_printers[2], 2));
    auto* line = find<QLabel>("printEndText");

    find<QCheckBox>("noticesCheck")->setChecked(false);
    QVERIFY(!OrraSettings().desktopNotices());
    m_window->showMinimized();
    playPrint(QStringLiteral("first.gcode"));
    QTRY_COMPARE_WITH_TIMEOUT(line->text(), QStringLiteral("first.gcode has finished printing."), kWaitMs);
    find<QCheckBox>("noticesCheck")->setChecked(true);
    playPrint(QStringLiteral("second.gcode"));
    QList<NotificationServerMock::Notice> got;
    QTRY_COMPARE_WITH_TIMEOUT((got = m_server.notices()).size(), 1, kWaitMs);
    QCOMPARE(got.at(0).body, QStringLiteral("second.gcode has finished printing."));

    // In front, the window's own line says it.
    m_window->showNormal();
    m_window->activateWindow();
    QVERIFY(QTest::qWaitForWindowActive(m_window.get()));
    playPrint(QStringLiteral("third.gcode"));
    QTRY_COMPARE_WITH_TIMEOUT(line->text(), QStringLiteral("third.gcode has finished printing."), kWaitMs);
    m_window->showMinimized();
    playPrint(QStringLiteral("fourth.gcode"));
    QTRY_COMPARE_WITH_TIMEOUT((got = m_server.notices()).size(), 2, kWaitMs);
    QCOMPARE(got.at(1).body, QStringLiteral("fourth.gcode has finished printing."));
    QCOMPARE(got.at(1).replacesId, NotificationServerMock::idOf(got, 0));
    QCOMPARE(logged("Tray message:"), 0);

    // No server: the tray, as before there were desktop notices.
    QVERIFY(m_server.stopServer());
    playPrint(QStringLiteral("fifth.gcode"));
    QTRY_COMPARE_WITH_TIMEOUT(logged("Tray message: \"Print finished\" \"fifth.gcode has finished printing.\""), 1,
                              kWaitMs);
    QVERIFY(find<QSystemTrayIcon>("trayIcon")->isVisible());
}

// A queued job on a printer without its plate: told once while it waits, again when it waits anew, and the
// job given up at last ends the run of notices, which proves no repeat was still on its way.
void tst_MainWindowNotices::missingBuildPlateIsToldOncePerWait() {
    makeWindow();
    QVERIFY(activate(m_printers[2], 2));
    m_window->showMinimized();
    StandInPrinter& printer = *m_printers[2];
    const QString file = QStringLiteral("bracket.gcode");
    pushStatus(printer, reportOf("00B7B7", "PRNST_JOB_QUEUED", 0, file, "MISSING"));
    pushStatus(printer, reportOf("00B7B7", "PRNST_JOB_QUEUED", 0, file, "MISSING"));
    pushStatus(printer, reportOf("00B7B7", "PRNST_JOB_QUEUED", 0, file, "PRESENT"));
    pushStatus(printer, reportOf("00B7B7", "PRNST_JOB_QUEUED", 0, file, "MISSING"));
    pushStatus(printer, reportOf("00B7B7", "PRNST_IDLE", 0, QString(), "MISSING"));
    QTRY_VERIFY_WITH_TIMEOUT(!noticesTitled("Print cancelled").isEmpty(), kWaitMs);
    const QList<NotificationServerMock::Notice> got = m_server.notices();
    QCOMPARE(got.size(), 3);
    QCOMPARE(got.at(0).summary, QStringLiteral("Build plate missing"));
    QCOMPARE(got.at(0).body, QStringLiteral("M2 on port 2 holds a print and waits for its build plate."));
    QCOMPARE(got.at(0).hints.value("urgency").toInt(), 2);
    QCOMPARE(got.at(0).hints.value("category").toString(), QStringLiteral("device.error"));
    QCOMPARE(got.at(0).actions, QStringList({"show", "Show"}));
    QCOMPARE(got.at(1).summary, QStringLiteral("Build plate missing"));
    QCOMPARE(got.at(1).replacesId, NotificationServerMock::idOf(got, 0));
    QCOMPARE(got.at(2).replacesId, NotificationServerMock::idOf(got, 0));
}

QTEST_MAIN(tst_MainWindowNotices)
#include "tst_MainWindowNotices.moc"

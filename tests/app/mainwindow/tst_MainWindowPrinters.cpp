// The main window with several printers, offscreen: printers that answer only when asked, store answers that
// come after the owner turned to another printer, names that look like markup, and the header's list.
#include "DialogTestSupport.h"
#include "PrinterTestSupport.h"
#include "StandInNetworkManager.h"
#include "StoreStandIn.h"

#include "cloud/OrraDeployment.h"
#include "cloud/OrraWebClient.h"
#include "printers/OrraDeviceRegistry.h"
#include "printers/OrraJobSend.h"
#include "printers/OrraPrintHistory.h"
#include "queue/OrraDatabase.h"
#include "printers/OrraPrintHistoryModel.h"
#include "shell/OrraResources.h"
#include "shell/OrraSettings.h"
#include "ui/MainWindow.h"
#include "ui/RegisterPrinterDialog.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QComboBox>
#include <QImage>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QMutex>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QTableView>
#include <QTextDocument>
#include <QTranslator>
#include <QtTest>

#include <memory>

using namespace printertest;
using dialogtest::MessageBoxes;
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

// A report of a printer whose firmware the test plays, under a model name of the test's choosing.
QByteArray reportOf(const QString& model, const QString& cpuId, const QString& state, int progress = 0,
                    const QString& file = QString()) {
    QJsonObject job{{"progress", progress}};
    if (!file.isEmpty())
        job.insert("file", file);
    const QJsonObject report{
        {"metadata", QJsonObject{{"version", 1}, {"type", "status"}}},
        {"printer", QJsonObject{{"model_name", model},
                                {"cpu_id", cpuId},
                                {"firmware", QJsonObject{{"name", "vantix-fw"}, {"version", "1.2.0"}}},
                                {"accept_version", 2}}},
        {"status", QJsonObject{{"state", state}, {"extruder_temperature", 24.5}}},
        {"job", job},
        {"error", 0},
    };
    return QJsonDocument(report).toJson(QJsonDocument::Compact);
}

// What the owner reads of a text Qt shows as rich text when it looks like markup (labels in AutoText, tool
// tips, message boxes).
QString readAs(const QString& text, Qt::TextFormat format) {
    if (format == Qt::RichText || (format == Qt::AutoText && Qt::mightBeRichText(text))) {
        QTextDocument document;
        document.setHtml(text);
        return document.toPlainText();
    }
    return text;
}

} // namespace

class tst_MainWindowPrinters : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanup();
    void cleanupTestCase();

    void unshownPollOnlyPrinterIsFollowed();
    void firmwareOfferStaysWithItsPrinter();
    void linkAnswerStaysWithItsPrinter();
    void printerListHintOrderAndPlace();
    void namesThatLookLikeMarkupShowLiterally();

private:
    template <typename T> T* find(const char* name) { return m_window->findChild<T*>(QLatin1String(name)); }
    QString panelName() { return find<QLabel>("panelNameLabel")->text(); }
    void makeWindow();
    // Picks the printer on the port through the tray menu's entry, as the owner would.
    bool show(uint8_t port);
    QStringList listTexts();

    QTemporaryDir m_home;
    // Builds for a while even on a sped-up clock.
    QString m_longJob;
    StandInNetworkManager m_networkManager;
    StoreStandIn m_store;
    QNetworkAccessManager* m_manager = nullptr;
    std::unique_ptr<QTranslator> m_catalogue;
    std::unique_ptr<OrraWebClient> m_client;
    std::unique_ptr<MainWindow> m_window;
    std::shared_ptr<StandInPrinter> m_printers[4];
};

void tst_MainWindowPrinters::initTestCase() {
    qputenv("XDG_CONFIG_HOME", m_home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", m_home.filePath("data").toUtf8());
    QVERIFY2(m_networkManager.start(), qPrintable(m_networkManager.errorText()));
    QVERIFY2(m_store.start(), qPrintable(m_store.errorText()));
    m_store.trustInThisProcess();
    qputenv("VANTIX_STORE_URL", m_store.webUrl().toString().toUtf8());
    qputenv("VANTIX_SUPPORT_URL", m_store.supportUrl().toString().toUtf8());
    QCoreApplication::setApplicationName(QStringLiteral("Vantix printer tool"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.5.0"));
    m_catalogue = OrraResources::install();
    m_manager = new QNetworkAccessManager(this);
    m_longJob = m_home.filePath(QStringLiteral("long.gcode"));
    QFile job(m_longJob);
    QVERIFY(job.open(QIODevice::WriteOnly));
    for (int line = 0; job.size() < 40000; ++line)
        job.write(QStringLiteral("G1 X%1 Y%2 E0.4\n").arg(line % 100).arg(line % 37).toLatin1());
    job.close();
    g_previousHandler = qInstallMessageHandler(keepLog);
}

void tst_MainWindowPrinters::init() {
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

void tst_MainWindowPrinters::cleanup() {
    m_window.reset();
    m_client.reset();
    SimBus::instance().reset();
    for (auto& printer : m_printers)
        printer.reset();
    QTRY_VERIFY(OrraDeviceRegistry::instance()->activePorts().isEmpty());
}

void tst_MainWindowPrinters::cleanupTestCase() {
    qInstallMessageHandler(g_previousHandler);
    OrraDeviceRegistry::destroyInstance();
}

void tst_MainWindowPrinters::makeWindow() {
    m_window = std::make_unique<MainWindow>(m_client.get(), OrraDeployment(OrraDeployment::Development));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

bool tst_MainWindowPrinters::show(uint8_t port) {
    auto* menu = find<QMenu>("trayMenu");
    const QString name = QStringLiteral("trayPrinter%1").arg(port);
    if (!QTest::qWaitFor([&] { return menu->findChild<QAction*>(name) != nullptr; }, 5000))
        return false;
    menu->findChild<QAction*>(name)->trigger();
    return panelName().endsWith(QStringLiteral("on port %1").arg(port));
}

QStringList tst_MainWindowPrinters::listTexts() {
    auto* combo = find<QComboBox>("printerListCombo");
    QStringList texts;
    for (int i = 0; i < combo->count(); ++i)
        texts.append(combo->itemText(i));
    return texts;
}

// Two printers whose firmware reports only when asked, the second not shown: the window asks it all the same,
// so its list entry follows its print, running out of filament reaches the owner, and the print's end reaches
// the history.
void tst_MainWindowPrinters::unshownPollOnlyPrinterIsFollowed() {
    makeWindow();
    OrraDeviceRegistry* registry = OrraDeviceRegistry::instance();
    for (uint8_t port : {1, 2}) {
        m_printers[port] = StandInPrinter::plugInto(port);
        m_printers[port]->setPushesReports(false);
        m_printers[port]->setSpeed(20);
    }
    QTRY_COMPARE_WITH_TIMEOUT(registry->activePorts().size(), 2, 20000);
    QVERIFY(show(1));
    StandInPrinter& second = *m_printers[2];
    second.setAutoStart(true);
    const QSharedPointer<OrraDevice> device = registry->device(2);
    OrraJobSend* send = device->sendJob(m_longJob);
    QVERIFY(send);
    connect(send, &OrraJobSend::done, send, &QObject::deleteLater);
    QTRY_VERIFY_WITH_TIMEOUT(second.state() == "BUILDING", 60000);

    // Its list entry shows the print.
    QTRY_VERIFY2_WITH_TIMEOUT(listTexts().filter("on port 2").value(0).contains("Printing"),
                              qPrintable(listTexts().join('\n')), 20000);
    // Out of view, the owner hears of it from the tray.
    m_window->showMinimized();
    second.runOutOfFilament();
    QTRY_COMPARE_WITH_TIMEOUT(logged("Tray message: \"Out of filament \u2013 M1 on port 2\""), 1, 20000);
    QCOMPARE(find<QLabel>("printEndTitle")->text(), QStringLiteral("Out of filament \u2013 M1 on port 2"));
    QVERIFY(panelName().endsWith("on port 1")); // the shown printer stays as it was

    // Given up on the printer: the history has the print, named by what stays with the printer.
    QVERIFY(device->cancelPrint().result());
    auto* history = find<QTableView>("printHistoryTable");
    QTRY_COMPARE_WITH_TIMEOUT(history->model()->rowCount(), 1, 20000);
    QCOMPARE(history->model()->index(0, OrraPrintHistoryModel::ResultColumn).data().toString(),
             QStringLiteral("out of filament"));
    QCOMPARE(history->model()->index(0, OrraPrintHistoryModel::PrinterColumn).data().toString(),
             QStringLiteral("M1 (%1)").arg(device->cpuId()));
    QTRY_VERIFY_WITH_TIMEOUT(listTexts().filter("on port 2").value(0).contains("Idle"), 20000);
}

// The owner asks about printer 1's firmware and turns to printer 2 before the store answers: the offer is not
// made for printer 2, and comes when printer 1 is shown again.
void tst_MainWindowPrinters::firmwareOfferStaysWithItsPrinter() {
    makeWindow();
    QVERIFY(activateWithFirmware(m_printers[1], 1, 50));
    QVERIFY(activateWithFirmware(m_printers[2], 2, 50));
    QVERIFY(show(1));
    const QString first = OrraDeviceRegistry::instance()->device(1)->cpuId();
    QVERIFY(first != OrraDeviceRegistry::instance()->device(2)->cpuId());
    m_store.post("/control/releases", {{"firmware", QJsonObject{{"version", "1.5.0"}}}});
    MessageBoxes boxes(QMessageBox::No);
    QSignalSpy answers(m_client.get(), &OrraWebClient::firmwareUpdateInfo);
    m_client->queryFirmwareUpdates(QStringLiteral("1.4.0"), first);
    QVERIFY(show(2));
    // The window's slot runs before the spy's: once the spy has the answer, the window has handled it.
    QVERIFY(answers.wait(10000));
    QVERIFY2(boxes.shown().isEmpty(), qPrintable(boxes.texts().join('\n')));
    QVERIFY(show(1));
    QTRY_COMPARE(boxes.shown().size(), 1);
    QVERIFY2(boxes.shown().at(0).text.startsWith("Firmware version 1.5.0 is available."),
             qPrintable(boxes.shown().at(0).text));
    // Handed out once.
    QVERIFY(show(2));
    QVERIFY(show(1));
    QCOMPARE(boxes.shown().size(), 1);
}

// The owner links printer 1 and turns to printer 2 before the store answers: printer 2 is not taken for linked
// nor given printer 1's name, and printer 1 has its name at the store when it is shown again.
void tst_MainWindowPrinters::linkAnswerStaysWithItsPrinter() {
    int code = 0;
    m_store.post("/control/users", {{"display_name", "Ada"}, {"email", "ada@example.org"}, {"password", "pw123456"}},
                 &code);
    QCOMPARE(code, 201);
    MessageBoxes boxes(QMessageBox::No);
    makeWindow();
    QVERIFY(activateWithFirmware(m_printers[1], 1, 50));
    QVERIFY(activateWithFirmware(m_printers[2], 2, 50));
    QVERIFY(show(1));
    QTest::mouseClick(find<QAbstractButton>("accountButton"), Qt::LeftButton);
    find<QLineEdit>("signInEmailEdit")->setText("ada@example.org");
    find<QLineEdit>("signInPasswordEdit")->setText("pw123456");
    QTest::mouseClick(find<QAbstractButton>("signInSignInButton"), Qt::LeftButton);
    auto* link = find<QPushButton>("linkUnlinkButton");
    QTRY_COMPARE(dialogtest::pageOf(m_window.get(), "accountStack"), QStringLiteral("loggedInPage"));
    QTRY_VERIFY(link->isEnabled());
    QCOMPARE(link->text(), QStringLiteral("Link Printer"));

    QSignalSpy linked(m_client.get(), &OrraWebClient::printerRegistered);
    auto* timer = new QTimer(this);
    connect(timer, &QTimer::timeout, this, [timer] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<RegisterPrinterDialog*>(top); dialog && dialog->isVisible()) {
                timer->stop();
                timer->deleteLater();
                dialog->findChild<QLineEdit*>()->setText("Workshop");
                dialog->accept();
                return;
            }
        }
    });
    timer->start(20);
    QTest::mouseClick(link, Qt::LeftButton);
    QVERIFY(show(2)); // the request is on its way
    // The window's slot runs before the spy's.
    QVERIFY(linked.wait(10000));
    QVERIFY2(boxes.shown().isEmpty(), qPrintable(boxes.texts().join('\n')));
    QCOMPARE(linked.first().at(1).toString(), OrraDeviceRegistry::instance()->device(1)->cpuId());
    QVERIFY2(!panelName().contains("Workshop"), qPrintable(panelName()));
    QCOMPARE(link->text(), QStringLiteral("Link Printer"));
    show(1);
    QTRY_COMPARE(panelName(), QStringLiteral("Workshop"));
    QTRY_COMPARE(link->text(), QStringLiteral("Unlink Printer"));
}

// With nothing chosen the list says so; its entries come by name, then port, whatever order the printers
// arrived in; and it stays clear of the logo and of the art at the header's right end.
void tst_MainWindowPrinters::printerListHintOrderAndPlace() {
    makeWindow();
    QVERIFY(activate(m_printers[1], 1)); // "VX1 on port 1"
    QVERIFY(activateWithFirmware(m_printers[3], 3, 50));
    QVERIFY(activateWithFirmware(m_printers[2], 2, 50));
    auto* combo = find<QComboBox>("printerListCombo");
    QTRY_COMPARE(combo->count(), 3);
    QTRY_COMPARE(listTexts().join('|').remove(QRegularExpression(QStringLiteral(" \u2013 [^|]*"))),
                 QStringLiteral("M1 on port 2|M1 on port 3|VX1 on port 1"));

    QCOMPARE(combo->currentIndex(), -1);
    // The hint is drawn where a chosen printer's name would be: the box is not blank there.
    QVERIFY(saveScreenshot(m_window.get(), "main-printer-list-none-chosen"));
    QCOMPARE(combo->placeholderText(), QStringLiteral("Choose a printer"));
    const QImage box = combo->grab().toImage();
    const int background = qGray(box.pixel(6, box.height() / 2));
    int inked = 0;
    for (int y = 4; y < box.height() - 4; ++y) {
        for (int x = 6; x < box.width() - 30; ++x)
            inked += qGray(box.pixel(x, y)) < background - 40;
    }
    QVERIFY2(inked > 20, qPrintable(QStringLiteral("%1 pixels of text in the box").arg(inked)));

    auto* header = find<QWidget>("header");
    auto* list = find<QWidget>("printerList");
    auto* logo = find<QWidget>("logo");
    QVERIFY(list->isVisible());
    const QRect listPlace(list->mapTo(header, QPoint(0, 0)), list->size());
    const QRect logoPlace(logo->mapTo(header, QPoint(0, 0)), logo->size());
    // The art is drawn at the header's right end; its first painted column is where it starts.
    const QImage art(QStringLiteral(":/images/Header.png"));
    QVERIFY(!art.isNull());
    int firstColumn = art.width();
    for (int x = 0; x < art.width() && firstColumn == art.width(); ++x) {
        for (int y = 0; y < art.height(); ++y) {
            if (qAlpha(art.pixel(x, y)) > 0) {
                firstColumn = x;
                break;
            }
        }
    }
    const int artLeft = header->width() - (art.width() - firstColumn);
    QVERIFY2(listPlace.right() < artLeft,
             qPrintable(QStringLiteral("list ends at %1, art starts at %2").arg(listPlace.right()).arg(artLeft)));
    QVERIFY2(!listPlace.intersects(logoPlace), "the list covers the logo");
}

// A printer calling itself "<b>x</b>&amp;", printing a file of such a name: every place that shows them says
// them as they are.
void tst_MainWindowPrinters::namesThatLookLikeMarkupShowLiterally() {
    const QString name = QStringLiteral("<b>x</b>&amp;");
    makeWindow();
    QVERIFY(activate(m_printers[1], 1));
    QVERIFY(activateWithFirmware(m_printers[2], 2, 50));
    pushStatus(*m_printers[1], reportOf(name, "0042A1", "PRNST_BUILDING", 40, name + ".gcode"));
    QVERIFY(show(1));
    QTRY_VERIFY(panelName().startsWith(name));
    pushStatus(*m_printers[1], reportOf(name, "0042A1", "PRNST_IDLE"));
    QTRY_VERIFY(find<QWidget>("printEndNotice")->isVisible());

    auto* combo = find<QComboBox>("printerListCombo");
    QTRY_VERIFY(combo->itemText(combo->findData(1)).startsWith(name));
    const int entry = combo->findData(1);
    struct Place {
        const char* what;
        QString text;
        Qt::TextFormat format;
        QString expected;
    };
    auto label = [this](const char* object) { return find<QLabel>(object); };
    const QList<Place> places{
        {"panel name", label("panelNameLabel")->text(), label("panelNameLabel")->textFormat(), name},
        {"printer name on the settings page", label("printerNameValue")->text(),
         label("printerNameValue")->textFormat(), name},
        {"print-end title", label("printEndTitle")->text(), label("printEndTitle")->textFormat(), name},
        {"print-end text", label("printEndText")->text(), label("printEndText")->textFormat(), name + ".gcode"},
        {"print-end tool tip", label("printEndText")->toolTip(), Qt::AutoText, name + ".gcode"},
        {"list entry tool tip", combo->itemData(entry, Qt::ToolTipRole).toString(), Qt::AutoText, name},
        {"tray tool tip", find<QSystemTrayIcon>("trayIcon")->toolTip(), Qt::AutoText, name},
    };
    for (const Place& place : places)
        QVERIFY2(readAs(place.text, place.format).contains(place.expected),
                 qPrintable(QStringLiteral("%1 reads \"%2\"").arg(place.what, readAs(place.text, place.format))));
}

QTEST_MAIN(tst_MainWindowPrinters)
#include "tst_MainWindowPrinters.moc"

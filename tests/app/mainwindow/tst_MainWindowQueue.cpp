// The print queue in the main window, offscreen, on two stand-in printers: jobs start only as build plates are
// known clear, by the owner's word or by the plate taken out and put back, and the queue outlives the program.
#include "DialogTestSupport.h"
#include "PrinterTestSupport.h"
#include "StoreStandIn.h"

#include "cloud/OrraDeployment.h"
#include "cloud/OrraWebClient.h"
#include "printers/OrraDeviceRegistry.h"
#include "printers/OrraPrintHistory.h"
#include "queue/OrraDatabase.h"
#include "shell/OrraResources.h"
#include "shell/OrraSettings.h"
#include "ui/MainWindow.h"

#include <QAbstractItemModel>
#include <QAction>
#include <QComboBox>
#include <QFileDialog>
#include <QLabel>
#include <QLineEdit>
#include <QListView>
#include <QMenu>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSpinBox>
#include <QTranslator>
#include <QtTest>

#include <functional>
#include <memory>

using namespace printertest;
using dialogtest::saveScreenshot;

namespace {

// Handles the next visible file dialog the window runs by choosing path.
void chooseWhenShown(const QString& path) {
    auto* timer = new QTimer;
    QObject::connect(timer, &QTimer::timeout, [timer, path] {
        for (QWidget* top : QApplication::topLevelWidgets()) {
            if (auto* dialog = qobject_cast<QFileDialog*>(top); dialog && dialog->isVisible()) {
                timer->stop();
                timer->deleteLater();
                // The directory model may not have loaded yet: the typed name is what accepting reads.
                dialog->selectFile(path);
                if (auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit")))
                    edit->setText(path);
                QMetaObject::invokeMethod(dialog, &QDialog::accept, Qt::QueuedConnection);
                return;
            }
        }
    });
    timer->start(20);
}

} // namespace

class tst_MainWindowQueue : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void cleanupTestCase();

    void jobsStartAsPlatesAreClearedAcrossARestart();

private:
    template <typename T> T* find(const char* name) { return m_window->findChild<T*>(QLatin1String(name)); }
    void click(const char* name) { QTest::mouseClick(find<QAbstractButton>(name), Qt::LeftButton); }
    QString panelName() { return find<QLabel>("panelNameLabel")->text(); }
    QString queueLine() { return find<QLabel>("panelQueueLabel")->text(); }
    QStringList queueRows();
    void makeWindow();
    bool show(uint8_t port);
    void queueFile(const QString& path, int targetIndex, int copies = 1);

    QTemporaryDir m_home;
    StoreStandIn m_store;
    QNetworkAccessManager* m_manager = nullptr;
    std::unique_ptr<QTranslator> m_catalogue;
    std::unique_ptr<OrraWebClient> m_client;
    std::unique_ptr<MainWindow> m_window;
    std::shared_ptr<StandInPrinter> m_printers[3];
};

void tst_MainWindowQueue::initTestCase() {
    qputenv("XDG_CONFIG_HOME", m_home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", m_home.filePath("data").toUtf8());
    QVERIFY2(m_store.start(), qPrintable(m_store.errorText()));
    m_store.trustInThisProcess();
    qputenv("VANTIX_STORE_URL", m_store.webUrl().toString().toUtf8());
    qputenv("VANTIX_SUPPORT_URL", m_store.supportUrl().toString().toUtf8());
    QCoreApplication::setApplicationName(QStringLiteral("Vantix printer tool"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.5.0"));
    m_catalogue = OrraResources::install();
    m_manager = new QNetworkAccessManager(this);
    OrraSettings().clear();
    QFile::remove(OrraPrintHistory::defaultPath());
    QFile::remove(OrraDatabase::defaultPath());
    for (const char* name : {"bracket.gcode", "hinge.gcode"})
        QVERIFY(QFile::copy(QStringLiteral(VANTIX_SAMPLE_PRINT), m_home.filePath(QLatin1String(name))));
    // A slicer's file with the part's picture, which its row shows.
    QVERIFY(QFile::copy(QStringLiteral(VANTIX_TEST_DATA_DIR "/slicers/prusaslicer-png.gcode"),
                        m_home.filePath(QStringLiteral("clip.gcode"))));
    const OrraDeployment development(OrraDeployment::Development);
    m_client = std::make_unique<OrraWebClient>(development.webServiceUrl(), development.clientId(),
                                               development.clientSecret(), development.identifierKey(), m_manager);
}

void tst_MainWindowQueue::cleanup() {
    m_window.reset();
    SimBus::instance().reset();
    for (auto& printer : m_printers)
        printer.reset();
    QTRY_VERIFY(OrraDeviceRegistry::instance()->activePorts().isEmpty());
}

void tst_MainWindowQueue::cleanupTestCase() {
    m_client.reset();
    OrraDeviceRegistry::destroyInstance();
}

void tst_MainWindowQueue::makeWindow() {
    m_window = std::make_unique<MainWindow>(m_client.get(), OrraDeployment(OrraDeployment::Development));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
}

// Picks the printer on the port through the tray menu's entry, as the owner would.
bool tst_MainWindowQueue::show(uint8_t port) {
    auto* menu = find<QMenu>("trayMenu");
    const QString name = QStringLiteral("trayPrinter%1").arg(port);
    if (!QTest::qWaitFor([&] { return menu->findChild<QAction*>(name) != nullptr; }, 20000))
        return false;
    menu->findChild<QAction*>(name)->trigger();
    return QTest::qWaitFor([&] { return panelName().endsWith(QStringLiteral("on port %1").arg(port)); }, 5000);
}

QStringList tst_MainWindowQueue::queueRows() {
    QStringList rows;
    const QAbstractItemModel* model = find<QListView>("queueList")->model();
    for (int row = 0; model && row < model->rowCount(); ++row)
        rows.append(model->index(row, 0).data().toString());
    return rows;
}

// On the queue page, adds the file for the target the page offers at targetIndex (0: the printer shown).
void tst_MainWindowQueue::queueFile(const QString& path, int targetIndex, int copies) {
    find<QComboBox>("queueTargetCombo")->setCurrentIndex(targetIndex);
    find<QSpinBox>("queueCopiesSpin")->setValue(copies);
    chooseWhenShown(path);
    const int before = queueRows().size();
    click("queueAddButton");
    QTRY_COMPARE(queueRows().size(), before + copies);
}

// Two files for the first printer and one for the second: nothing starts on a plate not known clear; the owner's
// "Plate Is Clear" starts the first printer's job, the second printer's plate taken out and put back starts its
// own; after the first print the next waits for the plate again, and it is still there after a restart.
void tst_MainWindowQueue::jobsStartAsPlatesAreClearedAcrossARestart() {
    for (uint8_t port : {1, 2}) {
        m_printers[port] = StandInPrinter::plugInto(port);
        m_printers[port]->setSpeed(40);
        m_printers[port]->setAutoStart(true);
    }
    makeWindow();
    QTRY_COMPARE_WITH_TIMEOUT(OrraDeviceRegistry::instance()->activePorts().size(), 2, 20000);
    QVERIFY(show(1));
    click("printQueueButton");
    QVERIFY(find<QWidget>("printQueuePage")->isVisible());
    QVERIFY(find<QLabel>("queueEmptyLabel")->isVisible());
    QCOMPARE(find<QComboBox>("queueTargetCombo")->itemText(0), QStringLiteral("M1 on port 1"));
    QCOMPARE(find<QComboBox>("queueTargetCombo")->itemText(1), QStringLiteral("Any free M1"));
    queueFile(m_home.filePath("bracket.gcode"), 0);
    queueFile(m_home.filePath("hinge.gcode"), 0, 2);
    QCOMPARE(queueRows(), (QStringList{"bracket.gcode \u2014 M1 on port 1 \u2014 waiting",
                                       "hinge.gcode \u2014 M1 on port 1 \u2014 waiting",
                                       "hinge.gcode \u2014 M1 on port 1 \u2014 waiting"}));
    QTRY_COMPARE(find<QLabel>("queueNextLabel")->text(),
                 QStringLiteral("Next: bracket.gcode \u2014 waiting for a clear plate"));
    QVERIFY(saveScreenshot(m_window.get(), "queue-page-waiting"));

    QVERIFY(show(2));
    queueFile(m_home.filePath("clip.gcode"), 0);
    // The picture comes once the file has been read off the GUI thread; a file without one shows none.
    const QAbstractItemModel* rows = find<QListView>("queueList")->model();
    QTRY_VERIFY(!rows->index(3, 0).data(Qt::DecorationRole).value<QImage>().isNull());
    QCOMPARE(rows->index(3, 0).data(Qt::DecorationRole).value<QImage>().size(), QSize(96, 54));
    QVERIFY(rows->index(0, 0).data(Qt::DecorationRole).isNull());
    QVERIFY(saveScreenshot(m_window.get(), "queue-page-pictures"));
    click("printQueueBack");

    // Neither plate is known clear: both wait, and the panel says so.
    QTRY_COMPARE(queueLine(), QStringLiteral("Next: clip.gcode \u2014 waiting for a clear plate"));
    QVERIFY(find<QPushButton>("panelPlateClearButton")->isVisible());
    QCOMPARE(m_printers[1]->state(), std::string("IDLE"));
    QCOMPARE(m_printers[2]->state(), std::string("IDLE"));
    QVERIFY(saveScreenshot(m_window.get(), "queue-panel-waiting-for-plate"));

    // The second printer's plate goes out and back in: that is a cleared plate, and its job starts.
    m_printers[2]->setBuildPlatePresent(false);
    QTRY_COMPARE_WITH_TIMEOUT(queueLine(), QStringLiteral("Next: clip.gcode \u2014 waiting for the build plate"),
                              20000);
    m_printers[2]->setBuildPlatePresent(true);
    QTRY_COMPARE_WITH_TIMEOUT(m_printers[2]->state(), std::string("BUILDING"), 60000);
    QCOMPARE(m_printers[1]->state(), std::string("IDLE"));

    // The owner's word clears the first printer's plate.
    QVERIFY(show(1));
    QTRY_COMPARE(queueLine(), QStringLiteral("Next: bracket.gcode \u2014 waiting for a clear plate"));
    click("panelPlateClearButton");
    QTRY_COMPARE_WITH_TIMEOUT(m_printers[1]->state(), std::string("BUILDING"), 60000);
    // When it ends, the next job waits for the plate again: the part is still on it.
    QTRY_COMPARE_WITH_TIMEOUT(queueLine(), QStringLiteral("Next: hinge.gcode \u2014 waiting for a clear plate"),
                              120000);
    QCOMPARE(m_printers[1]->state(), std::string("IDLE"));
    QVERIFY(find<QPushButton>("panelPlateClearButton")->isVisible());
    // The notice of the print's end offers the same word, and starts the first copy.
    auto* noticePlateClear = find<QPushButton>("printEndPlateClearButton");
    QTRY_VERIFY(noticePlateClear->isVisible());
    QVERIFY(saveScreenshot(m_window.get(), "queue-notice-plate-clear"));
    click("printEndPlateClearButton");
    QTRY_COMPARE_WITH_TIMEOUT(m_printers[1]->state(), std::string("BUILDING"), 60000);
    QTRY_COMPARE_WITH_TIMEOUT(queueLine(), QStringLiteral("Next: hinge.gcode \u2014 waiting for a clear plate"),
                              120000);
    QCOMPARE(m_printers[1]->state(), std::string("IDLE"));

    // A new run of the program still has the job, and still waits for the plate.
    m_window.reset();
    makeWindow();
    QVERIFY(show(1));
    QTRY_COMPARE(queueLine(), QStringLiteral("Next: hinge.gcode \u2014 waiting for a clear plate"));
    click("printQueueButton");
    QTRY_VERIFY(queueRows().contains(QStringLiteral("hinge.gcode \u2014 M1 on port 1 \u2014 waiting")));
    QVERIFY(!queueRows().filter("bracket.gcode").size());
    click("queuePlateClearButton");
    QTRY_COMPARE_WITH_TIMEOUT(m_printers[1]->state(), std::string("BUILDING"), 60000);
    QTRY_VERIFY(queueRows().contains(QStringLiteral("hinge.gcode \u2014 M1 on port 1 \u2014 printing")));
    QVERIFY(saveScreenshot(m_window.get(), "queue-page-printing"));
}

QTEST_MAIN(tst_MainWindowQueue)
#include "tst_MainWindowQueue.moc"

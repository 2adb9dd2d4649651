// The filament load and unload assistants and the out-of-filament dialog as real windows on stand-in
// printers: the firmware's own load and unload runs (sped up), its failure codes, and played reports for
// the pause states of a print that ran out of filament.
#include "DialogTestSupport.h"
#include "PrinterTestSupport.h"

#include "shell/OrraResources.h"
#include "ui/FilamentLoadDialog.h"
#include "ui/FilamentLoadWidget.h"
#include "ui/FilamentTemperatureBar.h"
#include "ui/FilamentUnloadDialog.h"
#include "ui/FilamentUnloadWidget.h"
#include "ui/OutOfFilamentDialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QPropertyAnimation>
#include <QPushButton>
#include <QSignalSpy>
#include <QTranslator>
#include <QtTest>

using namespace printertest;
using dialogtest::child;
using dialogtest::pageOf;
using dialogtest::saveScreenshot;

namespace {

constexpr uint8_t kPort = 2;
// Simulated seconds per real second: heating to 220 °C and a load's time-outs take a simulated minute.
constexpr double kSpeed = 40.0;

} // namespace

class tst_FilamentDialogs : public QObject {
    Q_OBJECT

private slots:
    // The catalogue stays in m_catalogue for the whole run, so the dialogs show the texts that the
    // failure checks compare against.
    void initTestCase() { m_catalogue = OrraResources::install(); }
    // Called by QtTest after every test function and after each data row, so every row of
    // loadFailures and unloadFlow gets a fresh printer.
    void cleanup();

    void loadFlow();
    void loadFailures_data();
    void loadFailures();
    void unloadFlow_data();
    void unloadFlow();
    void loadStartsWherePrinterIs();
    void hiddenWidgetIgnoresPrinter();
    void outOfFilamentWalkThrough();
    void outOfFilamentPausedElsewhere();

private:
    // The printer runs firmware that carries out load and unload on its own, kSpeed times faster
    // than real time.
    QSharedPointer<OrraDevice> withFirmware();
    // The printer starts in the given state and stays there until play pushes the next report.
    QSharedPointer<OrraDevice> played(const QString& state);
    void play(const QString& state);

    // Filled in by activate or activateWithFirmware through the reference; tests use it to set
    // filament and failures and to read what the printer was sent.
    std::shared_ptr<StandInPrinter> m_printer;
    std::unique_ptr<QTranslator> m_catalogue;
};

// The registry goes first, so its devices are gone before the printer they were made for is
// released; the bus is then emptied for the next test.
void tst_FilamentDialogs::cleanup() {
    OrraDeviceRegistry::destroyInstance();
    m_printer.reset();
    SimBus::instance().reset();
}

// Starting from an empty bus leaves no printer from an earlier activation on the port.
QSharedPointer<OrraDevice> tst_FilamentDialogs::withFirmware() {
    SimBus::instance().reset();
    return activateWithFirmware(m_printer, kPort, kSpeed);
}

QSharedPointer<OrraDevice> tst_FilamentDialogs::played(const QString& state) {
    SimBus::instance().reset();
    return activate(m_printer, kPort, state);
}

// The device takes the report in asynchronously, so callers wait with QTRY_COMPARE on
// device->state() or a page rather than checking at once.
void tst_FilamentDialogs::play(const QString& state) {
    pushStatus(*m_printer, statusReport(state));
}

// The whole load as the owner sees it: warning, heating, loading, cleaning, then accepted only
// when the owner closes the dialog.
void tst_FilamentDialogs::loadFlow() {
    const QSharedPointer<OrraDevice> device = withFirmware();
    QVERIFY(device);
    m_printer->setFilamentLoaded(false);
    FilamentLoadDialog dialog(device, QUrl());
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    dialog.show();
    QTRY_COMPARE(pageOf(&dialog, "stack"), QStringLiteral("warningPage"));
    QVERIFY(saveScreenshot(&dialog, "FilamentLoadDialog-warning"));

    QTest::mouseClick(child<QPushButton>(&dialog, "continueButton"), Qt::LeftButton);
    QCOMPARE(pageOf(&dialog, "stack"), QStringLiteral("heatingPage"));
    // Heating opens with the steady ramp from 0 to 106 °C.
    QTRY_COMPARE_WITH_TIMEOUT(device->state(), OrraDevice::LoadHeating, 10000);
    QPropertyAnimation* ramp = dialog.loadWidget()->temperatureBar()->animation();
    // 106000 ms for a ramp to 106 °C works out at one second per degree.
    QCOMPARE(ramp->endValue().toInt(), 10600);
    QCOMPARE(ramp->duration(), 106000);
    QVERIFY(saveScreenshot(&dialog, "FilamentLoadDialog-heating"));

    // At kSpeed 40, a simulated minute of heating or time-outs is 60 / 40 = 1.5 real seconds, so
    // 20 s leaves ample room.
    QTRY_COMPARE_WITH_TIMEOUT(pageOf(&dialog, "stack"), QStringLiteral("loadingPage"), 20000);
    QVERIFY(saveScreenshot(&dialog, "FilamentLoadDialog-loading"));
    QTRY_COMPARE_WITH_TIMEOUT(pageOf(&dialog, "stack"), QStringLiteral("cleaningPage"), 20000);
    QVERIFY(saveScreenshot(&dialog, "FilamentLoadDialog-cleaning"));
    // The filament is in while the cleaning page is still up; the dialog is not accepted until
    // closeButton is clicked.
    QVERIFY(m_printer->filamentLoaded());
    QVERIFY(accepted.isEmpty());

    QTest::mouseClick(child<QPushButton>(&dialog, "closeButton"), Qt::LeftButton);
    QCOMPARE(accepted.size(), 1);
    QVERIFY(!dialog.isVisible());
}

// A load the printer gives up on comes back as Idle with an error code: the owner is told, never shown the
// page of a finished load.
void tst_FilamentDialogs::loadFailures_data() {
    // Code 6 comes from the printer refusing to load filament that is already in; codes 8 and 9
    // are forced with failNextLoad.
    QTest::addColumn<int>("code");
    QTest::addColumn<QString>("text");
    QTest::newRow("8: never hot") << 8 << "The filament could not be loaded";
    QTest::newRow("9: nothing at the nozzle") << 9 << "The filament could not be loaded";
    QTest::newRow("6: already loaded") << 6 << "The filament is already loaded.";
}

void tst_FilamentDialogs::loadFailures() {
    QFETCH(int, code);
    QFETCH(QString, text);
    const QSharedPointer<OrraDevice> device = withFirmware();
    QVERIFY(device);
    // For code 6 the printer is told filament is loaded, so it refuses by itself and failNextLoad
    // is not needed.
    m_printer->setFilamentLoaded(code == 6);
    if (code != 6)
        m_printer->failNextLoad(code);

    FilamentLoadDialog dialog(device, QUrl());
    // Without the warning page the load starts as soon as the dialog is shown, so no continue
    // click is needed.
    dialog.loadWidget()->setSkipBreakWarning(true);
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    dialog.show();
    QTRY_COMPARE_WITH_TIMEOUT(pageOf(&dialog, "stack"), QStringLiteral("failedPage"), 30000);
    QCOMPARE(m_printer->errorCode(), code);
    // Only the start of the label is compared; on a mismatch the full label text is printed.
    QVERIFY2(child<QLabel>(&dialog, "failedLabel")->text().startsWith(text),
             qPrintable(child<QLabel>(&dialog, "failedLabel")->text()));
    QVERIFY(saveScreenshot(&dialog, QStringLiteral("FilamentLoadDialog-failed-%1").arg(code)));

    QTest::mouseClick(child<QPushButton>(&dialog, "failedCloseButton"), Qt::LeftButton);
    // Closing from the failed page rejects the dialog, so the owner can tell a failed load from a
    // finished one.
    QCOMPARE(rejected.size(), 1);
    QVERIFY(accepted.isEmpty());
}

void tst_FilamentDialogs::unloadFlow_data() {
    // The loaded rows show heating and retracting pages; with nothing loaded the dialog goes
    // straight to its failure.
    QTest::addColumn<bool>("loaded");
    QTest::addColumn<bool>("stuck");
    QTest::addColumn<QString>("failure"); // empty: the unload succeeds
    QTest::newRow("unload") << true << false << QString();
    QTest::newRow("stuck") << true << true << "The filament did not come out in time.";
    QTest::newRow("nothing loaded") << false << false << "There is no filament to unload.";
}

void tst_FilamentDialogs::unloadFlow() {
    QFETCH(bool, loaded);
    QFETCH(bool, stuck);
    QFETCH(QString, failure);
    const QSharedPointer<OrraDevice> device = withFirmware();
    QVERIFY(device);
    m_printer->setFilamentLoaded(loaded);
    if (stuck)
        m_printer->failNextUnload();

    FilamentUnloadDialog dialog(device);
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    dialog.show();
    if (loaded) {
        QTRY_COMPARE_WITH_TIMEOUT(device->state(), OrraDevice::UnloadHeating, 10000);
        QCOMPARE(pageOf(&dialog, "stack"), QStringLiteral("heatingPage"));
        // The stuck row would save under the same names, so only the unload row takes these
        // screenshots.
        if (!stuck)
            QVERIFY(saveScreenshot(&dialog, "FilamentUnloadDialog-heating"));
        QTRY_COMPARE_WITH_TIMEOUT(pageOf(&dialog, "stack"), QStringLiteral("retractingPage"), 20000);
        if (!stuck)
            QVERIFY(saveScreenshot(&dialog, "FilamentUnloadDialog-retracting"));
    }
    if (failure.isEmpty()) {
        // The assistant closes by itself once the printer is idle again.
        QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, 20000);
        QVERIFY(!m_printer->filamentLoaded());
        return;
    }
    QTRY_COMPARE_WITH_TIMEOUT(pageOf(&dialog, "stack"), QStringLiteral("failedPage"), 20000);
    QVERIFY(child<QLabel>(&dialog, "failedLabel")->text().startsWith(failure));
    // Each failing row saves its own screenshot, named stuck or empty.
    QVERIFY(saveScreenshot(&dialog, QStringLiteral("FilamentUnloadDialog-failed-%1").arg(stuck ? "stuck" : "empty")));
    QVERIFY(accepted.isEmpty());
    QTest::mouseClick(child<QPushButton>(&dialog, "failedCloseButton"), Qt::LeftButton);
    QCOMPARE(rejected.size(), 1);
}

void tst_FilamentDialogs::loadStartsWherePrinterIs() {
    // The printer already reports extruding when the dialog opens, so the dialog must skip the
    // warning and heating pages.
    const QSharedPointer<OrraDevice> device = played(QStringLiteral("PRNST_LOADFIL_EXTRUDING"));
    QVERIFY(device);
    FilamentLoadDialog dialog(device, QUrl());
    dialog.show();
    QTRY_COMPARE(pageOf(&dialog, "stack"), QStringLiteral("loadingPage"));
    // Nothing was asked of the printer: it was loading already.
    QVERIFY(m_printer->envelopes().empty());
}

// Two widgets share one device; only the shown one may react to a state that ends or interrupts
// its own run.
void tst_FilamentDialogs::hiddenWidgetIgnoresPrinter() {
    const QSharedPointer<OrraDevice> device = played(QStringLiteral("PRNST_IDLE"));
    QVERIFY(device);
    QWidget window;
    auto* load = new FilamentLoadWidget(&window);
    auto* unload = new FilamentUnloadWidget(&window);
    load->setDevice(device);
    unload->setDevice(device);
    unload->hide();
    window.show();
    load->start();
    QCOMPARE(pageOf(load, "stack"), QStringLiteral("warningPage"));
    // The spies are made after start, so they count only what the played reports below cause.
    QSignalSpy loadInterrupted(load, &FilamentLoadWidget::interrupted);
    QSignalSpy unloadEnded(unload, &FilamentUnloadWidget::completed);
    QSignalSpy unloadInterrupted(unload, &FilamentUnloadWidget::interrupted);

    play(QStringLiteral("PRNST_BUILDING"));
    QTRY_COMPARE(device->state(), OrraDevice::Building);
    // Building interrupts the shown load widget once; the hidden unload widget stays silent.
    QCOMPARE(loadInterrupted.size(), 1);
    QCOMPARE(unloadInterrupted.size(), 0);
    play(QStringLiteral("PRNST_IDLE"));
    QTRY_COMPARE(device->state(), OrraDevice::Idle);
    // Idle again must not read as a finished unload to the hidden unload widget.
    QCOMPARE(unloadEnded.size(), 0);

    load->hide();
    play(QStringLiteral("PRNST_LOADFIL_EXTRUDING"));
    QTRY_COMPARE(device->state(), OrraDevice::LoadExtruding);
    // Once hidden, the load widget still moves its page, to cleaningPage here, but reports no
    // second interruption.
    QCOMPARE(pageOf(load, "stack"), QStringLiteral("cleaningPage"));
    QCOMPARE(loadInterrupted.size(), 1);
}

// A print ran out of filament: unload what is left, load new filament, and the dialog closes when the
// print resumes. The printer's reports are played, so every pause state comes exactly when wanted.
void tst_FilamentDialogs::outOfFilamentWalkThrough() {
    // The printer starts paused for lack of filament; the dialog opens on its introduction page.
    const QSharedPointer<OrraDevice> device = played(QStringLiteral("PRNST_FILAMENT_OUT"));
    QVERIFY(device);
    OutOfFilamentDialog dialog(device, QUrl());
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    dialog.show();
    QCOMPARE(pageOf(&dialog, "mainStack"), QStringLiteral("introPage"));
    QVERIFY(saveScreenshot(&dialog, "OutOfFilamentDialog-introduction"));

    QTest::mouseClick(child<QPushButton>(&dialog, "unloadButton"), Qt::LeftButton);
    QCOMPARE(pageOf(&dialog, "mainStack"), QStringLiteral("unloadPage"));
    // The first command the dialog sends is the unload request; played printers do not act on it,
    // so the states below are pushed by hand.
    QVERIFY(m_printer->waitForEnvelopes(1, std::chrono::seconds(5)));
    QVERIFY(QString::fromStdString(m_printer->envelopes().back()).contains("unload_initiate"));
    play(QStringLiteral("PRNST_REMFIL_HEATING"));
    QTRY_COMPARE(device->state(), OrraDevice::UnloadHeating);
    QVERIFY(saveScreenshot(&dialog, "OutOfFilamentDialog-unloading"));
    play(QStringLiteral("PRNST_REMFIL_RETRACTING"));
    QTRY_COMPARE(pageOf(dialog.findChild<FilamentUnloadWidget*>(), "stack"), QStringLiteral("retractingPage"));
    play(QStringLiteral("PRNST_PAUSED"));
    // A pause after retracting ends the unload, and the dialog moves on to ask for new filament.
    QTRY_COMPARE(pageOf(&dialog, "mainStack"), QStringLiteral("loadNewPage"));
    QVERIFY(saveScreenshot(&dialog, "OutOfFilamentDialog-loadNew"));

    QTest::mouseClick(child<QPushButton>(&dialog, "loadButton"), Qt::LeftButton);
    QCOMPARE(pageOf(&dialog, "mainStack"), QStringLiteral("loadPage"));
    auto* load = dialog.findChild<FilamentLoadWidget*>();
    // No broken-filament warning here: loading starts at once.
    QCOMPARE(pageOf(load, "stack"), QStringLiteral("heatingPage"));
    // Two commands by now: the unload request and then the load request, which is the latest.
    QVERIFY(m_printer->waitForEnvelopes(2, std::chrono::seconds(5)));
    QVERIFY(QString::fromStdString(m_printer->envelopes().back()).contains("load_initiate"));
    play(QStringLiteral("PRNST_LOADFIL_HEATING"));
    QTRY_COMPARE(device->state(), OrraDevice::LoadHeating);
    play(QStringLiteral("PRNST_LOADFIL_EXTRUDING"));
    QTRY_COMPARE(pageOf(load, "stack"), QStringLiteral("loadingPage"));
    QVERIFY(saveScreenshot(&dialog, "OutOfFilamentDialog-loading"));
    // Paused again: the load is done. The hidden unload assistant must not take it for its own ending.
    play(QStringLiteral("PRNST_PAUSED"));
    QTRY_COMPARE(pageOf(load, "stack"), QStringLiteral("cleaningPage"));
    // The main stack stays on the load page until the owner closes the load widget.
    QCOMPARE(pageOf(&dialog, "mainStack"), QStringLiteral("loadPage"));

    QTest::mouseClick(child<QPushButton>(load, "closeButton"), Qt::LeftButton);
    QCOMPARE(pageOf(&dialog, "mainStack"), QStringLiteral("successPage"));
    QVERIFY(saveScreenshot(&dialog, "OutOfFilamentDialog-success"));
    QVERIFY(accepted.isEmpty());

    // Only the resumed print accepts the dialog; the success page alone does not.
    play(QStringLiteral("PRNST_UNPAUSED"));
    QTRY_COMPARE(accepted.size(), 1);
    QVERIFY(!dialog.isVisible());
}

// The dialog follows pause states the printer reaches without it, in either direction.
void tst_FilamentDialogs::outOfFilamentPausedElsewhere() {
    const QSharedPointer<OrraDevice> device = played(QStringLiteral("PRNST_FILAMENT_OUT"));
    QVERIFY(device);
    OutOfFilamentDialog dialog(device, QUrl());
    dialog.show();
    // Cleared at the printer itself: straight on to loading.
    play(QStringLiteral("PRNST_PAUSED"));
    QTRY_COMPARE(pageOf(&dialog, "mainStack"), QStringLiteral("loadNewPage"));
    // Out again before the new filament went in: back to the start.
    play(QStringLiteral("PRNST_FILAMENT_OUT"));
    QTRY_COMPARE(pageOf(&dialog, "mainStack"), QStringLiteral("introPage"));
}

// QTEST_MAIN runs the private slots in declaration order, with cleanup after each.
QTEST_MAIN(tst_FilamentDialogs)
#include "tst_FilamentDialogs.moc"

// The test-print dialog as a real window on a stand-in printer: the upload with its progress window, the
// printer's calibration and print to the end, a failed upload, and a printer error.
#include "DialogTestSupport.h"
#include "PrinterTestSupport.h"

#include "printers/OrraPrintWatch.h"
#include "shell/OrraResources.h"
#include "ui/TestPrintDialog.h"

#include <QLabel>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QSignalSpy>
#include <QTranslator>
#include <QtTest>

using namespace printertest;
using dialogtest::child;
using dialogtest::pageOf;
using dialogtest::saveScreenshot;

namespace {
// The bus port on which each test activates its printer. cleanup resets the bus, so every test
// starts on it afresh.
constexpr uint8_t kPort = 3;
constexpr double kSpeed = 40.0;
} // namespace

class tst_TestPrintDialog : public QObject {
    Q_OBJECT

private slots:
    // Installed once. The texts compared below are the dialog's English strings.
    void initTestCase() { m_catalogue = OrraResources::install(); }
    void init();
    void cleanup();

    void printsToTheEnd();
    void failedUploadEndsProgress();
    void printerErrorEndsDialog();

private:
    // The dialog's single forward button. On the final page it reads Close and accepts.
    QPushButton* next(QDialog* dialog) { return child<QPushButton>(dialog, "nextButton"); }

    // Filled by activate or activateWithFirmware, and released in cleanup after the registry is
    // destroyed.
    std::shared_ptr<StandInPrinter> m_printer;
    std::unique_ptr<QTranslator> m_catalogue;
};

// Removes any leftover test file first, because QFile::copy does not overwrite an existing file.
void tst_TestPrintDialog::init() {
    SimBus::instance().reset();
    QFile::remove(TestPrintDialog::testFilePath());
    QVERIFY(QFile::copy(QStringLiteral(VANTIX_TEST_PRINT_FILE), TestPrintDialog::testFilePath()));
}

void tst_TestPrintDialog::cleanup() {
    // The registry is dropped before the printer and the bus are cleared, so the next test's
    // activate starts with a new registry.
    OrraDeviceRegistry::destroyInstance();
    m_printer.reset();
    SimBus::instance().reset();
}

void tst_TestPrintDialog::printsToTheEnd() {
    const QSharedPointer<OrraDevice> device = activateWithFirmware(m_printer, kPort, kSpeed);
    QVERIFY(device);
    // The test print's moves take about 15 seconds; slowed down, its printing page stays long enough to be
    // seen on a loaded machine.
    m_printer->setPrintSpeed(0.25);
    OrraPrintWatch watch(OrraDeviceRegistry::instance());
    QSignalSpy ended(&watch, &OrraPrintWatch::printEnded);
    TestPrintDialog dialog(device, &watch);
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    // Every calibration text in the order shown.
    QStringList calibration;
    // Records the label text on each state change, but only while the calibration page is showing
    // and only when the text differs from the last one kept.
    connect(device.data(), &OrraDevice::stateChanged, this, [&] {
        const QString text = child<QLabel>(&dialog, "calibrationLabel")->text();
        if (pageOf(&dialog, "mainStack") == "calibrationPage" && (calibration.isEmpty() || calibration.last() != text))
            calibration << text;
    });
    // Watches the printing progress bar so the test can later confirm that it reached 100.
    QSignalSpy progressShown(child<QProgressBar>(&dialog, "printProgressBar"), &QProgressBar::valueChanged);
    dialog.show();
    QCOMPARE(pageOf(&dialog, "mainStack"), QStringLiteral("introPage"));
    QVERIFY(next(&dialog)->isEnabled());
    QVERIFY(saveScreenshot(&dialog, "TestPrintDialog-introduction"));

    // Next starts the upload. A window-modal progress dialog appears as a child of the dialog, and
    // Next is disabled meanwhile.
    QTest::mouseClick(next(&dialog), Qt::LeftButton);
    auto* progress = dialog.findChild<QProgressDialog*>();
    QVERIFY(progress);
    QCOMPARE(progress->labelText(), QStringLiteral("Uploading file to printer."));
    QCOMPARE(progress->windowModality(), Qt::WindowModal);
    QVERIFY(!next(&dialog)->isEnabled());
    QVERIFY(saveScreenshot(progress, "TestPrintDialog-uploading"));

    QTRY_COMPARE_WITH_TIMEOUT(pageOf(&dialog, "mainStack"), QStringLiteral("pressButtonPage"), 20000);
    // Once the upload ends, the progress dialog is removed and Next stays disabled until the print
    // moves on.
    QTRY_VERIFY(!dialog.findChild<QProgressDialog*>());
    QVERIFY(!next(&dialog)->isEnabled());
    QVERIFY(saveScreenshot(&dialog, "TestPrintDialog-pressButton"));
    QFile file(TestPrintDialog::testFilePath());
    QVERIFY(file.open(QIODevice::ReadOnly));
    // The printer must have received the whole file, with a good checksum and the same byte size
    // as the file on disk.
    QTRY_VERIFY(m_printer->lastJob().complete);
    QVERIFY(m_printer->lastJob().checksumOk);
    QCOMPARE(qint64(m_printer->lastJob().size), file.size());

    // The dialog's own polling brings the queued job into view; the owner presses the button.
    QTRY_COMPARE_WITH_TIMEOUT(device->state(), OrraDevice::JobQueued, 20000);
    m_printer->pressButton();
    QTRY_COMPARE_WITH_TIMEOUT(pageOf(&dialog, "mainStack"), QStringLiteral("calibrationPage"), 20000);
    QVERIFY(saveScreenshot(&dialog, "TestPrintDialog-calibration"));
    // Calibration and heating get longer timeouts, as does the slowed print below.
    QTRY_COMPARE_WITH_TIMEOUT(pageOf(&dialog, "mainStack"), QStringLiteral("printingPage"), 30000);
    QCOMPARE(child<QLabel>(&dialog, "printingLabel")->text(), QStringLiteral("Printing"));
    QVERIFY(saveScreenshot(&dialog, "TestPrintDialog-printing"));
    QVERIFY(calibration.contains("Calibration started"));
    QVERIFY(calibration.contains("Calibrating build plate"));
    QVERIFY(calibration.contains("Calibration complete"));
    // The first calibration text shown is the temperature reading.
    QVERIFY(calibration.first().startsWith("Calibrating - Temperature: "));

    QTRY_COMPARE_WITH_TIMEOUT(pageOf(&dialog, "mainStack"), QStringLiteral("finalPage"), 60000);
    QVERIFY(!progressShown.isEmpty());
    // QVariantList{100} matches a valueChanged emission whose only argument is 100.
    QVERIFY(progressShown.contains(QVariantList{100}));
    QVERIFY(next(&dialog)->isEnabled());
    QCOMPARE(next(&dialog)->text(), QStringLiteral("Close"));
    QVERIFY(saveScreenshot(&dialog, "TestPrintDialog-final"));
    QTest::mouseClick(next(&dialog), Qt::LeftButton);
    QCOMPARE(accepted.size(), 1);
    // The history keeps it under the file it sent, not the printer's own name for the job.
    QTRY_COMPARE(ended.size(), 1);
    QCOMPARE(ended.first().first().value<OrraPrintRecord>().file, TestPrintDialog::testFilePath());
    QCOMPARE(ended.first().first().value<OrraPrintRecord>().result, OrraPrintRecord::Finished);
}

// The library cannot send the file: the progress window goes, the owner is told why, and Next works again.
void tst_TestPrintDialog::failedUploadEndsProgress() {
    const QSharedPointer<OrraDevice> device = activateWithFirmware(m_printer, kPort, kSpeed);
    QVERIFY(device);
    // Without the test file the upload cannot start, so no job ever reaches the printer.
    QVERIFY(QFile::remove(TestPrintDialog::testFilePath()));
    dialogtest::MessageBoxes boxes;
    TestPrintDialog dialog(device);
    dialog.show();
    QTest::mouseClick(next(&dialog), Qt::LeftButton);
    QTRY_COMPARE(boxes.shown().size(), 1);
    QVERIFY2(boxes.texts().first().startsWith("The test file could not be sent to the printer:\n"),
             qPrintable(boxes.texts().first()));
    // The message must go on past the fixed prefix, which means a reason follows the colon.
    QVERIFY(boxes.texts().first().size() > QStringLiteral("The test file could not be sent to the printer:\n").size());
    QCOMPARE(boxes.shown().first().icon, QMessageBox::Warning);
    // The box carries the dialog's own title and a warning icon.
    QCOMPARE(boxes.shown().first().title, dialog.windowTitle());
    QTRY_VERIFY(!dialog.findChild<QProgressDialog*>());
    QCOMPARE(pageOf(&dialog, "mainStack"), QStringLiteral("introPage"));
    QVERIFY(next(&dialog)->isEnabled());
    // The printer never saw an upload start.
    QVERIFY(!m_printer->lastJob().started);

    // The printer takes the next attempt.
    QVERIFY(QFile::copy(QStringLiteral(VANTIX_TEST_PRINT_FILE), TestPrintDialog::testFilePath()));
    QTest::mouseClick(next(&dialog), Qt::LeftButton);
    QTRY_COMPARE_WITH_TIMEOUT(pageOf(&dialog, "mainStack"), QStringLiteral("pressButtonPage"), 20000);
    // The successful retry raises no new box, so the count stays at one.
    QCOMPARE(boxes.shown().size(), 1);
}

void tst_TestPrintDialog::printerErrorEndsDialog() {
    // No firmware step here, because only a status report is needed.
    const QSharedPointer<OrraDevice> device = activate(m_printer, kPort);
    QVERIFY(device);
    dialogtest::MessageBoxes boxes;
    TestPrintDialog dialog(device);
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    dialog.show();
    // Pushing this status report is enough for the dialog to reject itself after an error box.
    pushStatus(*m_printer, statusReport(QStringLiteral("PRNST_IDLE"), 0, 7));
    QTRY_COMPARE(rejected.size(), 1);
    QCOMPARE(boxes.texts(), QStringList{"There was an error during the test print."});
    QCOMPARE(boxes.shown().first().icon, QMessageBox::Warning);
    // The error box offers only Ok.
    QCOMPARE(boxes.shown().first().buttons, QMessageBox::StandardButtons(QMessageBox::Ok));
}

QTEST_MAIN(tst_TestPrintDialog)
#include "tst_TestPrintDialog.moc"

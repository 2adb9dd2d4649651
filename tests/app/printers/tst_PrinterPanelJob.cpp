// The printer panel with a job this program sent: real slicer output goes through the print flow to a stand-in
// printer, and the panel shows the part's picture and the nozzle's temperature against the file's target.
#include "PrinterTestSupport.h"
#include "Screenshot.h"
#include "printers/OrraJobMetadata.h"
#include "printers/OrraPrintAsker.h"
#include "printers/OrraPrintFlow.h"
#include "ui/PrinterPanel.h"

#include <QLabel>
#include <QSignalSpy>
#include <QTest>

using namespace printertest;

namespace {

class SilentAsker : public OrraPrintAsker {
public:
    bool confirm(const QString&) override { return false; }
    void tell(const QString& text) override { told.append(text); }
    QStringList told;
};

} // namespace

class tst_PrinterPanelJob : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { qRegisterMetaType<OrraPrintFlow::Outcome>(); }
    void init() { SimBus::instance().reset(); }
    void cleanup() {
        OrraDeviceRegistry::destroyInstance();
        SimBus::instance().reset();
    }
    void showsThePictureAndTargetOfTheSentFile();
};

void tst_PrinterPanelJob::showsThePictureAndTargetOfTheSentFile() {
    std::shared_ptr<StandInPrinter> printer;
    const QSharedPointer<OrraDevice> device = activateWithFirmware(printer, 1, 10);
    QVERIFY(device);
    PrinterPanel panel;
    panel.setDevice(device);
    panel.resize(780, 240); // as wide as on the main window
    panel.show();
    auto* picture = panel.findChild<QLabel*>(QStringLiteral("panelPictureLabel"));
    auto* temperature = panel.findChild<QLabel*>(QStringLiteral("panelTemperatureValue"));
    QVERIFY(picture && temperature);
    QTRY_VERIFY(temperature->text().endsWith(QStringLiteral(" °C")));
    // Before this program sends a job, the panel has no picture and no target.
    QVERIFY(!picture->isVisible());
    QVERIFY(!temperature->text().contains(QLatin1Char('/')));

    SilentAsker asker;
    OrraPrintFlow flow(device, nullptr, &asker);
    QSignalSpy finished(&flow, &OrraPrintFlow::finished);
    flow.start(QStringLiteral(VANTIX_TEST_DATA_DIR "/slicers/prusaslicer-png.gcode"));
    QTRY_COMPARE_WITH_TIMEOUT(finished.size(), 1, 15000);
    QCOMPARE(finished.first().first().value<OrraPrintFlow::Outcome>(), OrraPrintFlow::Sent);
    QVERIFY2(asker.told.isEmpty(), qPrintable(asker.told.join('\n')));
    // The flow read the file once, and the device keeps what it read with the job.
    QVERIFY(flow.metadata());
    QCOMPARE(device->jobMetadata(), flow.metadata());
    QCOMPARE(device->jobMetadata()->slicer.nozzle_target, 240.0);

    QTRY_VERIFY(picture->isVisible());
    // The larger of the file's two pictures (220 x 124), fitted into the panel's square.
    QCOMPARE(picture->pixmap(Qt::ReturnByValue).size(), QSize(104, 58));
    QTRY_VERIFY2(temperature->text().endsWith(QStringLiteral(" / 240 °C")), qPrintable(temperature->text()));
    auto* filament = panel.findChild<QLabel*>(QStringLiteral("panelJobFilamentValue"));
    QVERIFY(filament);
    QTRY_COMPARE(filament->text(), QStringLiteral("0.4 g (0.15 m)"));
    QVERIFY(!saveScreenshot(&panel, QStringLiteral("printer-panel-job-picture")).isEmpty());
}

QTEST_MAIN(tst_PrinterPanelJob)
#include "tst_PrinterPanelJob.moc"

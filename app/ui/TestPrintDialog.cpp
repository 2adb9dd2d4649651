// Test-print dialog: upload with a progress window, then pages led by the printer's states.
#include "ui/TestPrintDialog.h"

#include "ui_TestPrintDialog.h"

#include "printers/OrraPrintFlow.h"
#include "printers/OrraPrintTimeEstimator.h"
#include "shell/OrraMessageBox.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QIcon>
#include <QProgressDialog>

TestPrintDialog::TestPrintDialog(QSharedPointer<OrraDevice> device, QWidget* parent)
    : TestPrintDialog(std::move(device), nullptr, parent) {}

TestPrintDialog::TestPrintDialog(QSharedPointer<OrraDevice> device, OrraPrintWatch* watch, QWidget* parent)
    : QDialog(parent), ui(new Ui::TestPrintDialog), m_device(std::move(device)),
      m_estimator(new OrraPrintTimeEstimator(this)), m_watch(watch), m_asker(this) {
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowModality(Qt::WindowModal);
    // The interval is set here, but the timer runs only on pages for which pollsOn is true (see
    // on_mainStack_currentChanged).
    m_pollTimer.setInterval(kPollMsec);
    m_estimator->setDevice(m_device);
    // Without a device no signal is connected, the poll timer calls nothing and startUpload
    // returns at once.
    if (m_device) {
        connect(m_device.data(), &OrraDevice::stateChanged, this,
                [this](OrraDevice::State state) { onPrinterState(state); });
        connect(m_device.data(), &OrraDevice::printProgressChanged, this, &TestPrintDialog::onPrintProgress);
        connect(m_device.data(), &OrraDevice::temperatureChanged, this, &TestPrintDialog::onTempChanged);
        connect(m_device.data(), &OrraDevice::error, this, &TestPrintDialog::onError);
        // Each tick calls pollStatus on the device directly.
        connect(&m_pollTimer, &QTimer::timeout, m_device.data(), &OrraDevice::pollStatus);
    }
    setupRetina();
    // If the form already opens on the intro page this causes no change signal.
    ui->mainStack->setCurrentWidget(ui->introPage);
    // Called by hand so Next and the poll timer are set for the first page whether or not the
    // stack emitted.
    on_mainStack_currentChanged();
}

TestPrintDialog::~TestPrintDialog() {
    // Deleting a null QPointer does nothing, which covers a progress window already gone.
    delete m_progress;
    delete ui;
}

// Where the program's data lies as seen from the folder of the installed program (the build sets it from
// the install directories).
#ifndef VANTIX_DATA_FROM_BINDIR
#define VANTIX_DATA_FROM_BINDIR "../share/vantix"
#endif

QString TestPrintDialog::testFilePath() {
    const QDir programDir(QCoreApplication::applicationDirPath());
    const QString name = QStringLiteral("testPrint.gcode");
    // Found from the program's own place rather than the configured prefix, so that a copy installed
    // under another root (a staging folder, a moved tree) sends its own file.
    const QString installed =
        QDir::cleanPath(programDir.absoluteFilePath(QStringLiteral(VANTIX_DATA_FROM_BINDIR "/") + name));
    // Example: a program in /opt/x/bin with the default path looks for
    // /opt/x/share/vantix/testPrint.gcode; if that is absent, the path beside the program is
    // returned without a check that the file is there.
    if (QFileInfo::exists(installed))
        return installed;
    return programDir.absoluteFilePath(name);
}

void TestPrintDialog::setupRetina() {
    // Drawn for the screen's pixel ratio, so the picture stays sharp on dense screens.
    const QSize size(96, 96);
    // Asked for at 96 by 96 device-independent pixels.
    ui->pressButtonImage->setPixmap(QIcon(QStringLiteral(":/images/Printer.png")).pixmap(windowHandle(), size));
}

void TestPrintDialog::onPrinterState(OrraDevice::State state) {
    // Whether the device still reports an error goes into the step decision along with its state.
    const bool error = m_device && m_device->lastError() != OrraDevice::NoError;
    const double celsius = m_device ? m_device->temperature() : 0.0;
    // OrraTestPrintSteps decides from the state, temperature, page now shown and error whether
    // anything changes and which page comes next; this method only applies its answer.
    const OrraTestPrintSteps::Step step = OrraTestPrintSteps::printerState(state, celsius, currentPage(), error);
    if (!step.change)
        return;
    switch (step.page) {
    case OrraTestPrintSteps::Page::Calibration:
        ui->calibrationLabel->setText(step.text);
        ui->mainStack->setCurrentWidget(ui->calibrationPage);
        break;
    case OrraTestPrintSteps::Page::Printing:
        ui->printingLabel->setText(step.text);
        ui->mainStack->setCurrentWidget(ui->printingPage);
        break;
    case OrraTestPrintSteps::Page::Final:
        // The final page takes no text.
        ui->mainStack->setCurrentWidget(ui->finalPage);
        break;
    // Any other page the steps name leaves the dialog as it is.
    default:
        break;
    }
}

void TestPrintDialog::onPrintProgress(int progress) {
    ui->printProgressBar->setValue(progress);
    const QString remaining = OrraTestPrintSteps::remainingText(m_estimator->timeRemaining());
    // An empty estimate keeps the previous remaining-time text instead of blanking it.
    if (!remaining.isEmpty())
        ui->remainingLabel->setText(remaining);
}

void TestPrintDialog::onTempChanged(double) {
    // A new temperature matters only in states that show it; replaying the current state rewrites
    // the page text with the new reading.
    if (m_device && OrraTestPrintSteps::showsTemperature(m_device->state()))
        onPrinterState(m_device->state());
}

void TestPrintDialog::onError() {
    OrraMessageBox::warning(this, windowTitle(), tr("There was an error during the test print."));
    // Any device error ends the dialog as rejected, on whatever page it is.
    reject();
}

void TestPrintDialog::on_nextButton_clicked() {
    // The same button starts the upload on the intro page and closes the dialog on the final page;
    // on the other pages a click does nothing.
    if (ui->mainStack->currentWidget() == ui->introPage)
        startUpload();
    else if (ui->mainStack->currentWidget() == ui->finalPage)
        accept();
}

void TestPrintDialog::on_mainStack_currentChanged() {
    const OrraTestPrintSteps::Page page = currentPage();
    const bool final = page == OrraTestPrintSteps::Page::Final;
    // Next works on the intro page only while no upload is under way, and always on the final
    // page, where it reads Close.
    ui->nextButton->setEnabled((page == OrraTestPrintSteps::Page::Introduction && !m_job) || final);
    ui->nextButton->setText(final ? tr("Close") : tr("Next"));
    // The printer is polled only on the pages for which pollsOn is true, and never before the
    // upload has moved the dialog on from the intro page, unless that page polls too.
    if (OrraTestPrintSteps::pollsOn(page))
        m_pollTimer.start();
    else
        m_pollTimer.stop();
}

void TestPrintDialog::startUpload() {
    // A second click while a flow exists is ignored; m_job is a QPointer, so it reads null once
    // the flow is destroyed.
    if (!m_device || m_job)
        return;
    auto* flow = new OrraPrintFlow(m_device, m_watch, &m_asker, this);
    // The %1 placeholder is not filled in here.
    flow->setFailureText(tr("The test file could not be sent to the printer:\n%1"));
    m_job = flow;
    ui->nextButton->setEnabled(false);
    // Up from the click: the check of the file and the printer's answer come first, and take a moment.
    auto* progress = new QProgressDialog(tr("Uploading file to printer..."), QString(), 0, 100, this);
    progress->setWindowModality(Qt::WindowModal);
    progress->setWindowFlags(progress->windowFlags() & ~Qt::WindowContextHelpButtonHint);
    // Minimum duration 0 with setValue(0) shows the window at once instead of after
    // QProgressDialog's usual wait.
    progress->setMinimumDuration(0);
    progress->setValue(0);
    m_progress = progress;
    connect(flow, &OrraPrintFlow::progressChanged, progress, &QProgressDialog::setValue);
    // Only the Sent outcome counts as success; every other outcome takes the retry path in
    // uploadEnded.
    connect(flow, &OrraPrintFlow::finished, this,
            [this](OrraPrintFlow::Outcome outcome) { uploadEnded(outcome == OrraPrintFlow::Sent); });
    flow->start(testFilePath());
}

void TestPrintDialog::uploadEnded(bool sent) {
    // deleteLater because this runs inside the flow's own finished emission; deleting the sender
    // here would pull it away mid-signal.
    if (m_job)
        m_job->deleteLater();
    m_job.clear();
    // The progress window goes the same way and disappears with the flow.
    if (m_progress)
        m_progress->deleteLater();
    m_progress.clear();

    if (!sent) {
        // Back to the first page with Next usable: the owner can try again once the printer is free. The
        // flow has said why.
        on_mainStack_currentChanged();
        return;
    }
    // The page change reaches on_mainStack_currentChanged, which sets Next and the polling for the
    // new page; from there onPrinterState moves the dialog on.
    ui->mainStack->setCurrentWidget(ui->pressButtonPage);
}

OrraTestPrintSteps::Page TestPrintDialog::currentPage() const {
    using Page = OrraTestPrintSteps::Page;
    const QWidget* page = ui->mainStack->currentWidget();
    if (page == ui->pressButtonPage)
        return Page::PressButton;
    if (page == ui->calibrationPage)
        return Page::Calibration;
    if (page == ui->printingPage)
        return Page::Printing;
    if (page == ui->finalPage)
        return Page::Final;
    // Any widget not listed above, the intro page included, counts as Introduction.
    return Page::Introduction;
}

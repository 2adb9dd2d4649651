// The home page's printer panel: facts in, the model's view out, the owner's requests to the printer.
#include "ui/PrinterPanel.h"

#include "ui_PrinterPanel.h"

#include "printers/OrraJobMetadata.h"
#include "printers/OrraPrintTimeEstimator.h"
#include "printers/OrraPrinterPanelModel.h"
#include "shell/OrraMessageBox.h"
#include "shell/OrraPlainText.h"

#include <QFontMetrics>
#include <QFutureWatcher>

PrinterPanel::PrinterPanel(QWidget* parent)
    : QFrame(parent), ui(new Ui::PrinterPanel), m_now([] { return QDateTime::currentDateTime(); }) {
    ui->setupUi(this);
    // Printer, store and file names are shown as they are, never as markup.
    for (QLabel* label : {ui->panelNameLabel, ui->panelStateLabel, ui->panelFileValue, ui->panelNoteLabel})
        label->setTextFormat(Qt::PlainText);
    ui->panelTemperatureGauge->setRange(0, OrraPrinterPanelModel::kGaugeMaximum);
    ui->panelTemperatureGauge->setValue(0);
    ui->panelTemperatureGauge->setBackground(QIcon(QStringLiteral(":/images/ThermoBg.png")));
    ui->panelTemperatureGauge->setForeground(QIcon(QStringLiteral(":/images/ThermoFg.png")));
    ui->panelTemperatureGauge->setDialSize(QSize(100, 100));
    refresh();
}

PrinterPanel::~PrinterPanel() = default;

void PrinterPanel::setDevice(QSharedPointer<OrraDevice> device) {
    if (m_device)
        disconnect(m_device.data(), nullptr, this, nullptr);
    m_device = device;
    m_requestPending = false;
    m_requestFailed = false;
    if (m_device) {
        OrraDevice* shown = m_device.data();
        connect(shown, &OrraDevice::stateChanged, this, &PrinterPanel::stateChanged);
        connect(shown, &OrraDevice::printProgressChanged, this, &PrinterPanel::refresh);
        connect(shown, &OrraDevice::temperatureChanged, this, &PrinterPanel::refresh);
        connect(shown, &OrraDevice::reportChanged, this, &PrinterPanel::refresh);
        connect(shown, &OrraDevice::modelChanged, this, &PrinterPanel::refresh);
        connect(shown, &OrraDevice::fwValidChanged, this, &PrinterPanel::refresh);
        connect(shown, &OrraDevice::deviceConnected, this, &PrinterPanel::refresh);
        connect(shown, &OrraDevice::jobMetadataChanged, this, [this] {
            showPicture();
            refresh();
        });
    }
    showPicture();
    refresh();
}

void PrinterPanel::setEstimator(const OrraPrintTimeEstimator* estimator) {
    if (m_estimator)
        disconnect(m_estimator.data(), nullptr, this, nullptr);
    m_estimator = estimator;
    if (m_estimator)
        connect(m_estimator.data(), &OrraPrintTimeEstimator::timeRemainingChanged, this, &PrinterPanel::refresh);
    refresh();
}

void PrinterPanel::setStoreName(const QString& name) {
    m_storeName = name;
    refresh();
}

void PrinterPanel::setClock(std::function<QDateTime()> now) {
    m_now = std::move(now);
    refresh();
}

void PrinterPanel::stateChanged() {
    // The printer has answered something since: an older failure no longer describes it.
    m_requestFailed = false;
    refresh();
}

void PrinterPanel::setKeepingAwake(bool awake, const QStringList& works) {
    ui->panelAwakeLabel->setVisible(awake);
    ui->panelAwakeLabel->setToolTip(works.join(QLatin1Char('\n')));
}

void PrinterPanel::setQueueLine(const QString& line, bool plateClearWanted) {
    ui->panelQueueLabel->setText(line);
    ui->panelQueueLabel->setToolTip(line);
    ui->panelQueueLabel->setVisible(!line.isEmpty());
    ui->panelPlateClearButton->setVisible(plateClearWanted);
}

void PrinterPanel::refresh() {
    OrraPrinterPanelModel::Facts facts;
    if (m_device) {
        facts.state = m_device->state();
        facts.fwValid = m_device->isFwValid();
        facts.model = m_device->model();
        facts.port = m_device->port();
        facts.progress = m_device->printProgress();
        facts.file = m_device->jobFile();
        facts.sentFile = m_device->sentJobFile();
        facts.jobId = m_device->jobId();
        facts.elapsedSeconds = m_device->timeElapsed();
        facts.temperature = m_device->temperature();
        if (const auto metadata = m_device->jobMetadata()) {
            facts.targetTemperature = metadata->slicer.nozzle_target.value_or(0.0);
            facts.filamentGrams = metadata->slicer.filament_g.value_or(0.0);
            facts.filamentMm = metadata->slicer.filament_mm.value_or(0.0);
        }
        facts.filament = m_device->filament();
        facts.buildPlate = m_device->buildPlate();
    }
    facts.storeName = m_storeName;
    facts.remainingMs = m_estimator ? m_estimator->timeRemaining() : -1;
    facts.requestPending = m_requestPending;
    facts.requestFailed = m_requestFailed;
    const OrraPrinterPanelModel::View view = OrraPrinterPanelModel::view(facts, m_now());

    setVisible(view.visible);
    ui->panelNameLabel->setText(view.name);
    // QLabel itself tells a screen reader that its name changed (AT-SPI's accessible-name change), which is how
    // the printer's new state is announced; a second event of ours would have it spoken twice.
    ui->panelStateLabel->setText(view.state);
    ui->panelProgressBar->setValue(view.progress);
    ui->panelProgressBar->setFormat(view.progressText);
    ui->panelProgressBar->setEnabled(view.jobShown);
    m_fileText = view.file;
    ui->panelFileValue->setToolTip(OrraPlainText::toolTip(view.file));
    showFile();
    ui->panelElapsedValue->setText(view.elapsed);
    ui->panelLeftValue->setText(view.left);
    ui->panelEndsAtValue->setText(view.endsAt);
    ui->panelTemperatureValue->setText(view.temperature);
    ui->panelTemperatureGauge->setValue(view.gaugeValue);
    // The dial shows no figure; its format is what a screen reader reads as its value.
    ui->panelTemperatureGauge->setFormat(view.temperature);
    ui->panelFilamentValue->setText(view.filament);
    ui->panelBuildPlateValue->setText(view.buildPlate);
    ui->panelJobFilamentValue->setText(view.jobFilament);
    ui->panelNoteLabel->setText(view.note);
    ui->panelNoteLabel->setVisible(!view.note.isEmpty());
    ui->panelPauseButton->setEnabled(view.pause);
    ui->panelResumeButton->setEnabled(view.resume);
    ui->panelCancelButton->setEnabled(view.cancel);
    ui->panelPrintFileButton->setEnabled(view.printFile);
}

void PrinterPanel::resizeEvent(QResizeEvent* event) {
    QFrame::resizeEvent(event);
    showFile();
}

// The part as the slicer pictured it, for the job this program sent; nothing for other jobs.
void PrinterPanel::showPicture() {
    const auto metadata = m_device ? m_device->jobMetadata() : nullptr;
    const QImage picture = metadata ? metadata->picture : QImage();
    ui->panelPictureLabel->setVisible(!picture.isNull());
    ui->panelPictureLabel->setPixmap(
        picture.isNull() ? QPixmap()
                         : QPixmap::fromImage(picture.scaled(ui->panelPictureLabel->maximumSize(), Qt::KeepAspectRatio,
                                                             Qt::SmoothTransformation)));
}

// A long file name keeps its start and its extension rather than pushing the panel wider.
void PrinterPanel::showFile() {
    ui->panelFileValue->setText(
        ui->panelFileValue->fontMetrics().elidedText(m_fileText, Qt::ElideMiddle, ui->panelFileValue->width()));
}

void PrinterPanel::send(QFuture<bool> request) {
    m_requestPending = true;
    m_requestFailed = false;
    refresh();
    const QSharedPointer<OrraDevice> device = m_device;
    auto* watcher = new QFutureWatcher<bool>(this);
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher, device] {
        watcher->deleteLater();
        // An answer about a printer that is no longer the one shown says nothing about this one.
        if (device != m_device)
            return;
        m_requestPending = false;
        m_requestFailed = !watcher->result();
        // The printer's answer comes with its next report: ask now rather than at the next poll.
        if (!m_requestFailed)
            device->pollStatus();
        refresh();
    });
    watcher->setFuture(request);
}

void PrinterPanel::on_panelPauseButton_clicked() {
    if (m_device)
        send(m_device->pausePrint());
}

void PrinterPanel::on_panelResumeButton_clicked() {
    if (m_device)
        send(m_device->resumePrint());
}

void PrinterPanel::on_panelCancelButton_clicked() {
    if (!m_device)
        return;
    const QSharedPointer<OrraDevice> device = m_device;
    if (OrraMessageBox::question(this, window()->windowTitle(), OrraPrinterPanelModel::cancelQuestion(),
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
        return;
    // The printer may have changed while the question was up; the device refuses what no longer fits.
    if (device != m_device)
        return;
    // The print ends by the owner's wish only when the cancel went out: one that never reached the printer
    // leaves its print to end as it will.
    QFuture<bool> request = device->cancelPrint();
    auto* sent = new QFutureWatcher<bool>(this);
    connect(sent, &QFutureWatcher<bool>::finished, this, [this, sent, device] {
        sent->deleteLater();
        if (sent->result())
            emit cancelSent(device.data());
    });
    sent->setFuture(request);
    send(request);
}

void PrinterPanel::on_panelPrintFileButton_clicked() {
    emit printFileRequested();
}

void PrinterPanel::on_panelPlateClearButton_clicked() {
    emit plateCleared();
}

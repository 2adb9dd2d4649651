// Firmware update dialog: the page flow over the printer's firmware-update mode and the dfu-util driver.
#include "ui/FirmwareUpdateDialog.h"

#include "ui_FirmwareUpdateDialog.h"

#include "firmware/OrraDFUUpdate.h"
#include "printers/OrraDeviceRegistry.h"
#include "shell/OrraMessageBox.h"

#include <QDebug>
#include <QFutureWatcher>

namespace {
// Wait after the printer goes away before listing firmware-update devices once: 10 seconds.
constexpr std::chrono::milliseconds kDfuCheckDelay(10000);
// Interval between repeated listings while the not-connected page is shown: 5 seconds.
constexpr std::chrono::milliseconds kDfuPollInterval(5000);
} // namespace

FirmwareUpdateDialog::FirmwareUpdateDialog(QSharedPointer<OrraDevice> device, OrraWebClient* webClient,
                                           const OrraUpdateInfo& release, OrraDeviceRegistry* registry, QWidget* parent)
    : QDialog(parent), ui(new Ui::FirmwareUpdateDialog), m_release(release),
      m_install(new OrraFirmwareInstall(webClient, this)) {
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowModality(Qt::WindowModal);

    // The check fires once per start, while the poll repeats.
    m_dfuCheck.setSingleShot(true);
    // The defaults go through setDfuTimings, which can replace them later.
    setDfuTimings(kDfuCheckDelay, kDfuPollInterval);
    // Both timers belong to the dialog: neither can fire into a dialog that is gone.
    connect(&m_dfuPoll, &QTimer::timeout, this, [this] {
        if (!m_listings.idle())
            return; // a listing can take a minute; one at a time is enough
        listDfuDevices([this](int count) {
            if (OrraFirmwareUpdateSteps::onePrinterWaiting(count))
                showPage(Page::Prompt);
        });
    });
    connect(&m_dfuCheck, &QTimer::timeout, this, [this] {
        // Only while the dialog waits for the printer: once the owner is past the prompt, the check has
        // nothing left to decide.
        if (!OrraFirmwareUpdateSteps::waitsForPrinter(currentPage()))
            return;
        // Unlike the poll, the check decides both ways: a waiting printer leads to the prompt,
        // otherwise the not-connected page, whose handler starts the poll.
        listDfuDevices([this](int count) {
            showPage(OrraFirmwareUpdateSteps::onePrinterWaiting(count) ? Page::Prompt : Page::NotConnected);
        });
    });
    connect(m_install, &OrraFirmwareInstall::imageReady, this, [this] {
        // A listing ticket is taken for the upload; installFinished closes it with the page
        // current at that time.
        m_installListing = m_listings.begin(int(Page::Uploading));
        showPage(Page::Uploading);
    });
    connect(m_install, &OrraFirmwareInstall::progressChanged, this, [this](int progress) {
        // Field width 0 means no padding, so 42 reads as "42%".
        ui->firmwareProgressLabel->setText(QStringLiteral("%1%").arg(progress, 0, 10, QLatin1Char(' ')));
    });
    connect(m_install, &OrraFirmwareInstall::finished, this, &FirmwareUpdateDialog::installFinished);
    m_registry = registry;
    // Without a registry, a printer that comes back as a new device is not picked up.
    if (registry)
        connect(registry, &OrraDeviceRegistry::devicesChanged, this, &FirmwareUpdateDialog::devicesChanged);

    ui->deviceStack->setCurrentWidget(ui->notConnectedPage);
    // Called by hand so that the buttons and polling match the first page whether or not the stack
    // emitted a change.
    on_deviceStack_currentChanged();
    follow(std::move(device));
    // Asks the printer for its status at once.
    if (m_device)
        m_device->pollStatus();
    // Decides the first real page: Connected when the printer is there, otherwise the delayed
    // firmware-update check.
    deviceConnected();
}

FirmwareUpdateDialog::~FirmwareUpdateDialog() {
    delete ui;
}

void FirmwareUpdateDialog::setDfuTimings(std::chrono::milliseconds checkDelay, std::chrono::milliseconds pollInterval) {
    m_dfuCheck.setInterval(int(checkDelay.count()));
    m_dfuPoll.setInterval(int(pollInterval.count()));
}

bool FirmwareUpdateDialog::writing() const {
    // True while the current page may not be left.
    return !OrraFirmwareUpdateSteps::mayLeave(currentPage());
}

void FirmwareUpdateDialog::reject() {
    // Escape and closing the window are refused while the current page may not be left.
    if (!OrraFirmwareUpdateSteps::mayLeave(currentPage()))
        return;
    QDialog::reject();
}

void FirmwareUpdateDialog::follow(QSharedPointer<OrraDevice> device) {
    if (m_device)
        disconnect(m_device.data(), nullptr, this, nullptr);
    m_device = std::move(device);
    // The installer hears of every printer change, null included.
    m_install->notePrinter(m_device);
    if (m_device)
        connect(m_device.data(), &OrraDevice::deviceConnected, this, &FirmwareUpdateDialog::deviceConnected);
}

bool FirmwareUpdateDialog::printerConnected() const {
    // A printer reporting port 255 does not count as connected.
    return m_device && m_device->isConnected() && m_device->port() != 255;
}

void FirmwareUpdateDialog::devicesChanged(const QVector<uint8_t>& activePorts) {
    if (printerConnected() || !m_registry)
        return;
    // The printer came back, as a new device; a second printer plugged meanwhile is not ours.
    QList<QSharedPointer<OrraDevice>> attached;
    for (uint8_t port : activePorts)
        attached.append(m_registry->device(port));
    // The installer picks its own printer among those attached; none means the change concerned
    // another printer.
    const QSharedPointer<OrraDevice> back = m_install->ourPrinterAmong(attached);
    if (!back)
        return;
    follow(back);
    deviceConnected();
}

void FirmwareUpdateDialog::deviceConnected() {
    // After a successful flash, the printer's return closes the dialog as accepted.
    if (currentPage() == Page::Uploaded && printerConnected() && m_firmwareInstalled) {
        accept();
        return;
    }
    if (printerConnected()) {
        // Back during the installation (restarting after the flash, before it was reported): only the
        // installation's outcome moves the page on.
        if (m_install->isRunning())
            return;
        // The printer is back, so a pending firmware-update check is cancelled.
        m_dfuCheck.stop();
        showPage(Page::Connected);
        return;
    }
    // The printer needs a moment to show up in firmware-update mode after it went away.
    if (OrraFirmwareUpdateSteps::waitsForPrinter(currentPage()))
        m_dfuCheck.start();
}

void FirmwareUpdateDialog::on_deviceStack_currentChanged() {
    const Page page = currentPage();
    const OrraFirmwareUpdateSteps::Buttons buttons = OrraFirmwareUpdateSteps::buttons(page);
    ui->nextButton->setEnabled(buttons.nextEnabled);
    ui->nextButton->setVisible(buttons.nextVisible);
    ui->closeButton->setEnabled(buttons.closeEnabled);

    if (page == Page::NotConnected) {
        // The isActive test keeps an already running poll from restarting its interval.
        if (!m_dfuPoll.isActive())
            m_dfuPoll.start();
    } else {
        m_dfuPoll.stop();
    }
    // On the Connected page the printer is asked to enter firmware-update mode, only when the
    // installer's mayEnterDfu allows it.
    if (page == Page::Connected && m_device && m_install->mayEnterDfu(*m_device))
        m_device->enterDfu();
}

void FirmwareUpdateDialog::on_nextButton_clicked() {
    // Next acts only on the prompt page.
    if (currentPage() != Page::Prompt)
        return;
    // The uploading page is shown before the download starts, so its buttons apply at once.
    showPage(Page::Uploading);
    downloadFirmware();
}

void FirmwareUpdateDialog::on_closeButton_clicked() {
    close();
}

void FirmwareUpdateDialog::on_firmwareDownloadAgainButton_clicked() {
    showPage(Page::Uploading);
    downloadFirmware();
}

void FirmwareUpdateDialog::downloadFirmware() {
    m_install->install(m_release);
}

void FirmwareUpdateDialog::installFinished(OrraFirmwareInstall::Outcome outcome) {
    // Closes the upload's listing ticket before the page changes.
    m_listings.finish(m_installListing, int(currentPage()), false);
    switch (outcome) {
    case OrraFirmwareInstall::Outcome::Installed:
        m_firmwareInstalled = true;
        // The Uploaded page waits for the printer to return; if it is already back,
        // deviceConnected accepts right away.
        showPage(Page::Uploaded);
        // The printer may have come back before the flash was reported.
        if (printerConnected())
            deviceConnected();
        break;
    case OrraFirmwareInstall::Outcome::FlashFailed:
        OrraMessageBox::critical(this, windowTitle(),
                                 tr("Cannot install the printer firmware.\nPlease check that the printer is "
                                    "connected to the computer and try again.\nIf the problem persist, please "
                                    "contact us for assistance."));
        // The fallback page depends on whether the printer is still connected.
        showPage(OrraFirmwareUpdateSteps::fallback(printerConnected()));
        break;
    case OrraFirmwareInstall::Outcome::NoPrinterWaiting:
        showPage(OrraFirmwareUpdateSteps::fallback(printerConnected()));
        break;
    case OrraFirmwareInstall::Outcome::DownloadFailed:
        showPage(Page::DownloadError);
        break;
    }
}

void FirmwareUpdateDialog::listDfuDevices(std::function<void(int count)> done) {
    // The ticket records the page at the start; done is called only when m_listings.finish, given
    // the page at the end and whether an install runs, returns true.
    const int ticket = m_listings.begin(int(currentPage()));
    // The watcher is the dialog's child: a listing that ends after the dialog is gone reaches nobody.
    auto* watcher = new QFutureWatcher<QList<OrraDFUDevice>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher, ticket, done] {
        // deleteLater, not delete, because the watcher is still emitting finished.
        watcher->deleteLater();
        const QList<OrraDFUDevice> devices = watcher->result();
        if (m_listings.finish(ticket, int(currentPage()), m_install->isRunning()))
            done(devices.size());
    });
    // setFuture comes after the connect, so a future that has already finished is still reported.
    watcher->setFuture(OrraDFUUpdate::listDevices(OrraDFUUpdate::dfuUtilProgram()));
}

FirmwareUpdateDialog::Page FirmwareUpdateDialog::currentPage() const {
    const QWidget* page = ui->deviceStack->currentWidget();
    if (page == ui->connectedPage)
        return Page::Connected;
    if (page == ui->firmwareDownloadErrorPage)
        return Page::DownloadError;
    if (page == ui->firmwarePromptPage)
        return Page::Prompt;
    if (page == ui->firmwareUploadingPage)
        return Page::Uploading;
    if (page == ui->firmwareUploadedPage)
        return Page::Uploaded;
    // Any other widget, notConnectedPage included, maps to NotConnected.
    return Page::NotConnected;
}

void FirmwareUpdateDialog::showPage(Page page) {
    // The order must match the Page values, since int(page) indexes this array.
    QWidget* const pages[] = {ui->notConnectedPage,   ui->connectedPage,         ui->firmwareDownloadErrorPage,
                              ui->firmwarePromptPage, ui->firmwareUploadingPage, ui->firmwareUploadedPage};
    static_assert(int(Page::Uploaded) == 5, "one form page per step page");
    ui->deviceStack->setCurrentWidget(pages[int(page)]);
}

// The first-run setup wizard: cable set-up, firmware, store account and the printer's Wi-Fi, in one window.
#include "ui/WinInstallWindow.h"
#include "ui_WinInstallWindow.h"

#include "cloud/OrraDeployment.h"
#include "cloud/OrraWebClient.h"
#include "firmware/OrraDFUDevice.h"
#include "firmware/OrraDFUUpdate.h"
#include "printers/OrraDevice.h"
#include "printers/OrraDeviceRegistry.h"
#include "shell/OrraLinkOpener.h"
#include "shell/OrraMessageBox.h"
#include "shell/OrraResources.h"
#include "shell/OrraSettings.h"
#include "ui/ForgotPasswordDialog.h"
#include "ui/ProxyDialog.h"
#include "ui/Spinner.h"
#include "ui/WiFiDialog.h"
#include "wifi/WiFiClient.h"
#include "wifi/WiFiModel.h"
#include "wifi/WiFiNetworkDelegate.h"
#include "wifi/WiFiStatusText.h"

#include <QAuthenticator>
#include <QCloseEvent>
#include <QCoreApplication>
#include <QDebug>
#include <QFutureWatcher>
#include <QHeaderView>
#include <QNetworkAccessManager>
#include <QProcess>
#include <QStyle>
#include <QTimer>

#include <stdexcept>

namespace {

// The role read from a row's name column for the network's security type, cast to
// OrraDevice::SecurityType in on_wifiConnectButton_clicked.
constexpr int SecurityRole = Qt::UserRole + 1;

// Runs onResult with the future's value on the GUI thread; nothing runs once the window is gone, as the
// watcher is its child. A failure that escaped the printer task reads as the value's default.
template <typename T, typename F> void watch(QObject* owner, const QFuture<T>& future, F onResult) {
    // Parented to owner and deleted after its one result, so a call leaves nothing behind.
    auto* watcher = new QFutureWatcher<T>(owner);
    // owner as the context object means the lambda is dropped if owner is destroyed before the
    // future ends.
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, onResult] {
        // Value-initialised, so a failed task gives T{}: false for bool, an empty list, a
        // default-built status.
        T value{};
        try {
            // result() rethrows an exception stored in the future; it is caught here so onResult
            // still runs.
            value = watcher->result();
        } catch (...) {
        }
        watcher->deleteLater();
        onResult(value);
    });
    // Set after connecting, so a future that is already finished still reaches the handler.
    watcher->setFuture(future);
}

template <typename F> void watchVoid(QObject* owner, const QFuture<void>& future, F onDone) {
    auto* watcher = new QFutureWatcher<void>(owner);
    QObject::connect(watcher, &QFutureWatcherBase::finished, owner, [watcher, onDone] {
        try {
            // For a void future this is where a stored exception comes back; the future has
            // finished, so the call returns at once.
            watcher->waitForFinished();
        } catch (...) {
        }
        watcher->deleteLater();
        onDone();
    });
    watcher->setFuture(future);
}

} // namespace

WinInstallWindow::WinInstallWindow(OrraWebClient* webClient, const OrraDeployment& deployment,
                                   SupportReportRunner runSupportReport, QWidget* parent)
    : QMainWindow(parent), ui(new Ui::WinInstallWindow), m_webClient(webClient), m_deployment(deployment),
      m_runSupportReport(std::move(runSupportReport)),
      m_launcher([](const QString& program, const QStringList& arguments) {
          // Started detached, the new process is not tied to this one; setLauncher can replace
          // this function.
          return QProcess::startDetached(program, arguments);
      }),
      m_registry(OrraDeviceRegistry::instance()), m_device(m_registry->device(255)), m_settings(new OrraSettings),
      m_wifiModel(new WiFiModel(this)), m_install(new OrraFirmwareInstall(webClient, this)) {
    ui->setupUi(this);
    setWindowTitle(windowTitle().arg(QCoreApplication::applicationVersion()));
    setFixedSize(500, 360);

    ui->wifiTable->setModel(m_wifiModel);
    QHeaderView* header = ui->wifiTable->horizontalHeader();
    // Columns 0, 2 and 3 are fixed at 28 pixels and column 1 takes the remaining width.
    for (int column : {0, 2, 3}) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        header->resizeSection(column, 28);
    }
    header->setSectionResizeMode(1, QHeaderView::Stretch);
    ui->wifiTable->setItemDelegateForColumn(WiFiModel::NameColumn, new WiFiNetworkDelegate(ui->wifiTable));
    // Moving the current row rechecks the Join button; a model reset leaves no current row, which
    // enables the button with no tooltip.
    connect(ui->wifiTable->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &WinInstallWindow::updateWifiJoinButton);
    connect(m_wifiModel, &QAbstractItemModel::modelReset, this, &WinInstallWindow::updateWifiJoinButton);

    // Runs before the pictures below are loaded from :/images.
    OrraResources::initialize();
    const QList<QLabel*> pictures{ui->connect1Picture, ui->connect2Picture, ui->connect3Picture, ui->connect4Picture};
    for (int i = 0; i < pictures.size(); ++i)
        pictures[i]->setPixmap(QPixmap(QStringLiteral(":/images/Connect%1.png").arg(i + 1))
                                   .scaled(QSize(280, 175), Qt::KeepAspectRatio, Qt::SmoothTransformation));

    ui->wifiSpinner->setInnerRadius(4);
    ui->wifiSpinner->setLineLength(5);
    ui->wifiSpinner->setLineWidth(2);
    // A Spinner starts turning when built; stopping it here hides it until a Wi-Fi query starts
    // it.
    ui->wifiSpinner->stop();

    // Once, here: connecting on every attempt would run each answer once per earlier attempt.
    connect(m_webClient, &OrraWebClient::logInCompleted, this, &WinInstallWindow::loggedIn);
    connect(m_webClient, &OrraWebClient::userPrinters, this, &WinInstallWindow::userPrinters);
    connect(m_webClient, &OrraWebClient::printerRegistered, this, &WinInstallWindow::printerRegistered);
    connect(m_webClient, &OrraWebClient::firmwareUpdateInfo, this, &WinInstallWindow::firmwareInfoReceived);
    connect(m_webClient->networkAccessManager(), &QNetworkAccessManager::proxyAuthenticationRequired, this,
            &WinInstallWindow::requestproxyAuth);
    connect(m_install, &OrraFirmwareInstall::imageReady, this, [this] {
        // From here the flow is in its flashing state, so updateNavigation greys out Cancel and
        // Back.
        m_flow.flashStarted();
        updateNavigation();
        // A listing ticket for the uploading subpage, held until installFinished finishes it.
        m_installListing = m_dfuGate.begin(OrraSetupFlow::UploadingSubpage);
    });
    connect(m_install, &OrraFirmwareInstall::progressChanged, this, [this](int progress) {
        // A field width of 0 means no padding: 42 becomes "42%".
        ui->firmwareProgressLabel->setText(QStringLiteral("%1%").arg(progress, 0, 10, QLatin1Char(' ')));
    });
    connect(m_install, &OrraFirmwareInstall::finished, this, &WinInstallWindow::installFinished);
    m_wakeKeeper.followFirmwareInstall(m_install);

    // With no Wi-Fi interface, or one that throws while being opened, m_wifiClient stays null and
    // a refresh only asks the printer.
    try {
        const QList<WiFiInterface> interfaces = WiFiClient::interfaces();
        if (!interfaces.isEmpty()) {
            // Only the first interface is used; scan results go straight into the model.
            m_wifiClient = new WiFiClient(interfaces.first(), this);
            connect(m_wifiClient, &WiFiClient::scanCompleted, m_wifiModel, &WiFiModel::setNetworks);
        }
    } catch (const std::exception& e) {
        qWarning() << "Cannot open wifi interface" << e.what();
    }

    ui->mainStack->setCurrentIndex(OrraSetupFlow::ConnectPage);
    ui->connectStack->setCurrentIndex(0);
    ui->deviceStack->setCurrentIndex(OrraSetupFlow::NotConnectedSubpage);
    ui->storeStack->setCurrentIndex(OrraSetupFlow::LoginSubpage);
    // Called directly because setting an index the stack already shows emits nothing, and the
    // first page still needs its menu marks and buttons.
    on_mainStack_currentChanged(OrraSetupFlow::ConnectPage);

    connect(m_registry, &OrraDeviceRegistry::devicesChanged, this, &WinInstallWindow::connectedDevicesChanged);
    // Handles the printers already attached, with no wait for the first change.
    connectedDevicesChanged(m_registry->activePorts());
}

WinInstallWindow::~WinInstallWindow() = default;

void WinInstallWindow::setLauncher(Launcher launcher) {
    m_launcher = std::move(launcher);
}

OrraSetupFlow::Page WinInstallWindow::page() const {
    // The enum values are stack indexes, so the order of pages in the form must match
    // OrraSetupFlow's enums; the same holds for the other stacks.
    return OrraSetupFlow::Page(ui->mainStack->currentIndex());
}

OrraSetupFlow::FirmwareSubpage WinInstallWindow::firmwareSubpage() const {
    return OrraSetupFlow::FirmwareSubpage(ui->deviceStack->currentIndex());
}

bool WinInstallWindow::firmwarePageShown() const {
    return page() == OrraSetupFlow::FirmwarePage;
}

void WinInstallWindow::showFirmwareSubpage(OrraSetupFlow::FirmwareSubpage subpage) {
    // When the index differs, the stack's change signal runs on_deviceStack_currentChanged.
    if (ui->deviceStack->currentIndex() == subpage)
        on_deviceStack_currentChanged(); // showing a page again does what showing it does
    else
        ui->deviceStack->setCurrentIndex(subpage);
}

void WinInstallWindow::showConnectedOrNotConnected() {
    // The choice rests on whether the current device reports itself connected at this moment.
    showFirmwareSubpage(m_device->isConnected() ? OrraSetupFlow::ConnectedSubpage : OrraSetupFlow::NotConnectedSubpage);
}

// Navigation -------------------------------------------------------------------------------------------

void WinInstallWindow::on_nextButton_clicked() {
    using Action = OrraSetupFlow::NextAction;
    // OrraSetupFlow decides from the positions of all four stacks; this switch only carries the
    // answer out.
    const Action action = m_flow.nextAction(page(), ui->connectStack->currentIndex(), firmwareSubpage(),
                                            OrraSetupFlow::StoreSubpage(ui->storeStack->currentIndex()));
    switch (action) {
    case Action::NextPicture:
        // The next setup picture within the connect page.
        ui->connectStack->setCurrentIndex(ui->connectStack->currentIndex() + 1);
        break;
    case Action::AdvancePage:
        advance();
        break;
    case Action::FetchFirmware:
        // Shown before the request goes out; fetchFirmware resets its progress label to 0%.
        showFirmwareSubpage(OrraSetupFlow::UploadingSubpage);
        fetchFirmware();
        break;
    case Action::LogIn:
        loginUser();
        break;
    case Action::RegisterPrinter:
        registerPrinter();
        break;
    case Action::AskContinueOverUsb:
        // Default is Yes; No leaves the window where it is, and only Yes tells the flow and moves
        // on.
        if (OrraMessageBox::warning(this, windowTitle(), OrraSetupFlow::continueOverUsbQuestion(),
                                    QMessageBox::Yes | QMessageBox::No, QMessageBox::Yes) == QMessageBox::Yes) {
            m_flow.continueOverUsb();
            advance();
        }
        break;
    case Action::Finish: {
        openPage(OrraDeployment::SetupPage);
        // The arguments are taken before close(); an empty list means the program is not started
        // again.
        const QStringList arguments = m_flow.relaunchArguments(m_deployment.set() == OrraDeployment::Development);
        close();
        // A failed start is only logged.
        if (!arguments.isEmpty() && !m_launcher(QCoreApplication::applicationFilePath(), arguments))
            qWarning() << "Cannot start the program again for the USB bridge";
        break;
    }
    case Action::Nothing:
        break;
    }
}

void WinInstallWindow::advance() {
    // The stack's change signal then runs on_mainStack_currentChanged for the new page.
    ui->mainStack->setCurrentIndex(ui->mainStack->currentIndex() + 1);
}

void WinInstallWindow::actAsNextOnWifiPage() {
    // Answers that come in after the owner left the page belong to nothing on screen.
    if (page() == OrraSetupFlow::WifiPage)
        on_nextButton_clicked();
}

void WinInstallWindow::on_prevButton_clicked() {
    switch (page()) {
    case OrraSetupFlow::ConnectPage:
        // On the connect page Back steps back through the pictures and stops at the first one.
        if (ui->connectStack->currentIndex() > 0)
            ui->connectStack->setCurrentIndex(ui->connectStack->currentIndex() - 1);
        break;
    case OrraSetupFlow::StorePage:
        // On the store page Back returns to the login subpage instead of the previous page.
        ui->storeStack->setCurrentIndex(OrraSetupFlow::LoginSubpage);
        break;
    default:
        // Every other page goes one page back.
        ui->mainStack->setCurrentIndex(ui->mainStack->currentIndex() - 1);
        break;
    }
}

void WinInstallWindow::on_cancelButton_clicked() {
    close();
}

void WinInstallWindow::closeEvent(QCloseEvent* event) {
    // OrraSetupFlow decides from the page whether to close at once, refuse during a flash, or ask
    // first.
    switch (m_flow.closeAction(page())) {
    case OrraSetupFlow::CloseAction::Close:
        event->accept();
        return;
    case OrraSetupFlow::CloseAction::RefuseWhileFlashing:
        event->ignore();
        OrraMessageBox::warning(this, windowTitle(), OrraSetupFlow::flashingCloseRefusal());
        return;
    case OrraSetupFlow::CloseAction::Confirm:
        break;
    }
    // Default is No, so Enter keeps the window open; Help keeps it open too and runs the support
    // report.
    const QMessageBox::StandardButton answer =
        OrraMessageBox::warning(this, windowTitle(), OrraSetupFlow::leaveQuestion(),
                                QMessageBox::Yes | QMessageBox::No | QMessageBox::Help, QMessageBox::No);
    if (answer == QMessageBox::Yes) {
        event->accept();
        return;
    }
    event->ignore();
    if (answer == QMessageBox::Help)
        on_supportButton_clicked();
}

void WinInstallWindow::on_mainStack_currentChanged(int index) {
    const QList<QLabel*> menu{ui->menuConnectLabel, ui->menuFirmwareLabel, ui->menuStoreLabel, ui->menuWifiLabel,
                              ui->menuEndLabel};
    for (int i = 0; i < menu.size(); ++i) {
        // The style sheet marks the page's own menu label; index follows the menu order, connect
        // to end.
        menu[i]->setProperty("active", i == index);
        // Property selectors of the style sheet are only looked at when the widget is polished again.
        menu[i]->style()->unpolish(menu[i]);
        menu[i]->style()->polish(menu[i]);
    }

    // Leaving the Wi-Fi page empties the network list.
    if (index != OrraSetupFlow::WifiPage)
        m_wifiModel->clear();
    // Leaving the firmware page lets DFU polling run on for a short while and then stop.
    if (index != OrraSetupFlow::FirmwarePage)
        lingerDfuPolling();

    switch (OrraSetupFlow::Page(index)) {
    case OrraSetupFlow::FirmwarePage:
        refreshNotConnectedText();
        // A printer already connected goes straight to the connected subpage, which may send it
        // into update mode.
        if (m_device->isConnected()) {
            showFirmwareSubpage(OrraSetupFlow::ConnectedSubpage);
        } else {
            // Polling starts here only when the not-connected subpage is already current;
            // otherwise on_deviceStack_currentChanged starts it when that subpage appears.
            if (firmwareSubpage() == OrraSetupFlow::NotConnectedSubpage)
                startDfuPolling();
            // One listing right away instead of waiting for the first poll; as a non-poll its
            // answer may also move the page back.
            listDfuForPage(false);
        }
        break;
    case OrraSetupFlow::WifiPage:
        enterWifiPage();
        break;
    default:
        break;
    }
    updateNavigation();
}

void WinInstallWindow::on_connectStack_currentChanged(int) {
    updateNavigation();
}

void WinInstallWindow::on_storeStack_currentChanged() {
    updateNavigation();
}

void WinInstallWindow::updateNavigation() {
    // Both buttons start enabled and Next reads Next; only the pages below narrow that.
    bool back = true;
    bool next = true;
    QString nextText = tr("&Next >");
    switch (page()) {
    case OrraSetupFlow::ConnectPage:
        back = OrraSetupFlow::backEnabledOnConnect(ui->connectStack->currentIndex());
        break;
    case OrraSetupFlow::FirmwarePage:
        nextText = OrraSetupFlow::nextButtonText(firmwareSubpage());
        // Text and state of Next follow the firmware subpage.
        next = OrraSetupFlow::nextEnabledOnFirmware(firmwareSubpage());
        // From fetching the image until the printer is back and its head raised, the step must finish
        // where it is.
        back = m_flow.setupState() == OrraSetupFlow::Idle && firmwareSubpage() != OrraSetupFlow::UploadingSubpage;
        break;
    case OrraSetupFlow::StorePage:
        back = OrraSetupFlow::backEnabledOnStore(OrraSetupFlow::StoreSubpage(ui->storeStack->currentIndex()));
        break;
    default:
        break;
    }
    ui->prevButton->setEnabled(back);
    ui->nextButton->setEnabled(next);
    ui->nextButton->setText(nextText);
    // Cancel is disabled only while flashing, on any page.
    ui->cancelButton->setEnabled(m_flow.setupState() != OrraSetupFlow::Flashing);
}

// Printer ----------------------------------------------------------------------------------------------

void WinInstallWindow::connectedDevicesChanged(QVector<uint8_t> ports) {
    // The printer being set up, by its port or CPU id: a second printer plugged while ours is away in update
    // mode is not ours, and with both attached ours is still the one shown.
    QList<QSharedPointer<OrraDevice>> attached;
    for (uint8_t port : ports)
        attached.append(m_registry->device(port));
    // m_install picks our printer among the attached ones; none found falls back to the registry's
    // device for port 255.
    QSharedPointer<OrraDevice> next = m_install->ourPrinterAmong(attached);
    if (!next)
        next = m_registry->device(255);
    // The same device needs no rewiring.
    if (next == m_device)
        return;
    // Drops every connection from the old device to this window, so its connection signals stop
    // arriving here.
    if (m_device)
        disconnect(m_device.data(), nullptr, this, nullptr);
    m_device = next;
    m_install->notePrinter(m_device);
    // m_lastConnected holds the state deviceConnected last handled, so a swap between two devices
    // in the same state causes no extra call.
    connect(m_device.data(), &OrraDevice::deviceConnected, this, &WinInstallWindow::deviceConnected);
    // The device that went away already said so; only a change of connection is news.
    if (m_device->isConnected() != m_lastConnected)
        deviceConnected();
}

void WinInstallWindow::deviceConnected() {
    const bool connected = m_device->isConnected();
    m_lastConnected = connected;
    m_install->notePrinter(m_device);
    // A connected printer is asked for its status at once.
    if (connected)
        m_device->pollStatus();

    using Action = OrraSetupFlow::ConnectionAction;
    // The flow decides from the connection, whether the firmware page is on screen and whether an
    // install is under way.
    switch (m_flow.deviceConnectionChanged(connected, firmwarePageShown(), installing())) {
    case Action::RaiseHead: {
        // A copy keeps this device alive and is the one told to leave Wi-Fi, even if m_device
        // changes before the head is up.
        QSharedPointer<OrraDevice> device = m_device;
        watchVoid(this, device->raiseHead(), [this, device] {
            m_flow.headRaised();
            device->disconnectWifi();
            // The page moves on only if the owner is still on the firmware page.
            if (firmwarePageShown())
                advance();
            updateNavigation();
        });
        break;
    }
    case Action::ShowConnected:
        showFirmwareSubpage(OrraSetupFlow::ConnectedSubpage);
        break;
    case Action::ListDfuLater:
        // A delayed listing; as a non-poll it may move the page whatever number of devices it
        // finds.
        QTimer::singleShot(OrraSetupFlow::DfuListingAfterDisconnectMs, this, [this] { listDfuForPage(false); });
        break;
    case Action::Nothing:
        break;
    }
}

void WinInstallWindow::queryDeviceWiFi() {
    if (!m_device->isConnected()) {
        // No printer to ask: a join still awaited went with it.
        ui->wifiSpinner->stop();
        // The flow is told the printer is gone, and its answer goes through the same actions as a
        // status reply.
        applyWifiAction(m_flow.printerGone());
        return;
    }
    ui->wifiSpinner->start();
    // The status comes back through watch; a failed query delivers a default-built OrraWiFiStatus.
    watch(this, m_device->queryWiFiStatus(), [this](const OrraWiFiStatus& status) { wifiConnected(status); });
}

void WinInstallWindow::scanDeviceWiFi() {}

// Firmware step ----------------------------------------------------------------------------------------

void WinInstallWindow::refreshNotConnectedText() {
    const OrraDevice::AttachedCounts counts = m_device->attachedCounts();
    ui->notConnectedLabel->setText(OrraSetupFlow::notConnectedText(counts));
    ui->notConnectedHelpLabel->setText(OrraSetupFlow::notConnectedHelpText(counts));
}

void WinInstallWindow::on_deviceStack_currentChanged() {
    switch (firmwareSubpage()) {
    case OrraSetupFlow::NotConnectedSubpage:
        // The counts shown are those the current device reports when the subpage appears.
        refreshNotConnectedText();
        if (firmwarePageShown())
            startDfuPolling();
        break;
    case OrraSetupFlow::ConnectedSubpage:
        // The printer is sent into update mode only when the flow allows it for the page on
        // screen, no install runs, and m_install agrees for this printer.
        if (m_flow.mayEnterDfu(firmwarePageShown(), !installing() && m_install->mayEnterDfu(*m_device)))
            m_device->enterDfu();
        break;
    case OrraSetupFlow::UploadedSubpage:
        // Reaching the uploaded subpage reruns the connection handling, so a printer already back
        // after flashing is acted on without waiting for its signal.
        deviceConnected();
        break;
    default:
        break;
    }
    // Any subpage other than not-connected lets the polling run on briefly and then stop.
    if (firmwareSubpage() != OrraSetupFlow::NotConnectedSubpage)
        lingerDfuPolling();
    updateNavigation();
}

bool WinInstallWindow::installing() const {
    // Counts from the firmware request until the install ends, so the wait for the server's answer
    // counts as installing too.
    return m_awaitingFirmwareInfo || m_install->isRunning();
}

void WinInstallWindow::startDfuPolling() {
    // The generation rises on every start, even with the timer already running, so an earlier
    // linger sees a newer generation and keeps the timer.
    ++m_dfuPollGeneration;
    if (m_dfuPollTimer)
        return;
    m_dfuPollTimer = new QTimer(this);
    m_dfuPollTimer->setInterval(OrraSetupFlow::DfuPollIntervalMs);
    connect(m_dfuPollTimer, &QTimer::timeout, this, [this] { listDfuForPage(true); });
    m_dfuPollTimer->start();
}

void WinInstallWindow::lingerDfuPolling() {
    if (!m_dfuPollTimer)
        return;
    // Example: the owner leaves at generation 3 and comes back before the linger ends;
    // startDfuPolling makes it 4, the linger sees 3 != 4 and the timer keeps running.
    const int generation = m_dfuPollGeneration;
    QPointer<QTimer> timer = m_dfuPollTimer;
    // The timer as context drops the single shot if the timer is deleted first; the QPointer check
    // inside covers the same case.
    QTimer::singleShot(OrraSetupFlow::DfuPollLingerMs, timer, [this, timer, generation] {
        if (generation != m_dfuPollGeneration || !timer)
            return;
        timer->stop();
        timer->deleteLater();
    });
}

void WinInstallWindow::listDfuForPage(bool poll) {
    // A poll waits for the listing in flight; any other listing makes the older one's answer stale.
    if (poll && !m_dfuGate.idle())
        return;
    // Each listing takes a ticket for the subpage shown now; finish later decides from the ticket,
    // the subpage shown then and whether a flash runs whether the answer still applies.
    const int ticket = m_dfuGate.begin(ui->deviceStack->currentIndex());
    watch(this, OrraDFUUpdate::listDevices(OrraDFUUpdate::dfuUtilProgram()),
          [this, ticket, poll](const QList<OrraDFUDevice>& devices) {
              const bool flashing = m_flow.setupState() == OrraSetupFlow::Flashing;
              if (!m_dfuGate.finish(ticket, ui->deviceStack->currentIndex(), flashing))
                  return;
              // Polls only ever bring the printer forward, never back to the not-connected page.
              if (poll && devices.size() != 1)
                  return;
              // Example: a poll that finds no device or two devices changes nothing, one that
              // finds exactly one moves the page on; a non-poll applies any count.
              applyDfuListing(devices);
          });
}

void WinInstallWindow::applyDfuListing(const QList<OrraDFUDevice>& devices) {
    // A listing started before a flash can arrive during or after it; only the flash moves the page then.
    if (!m_flow.acceptsDfuListing(firmwarePageShown(), firmwareSubpage()))
        return;
    // The flow chooses the subpage from the number of devices in update mode.
    const OrraSetupFlow::FirmwareSubpage next = m_flow.pageForDfuListing(devices.size());
    if (next == OrraSetupFlow::NotConnectedSubpage)
        refreshNotConnectedText();
    showFirmwareSubpage(next);
}

void WinInstallWindow::on_firmwareDownloadAgainButton_clicked() {
    showFirmwareSubpage(OrraSetupFlow::UploadingSubpage);
    fetchFirmware();
}

void WinInstallWindow::fetchFirmware() {
    // Cleared so the percentage of an earlier attempt does not stay on screen.
    ui->firmwareProgressLabel->setText(QStringLiteral("0%"));
    // Set before the request, so firmwareInfoReceived takes only an answer to a request still
    // awaited.
    m_awaitingFirmwareInfo = true;
    // At Install the printer is away in update mode and the window shows the registry's empty device.
    m_webClient->queryFirmwareUpdates(QString(), m_install->printerCpuId());
}

void WinInstallWindow::firmwareInfoReceived(OrraUpdateInfo info) {
    // An answer with no request waiting for it is dropped.
    if (!m_awaitingFirmwareInfo)
        return;
    m_awaitingFirmwareInfo = false;
    // Any non-zero error goes to the download-error subpage without an install starting.
    if (info.error() != 0) {
        showFirmwareSubpage(OrraSetupFlow::DownloadErrorSubpage);
        return;
    }
    // The install reports back through imageReady, progressChanged and finished, connected in the
    // constructor.
    m_install->install(info);
}

void WinInstallWindow::installFinished(OrraFirmwareInstall::Outcome outcome) {
    // Finishes the listing ticket taken at imageReady, whatever the outcome.
    m_dfuGate.finish(m_installListing, OrraSetupFlow::UploadingSubpage, false);
    switch (outcome) {
    case OrraFirmwareInstall::Outcome::Installed:
        m_flow.flashSucceeded();
        updateNavigation();
        // The uploaded subpage follows after FlashedPageDelayMs, and showing it reruns
        // deviceConnected.
        QTimer::singleShot(OrraSetupFlow::FlashedPageDelayMs, this,
                           [this] { showFirmwareSubpage(OrraSetupFlow::UploadedSubpage); });
        return;
    case OrraFirmwareInstall::Outcome::DownloadFailed:
        showFirmwareSubpage(OrraSetupFlow::DownloadErrorSubpage);
        return;
    case OrraFirmwareInstall::Outcome::NoPrinterWaiting:
    // Both share the path below: the flow is told, the owner warned, and the subpage chosen by
    // whether the printer is attached.
    case OrraFirmwareInstall::Outcome::FlashFailed:
        break;
    }
    m_flow.flashFailed();
    OrraMessageBox::critical(this, windowTitle(),
                             tr("Cannot install the printer firmware.\nPlease check that the printer is connected "
                                "to the computer and try again.\nIf the problem persist, please contact us for "
                                "assistance."));
    showConnectedOrNotConnected();
}

// Store step -------------------------------------------------------------------------------------------

void WinInstallWindow::loginUser() {
    // Checked before any request: a non-empty text is both shown and stops the attempt.
    const QString problem = OrraSetupFlow::signInProblem(ui->loginEmailEdit->text(), ui->loginPasswordEdit->text());
    ui->loginErrorLabel->setText(problem);
    if (!problem.isEmpty())
        return;
    // The veil stays until loggedIn clears it.
    setBusy(true);
    m_webClient->logIn(ui->loginEmailEdit->text(), ui->loginPasswordEdit->text());
}

void WinInstallWindow::loggedIn(OrraWebError error) {
    setBusy(false);
    ui->loginErrorLabel->clear();
    // Any answer returns to the login subpage, also when userPrinters passes a login error through
    // here.
    ui->storeStack->setCurrentIndex(OrraSetupFlow::LoginSubpage);
    if (error != 0) {
        ui->loginErrorLabel->setText(OrraSetupFlow::loginErrorText(error));
        return;
    }
    // Name and tokens are saved only after a successful login, and then the account's printers are
    // asked for.
    m_settings->setWebUser(ui->loginEmailEdit->text());
    m_settings->setWebAccessToken(m_webClient->accessToken());
    m_settings->setWebRefreshToken(m_webClient->refreshToken());
    ui->storePrinterErrorLabel->clear();
    setBusy(true);
    m_webClient->queryUserPrinters();
}

void WinInstallWindow::userPrinters(OrraWebError error, QStringList cpuIds) {
    setBusy(false);
    // The flow decides from the error, the account's CPU ids and this printer's CPU id.
    switch (OrraSetupFlow::printersAction(error, cpuIds, m_device->cpuId())) {
    case OrraSetupFlow::PrintersAction::ShowLoginError:
        // loggedIn shows the error text and returns to the login subpage.
        loggedIn(error);
        break;
    case OrraSetupFlow::PrintersAction::SkipRegistration:
        // Only while still on the store page; an answer after the owner left it changes nothing.
        if (page() == OrraSetupFlow::StorePage)
            ui->mainStack->setCurrentIndex(OrraSetupFlow::WifiPage);
        break;
    case OrraSetupFlow::PrintersAction::AskPrinterName:
        ui->storeStack->setCurrentIndex(OrraSetupFlow::PrinterSubpage);
        break;
    }
}

void WinInstallWindow::registerPrinter() {
    const QString name = ui->printerNameEdit->text();
    const QString problem = OrraSetupFlow::printerNameProblem(name);
    ui->storePrinterErrorLabel->setText(problem);
    if (!problem.isEmpty())
        return;
    setBusy(true);
    // The model, CPU id and firmware details are read from the device at the moment of the
    // request.
    m_webClient->registerPrinter(name, m_device->model(), m_device->cpuId(), m_device->fwName(), m_device->fwVersion(),
                                 m_device->protoVersion());
}

void WinInstallWindow::printerRegistered(OrraWebError error) {
    setBusy(false);
    // An empty text means the registration went through.
    const QString problem = OrraSetupFlow::registrationErrorText(error);
    ui->storePrinterErrorLabel->setText(problem);
    // The Wi-Fi page follows only if the text is empty and the owner is still on the store page.
    if (problem.isEmpty() && page() == OrraSetupFlow::StorePage)
        ui->mainStack->setCurrentIndex(OrraSetupFlow::WifiPage);
}

void WinInstallWindow::on_forgotPasswordLabel_linkActivated() {
    // exec() blocks until the dialog closes; the dialog is destroyed when this method returns.
    ForgotPasswordDialog dialog(m_webClient, this);
    dialog.exec();
}

void WinInstallWindow::on_loginRegisterLabel_linkActivated() {
    openPage(OrraDeployment::StorePage);
}

void WinInstallWindow::on_linkStoreButton_clicked() {
    openPage(OrraDeployment::StorePage);
}

void WinInstallWindow::requestproxyAuth(const QNetworkProxy&, QAuthenticator* authenticator) {
    ProxyDialog dialog(this);
    // A cancelled dialog leaves the authenticator untouched.
    if (dialog.exec() == QDialog::Accepted) {
        authenticator->setUser(dialog.user());
        authenticator->setPassword(dialog.password());
    }
}

// Wi-Fi step -------------------------------------------------------------------------------------------

void WinInstallWindow::enterWifiPage() {
    // The flow learns of the page entry before the first scan and status query go out.
    m_flow.wifiPageEntered();
    on_wifiRefreshButton_clicked();
}

void WinInstallWindow::on_wifiRefreshButton_clicked() {
    // Without a Wi-Fi client only the printer is asked.
    if (m_wifiClient)
        m_wifiClient->startScan();
    queryDeviceWiFi();
}

void WinInstallWindow::on_wifiConnectButton_clicked() {
    const QModelIndex current = ui->wifiTable->currentIndex();
    if (!current.isValid())
        return;
    // The roles live on the name column, whichever column was clicked.
    const QModelIndex nameIndex = m_wifiModel->index(current.row(), WiFiModel::NameColumn);
    // The Join button already says why; a double click on such a row asks for no key that cannot help.
    if (!nameIndex.data(WiFiModel::JoinRefusalRole).toString().isEmpty())
        return;
    // Only WIFI_OPEN turns the key field off below.
    const auto security = OrraDevice::SecurityType(nameIndex.data(SecurityRole).toInt());
    // The networks listed are the computer's; without a printer there is nobody to join them.
    if (!m_device->isConnected()) {
        // The owner is warned and no dialog opens.
        OrraMessageBox::warning(this, windowTitle(), OrraSetupFlow::noPrinterToJoinText());
        return;
    }

    WiFiDialog dialog(this);
    // Set before exec(), so showEvent moves the focus to the key when it is enabled.
    dialog.setSsid(nameIndex.data(Qt::DisplayRole).toString());
    dialog.setKeyEnabled(security != OrraDevice::WIFI_OPEN);
    // A cancelled dialog changes nothing on the printer or in the flow.
    if (dialog.exec() != QDialog::Accepted)
        return;
    const QString ssid = dialog.ssid();
    const QString key = dialog.key();

    // The flow is told the join started before the commands go out.
    m_flow.joinStarted();
    // One command pool runs these in order, so the status query sees the join's outcome.
    m_device->disconnectWifi();
    m_device->setWiFiConfig(ssid, key, true);
    m_device->connectWifi(ssid, key);
    // The query reads the outcome; the flow's answer decides whether to ask again, report, or move
    // on.
    queryDeviceWiFi();
}

void WinInstallWindow::updateWifiJoinButton() {
    const QModelIndex current = ui->wifiTable->currentIndex();
    const QString refusal =
        current.isValid()
            ? m_wifiModel->index(current.row(), WiFiModel::NameColumn).data(WiFiModel::JoinRefusalRole).toString()
            : QString();
    // Enabled with no tooltip when no row is current or its row gives no refusal; otherwise
    // disabled, with the refusal as its tooltip.
    ui->wifiConnectButton->setEnabled(refusal.isEmpty());
    ui->wifiConnectButton->setToolTip(refusal);
}

void WinInstallWindow::on_wifiTable_doubleClicked(const QModelIndex&) {
    on_wifiConnectButton_clicked();
}

void WinInstallWindow::wifiConnected(OrraWiFiStatus status) {
    // Stopped on every answer; a QueryAgain below starts it again.
    ui->wifiSpinner->stop();
    ui->wifiStatusLabel->setText(WiFiStatusText::text(status));
    // Only an answered status updates the connected network; the viewport is repainted so the
    // table shows it.
    if (status.isAnswered()) {
        m_wifiModel->setConnectedSsid(status.ssid());
        ui->wifiTable->viewport()->update();
    }
    // An answer that comes after the printer went away speaks for no printer being set up.
    applyWifiAction(m_device->isConnected() ? m_flow.wifiStatusReceived(status.isConnected()) : m_flow.printerGone());
}

void WinInstallWindow::applyWifiAction(OrraSetupFlow::WifiAction action) {
    using Action = OrraSetupFlow::WifiAction;
    switch (action) {
    case Action::CheckStore:
        checkStore();
        break;
    case Action::QueryAgain:
        ui->wifiSpinner->start();
        // The spinner keeps turning through the wait before the next query.
        QTimer::singleShot(OrraSetupFlow::WifiRequeryMs, this, &WinInstallWindow::queryDeviceWiFi);
        break;
    case Action::ReportFailure:
        OrraMessageBox::warning(this, windowTitle(), OrraSetupFlow::joinFailureText());
        break;
    case Action::ReportLost:
        OrraMessageBox::warning(this, windowTitle(), OrraSetupFlow::joinLostText());
        break;
    case Action::MoveOn:
        // Acts as Next only while the Wi-Fi page is still shown.
        actAsNextOnWifiPage();
        break;
    case Action::Nothing:
        break;
    }
}

void WinInstallWindow::checkStore() {
    ui->wifiSpinner->start();
    // A failed query reads as false, the value watch gives by default.
    watch(this, m_device->queryStoreConnected(), [this](bool connected) {
        ui->wifiSpinner->stop();
        switch (m_flow.storeConnectionReceived(connected)) {
        case OrraSetupFlow::StoreCheckAction::Connected:
        // Both a connected printer and a given-up check move on from the Wi-Fi page.
        case OrraSetupFlow::StoreCheckAction::GiveUp:
            actAsNextOnWifiPage();
            break;
        case OrraSetupFlow::StoreCheckAction::CheckAgain:
            ui->wifiSpinner->start();
            // Checks again after StoreCheckIntervalMs, with the spinner turning meanwhile.
            QTimer::singleShot(OrraSetupFlow::StoreCheckIntervalMs, this, &WinInstallWindow::checkStore);
            break;
        case OrraSetupFlow::StoreCheckAction::Nothing:
            break;
        }
    });
}

// End and help -----------------------------------------------------------------------------------------

void WinInstallWindow::on_supportButton_clicked() {
    // With no report runner given, the button does nothing.
    if (m_runSupportReport)
        m_runSupportReport(this);
}

void WinInstallWindow::on_linkManualDownloadLabel_linkActivated() {
    openPage(OrraDeployment::UserGuidePage);
}

void WinInstallWindow::on_notConnectedHelpLabel_linkActivated() {
    openPage(OrraDeployment::FirmwareHelpPage);
}

void WinInstallWindow::openPage(OrraDeployment::Page page) {
    // The link for each page comes from the deployment this window was built with.
    OrraLinkOpener::open(this, m_deployment.page(page));
}

// A veil is created only when none exists, so a second busy call adds no second one; deleting it
// uncovers the page.
void WinInstallWindow::setBusy(bool busy) {
    // The page stays as it is until the store answers; the veil keeps a second attempt from starting.
    if (busy && !m_busy)
        m_busy = Spinner::createOverlay(ui->centralWidget);
    else if (!busy && m_busy)
        delete m_busy;
}

// The main window: wires the form to the printer, the store and the host's Wi-Fi; decisions live in core classes.
#include "ui/MainWindow.h"

#include "ui_MainWindow.h"

#include "cloud/OrraAccountForm.h"
#include "cloud/OrraBugReporter.h"
#include "cloud/OrraInstallerDownload.h"
#include "cloud/OrraUpdateDecision.h"
#include "cloud/OrraWebClient.h"
#include "firmware/OrraFirmwareInstall.h"
#include "host/OrraHostPrinters.h"
#include "host/OrraPrintHost.h"
#include "printers/OrraBuildPlateWatch.h"
#include "printers/OrraDeviceRegistry.h"
#include "printers/OrraHandedFiles.h"
#include "printers/OrraPrintFlow.h"
#include "printers/OrraPrinterPresentation.h"
#include "shell/OrraClosePolicy.h"
#include "shell/OrraDesktopNotifier.h"
#include "shell/OrraInstallOrigin.h"
#include "shell/OrraLinkOpener.h"
#include "shell/OrraMessageBox.h"
#include "shell/OrraPlainText.h"
#include "shell/OrraResources.h"
#include "shell/OrraStartup.h"
#include "ui/BugReportDialog.h"
#include "ui/FilamentLoadDialog.h"
#include "ui/FilamentUnloadDialog.h"
#include "ui/FirmwareUpdateDialog.h"
#include "ui/ForgotPasswordDialog.h"
#include "ui/OutOfFilamentDialog.h"
#include "ui/PrinterList.h"
#include "ui/PrinterPanel.h"
#include "ui/PrintEndNotice.h"
#include "ui/PrintHistoryWidget.h"
#include "ui/PrintHostWidget.h"
#include "ui/PrintQueueWidget.h"
#include "ui/PrinterTrayMenu.h"
#include "ui/ProxyDialog.h"
#include "ui/RegisterPrinterDialog.h"
#include "ui/Spinner.h"
#include "ui/TestPrintDialog.h"
#include "ui/UACPromptDialog.h"
#include "ui/WiFiDialog.h"
#include "wifi/WiFiClient.h"
#include "wifi/WiFiJoin.h"
#include "queue/OrraQueueGate.h"
#include "queue/OrraQueueRunner.h"
#include "wifi/WiFiNetworkDelegate.h"
#include "wifi/WiFiStatusText.h"

#include <QApplication>
#include <QAuthenticator>
#include <QCloseEvent>
#include <QDebug>
#include <QDir>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QFileDialog>
#include <QFileInfo>
#include <QFutureWatcher>
#include <QHeaderView>
#include <QMimeData>
#include <QNetworkAccessManager>
#include <QOperatingSystemVersion>
#include <QProgressDialog>
#include <QScrollArea>
#include <QShortcut>

#include <exception>
#include <functional>

namespace {

// How long a notification-area balloon is asked to stay up, in milliseconds: ten seconds.
constexpr int kTrayMessageMs = 10000;

// Runs then on the GUI thread with the future's result, unless the window is gone by then.
template <typename T, typename Then> void whenFinished(QObject* context, const QFuture<T>& future, Then then) {
    // Parented to context, so the watcher goes with the window; because the finished connection
    // also uses context as receiver, then is never called on a destroyed window.
    auto* watcher = new QFutureWatcher<T>(context);
    QObject::connect(watcher, &QFutureWatcher<T>::finished, context, [watcher, then] {
        then(watcher->future());
        // deleteLater rather than delete: the watcher is still inside its own finished emission
        // when this runs.
        watcher->deleteLater();
    });
    // The future is attached only after the connection is made, so the connection is in place
    // before the watcher can report anything.
    watcher->setFuture(future);
}

// Mirrors a button's pressed state onto a caption label that the stylesheet styles by its
// "pressed" property. The unpolish and polish pair makes the style read the property again,
// because setting a property alone does not restyle the widget.
void setPressedWhileDown(QAbstractButton* button, QLabel* label) {
    auto restyle = [label](bool pressed) {
        label->setProperty("pressed", pressed);
        label->style()->unpolish(label);
        label->style()->polish(label);
    };
    // The label is the receiver of both connections, so they end when the label goes.
    QObject::connect(button, &QAbstractButton::pressed, label, [restyle] { restyle(true); });
    QObject::connect(button, &QAbstractButton::released, label, [restyle] { restyle(false); });
}

} // namespace

// m_device starts as the registry's device for port 255; the connectedDevicesChanged call at the
// end of the constructor replaces it with the device for the chosen printer.
MainWindow::MainWindow(OrraWebClient* webClient, const OrraDeployment& deployment, QWidget* parent)
    : QMainWindow(parent), ui(new Ui::MainWindow), m_trayIcon(QIcon(QStringLiteral(":/images/logo.png"))),
      m_registry(OrraDeviceRegistry::instance()), m_device(m_registry->device(255)), m_webClient(webClient),
      m_connectedIcon(QStringLiteral(":/images/Connected")),
      m_disconnectedIcon(QStringLiteral(":/images/Disconnected")),
      m_updateCheck(QCoreApplication::applicationVersion(), OrraInstallOrigin::forThisProgram()->installedByPackage()),
      m_bridgeUrl(deployment.bridgeUrl()),
      m_deployment(deployment), m_bridges(m_registry, m_bridgeUrl), m_printWatch(m_registry),
      m_choice(m_registry, &m_settings), m_poller(m_registry) {
    // Set up before the stylesheet is read from the resources on the next lines.
    OrraResources::initialize();
    ui->setupUi(this);
    setStyleSheet(OrraResources::styleSheet(OrraResources::MainStyleSheet));
    // Drops are judged in dragEnterEvent and dropEvent.
    setAcceptDrops(true);
    // One asker is shared by every OrraPrintFlow that printFile creates.
    m_printAsker = std::make_unique<PrintAsker>(this);
    m_handedFiles = new OrraHandedFiles(this);
    // Files handed to the program go to the printer shown when the request fires, through the same
    // printFile path as the Print File button.
    connect(m_handedFiles, &OrraHandedFiles::printRequested, this,
            [this](const QString& path) { printFile(m_device, path); });
    connect(m_handedFiles, &OrraHandedFiles::refused, this,
            [this](const QString& why) { OrraMessageBox::warning(this, windowTitle(), why); });
    // Title, minimise and close only: the window has no maximise button.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowMinimizeButtonHint |
                   Qt::WindowCloseButtonHint);

    setWindowTitle(tr("Vantix Printer Tool - %1").arg(QCoreApplication::applicationVersion()));
    // The application name goes through the translator under the MainWindow context, so a
    // translation can rename it; the untranslated name is used otherwise.
    ui->appNameLabel->setText(
        QCoreApplication::translate("MainWindow", QCoreApplication::applicationName().toUtf8().constData()));
    ui->versionLabel->setText(QCoreApplication::applicationVersion());

    // What the printer and its network call themselves is shown as it is, never as markup.
    for (QLabel* label : {ui->printerNameValue, ui->firmwareVersionValue, ui->macValue, ui->wifiStatusLabel})
        label->setTextFormat(Qt::PlainText);

    // Each icon button has a caption label beside it, and the caption looks pressed while the
    // button is held down.
    setPressedWhileDown(ui->settingsButton, ui->settingsLabel);
    setPressedWhileDown(ui->accountButton, ui->accountLabel);
    setPressedWhileDown(ui->filamentButton, ui->filamentLabel);

    connect(&m_bridges, &OrraBridgeManager::statusChanged, this, &MainWindow::bridgeStatus);

    // The panel's own print request reuses the main button's handler, so both pick the file and
    // the printer in the same way.
    connect(ui->printerPanel, &PrinterPanel::printFileRequested, this, &MainWindow::on_printFileButton_clicked);
    // A bridge removed on the way says nothing, so the label is brought up to date with the set.
    connect(&m_bridges, &OrraBridgeManager::bridgesChanged, this, &MainWindow::showUsbMode);
    // The bridge box is locked while the bridges are being brought up or down, so a second toggle
    // cannot start before the first one ends.
    connect(&m_bridges, &OrraBridgeManager::busyChanged, ui->bridgeCheck,
            [this](bool busy) { ui->bridgeCheck->setEnabled(!busy); });
    connect(&m_bridges, &OrraBridgeManager::firmwareTooOld, this, [this] {
        // While bridging, the window may be hidden behind the notification-area icon, so it is
        // brought back before the warning shows.
        showNormal();
        OrraMessageBox::warning(this, windowTitle(), tr("You need to upgrade your Vantix firmware to use USB mode."));
    });

    ui->runAtBootCheck->setChecked(runAtSignIn());
    // Through the toggled slot, so the notification-area icon and the quit policy are in place before
    // start-up decides how to show the window.
    ui->bridgeCheck->setChecked(m_settings.usbBridge());

    // Every store answer reaches the window through these signals, and each handler looks at the
    // error it carries before doing anything else.
    connect(m_webClient, &OrraWebClient::logInCompleted, this, &MainWindow::loggedIn);
    connect(m_webClient, &OrraWebClient::profileReceived, this, &MainWindow::profileReceived);
    connect(m_webClient, &OrraWebClient::registered, this, &MainWindow::userRegistered);
    connect(m_webClient, &OrraWebClient::firmwareUpdateInfo, this, &MainWindow::firmwareInfo);
    connect(m_webClient, &OrraWebClient::applicationUpdateInfo, this, &MainWindow::applicationInfo);
    connect(m_webClient, &OrraWebClient::userPrinters, this, &MainWindow::userPrinters);
    connect(m_webClient, &OrraWebClient::printerRegistered, this, &MainWindow::printerLinked);
    connect(m_webClient, &OrraWebClient::printerUnlinked, this, &MainWindow::printerUnlinked);
    // A client without a network manager gets no proxy prompt at all.
    if (m_webClient->networkAccessManager())
        connect(m_webClient->networkAccessManager(), &QNetworkAccessManager::proxyAuthenticationRequired, this,
                &MainWindow::requestproxyAuth);

    // Quitting from the keyboard asks the same question as the close button. Spelled out: the standard
    // Quit binding is empty on platforms whose key scheme has none (Windows among them).
    auto* quit = new QShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q), this);
    // close() goes through closeEvent, so the shortcut gets the same policy and questions as the
    // close button.
    connect(quit, &QShortcut::activated, this, &QWidget::close);
    // Enter in the password field signs in, with the same form checks as the button.
    connect(ui->signInPasswordEdit, &QLineEdit::returnPressed, this, &MainWindow::on_signInSignInButton_clicked);
    // The "fill both fields" hint is out of date as soon as both are filled; a store answer stays.
    for (QLineEdit* edit : {ui->signInEmailEdit, ui->signInPasswordEdit})
        connect(edit, &QLineEdit::textChanged, this, [this] {
            // signInError for two empty fields gives the "fill both fields" hint. Only that exact
            // text is cleared, and only once both fields pass, so an error from the store stays
            // up.
            const QString missing = OrraAccountForm::signInError(QString(), QString());
            if (ui->signInErrorLabel->text() == missing &&
                OrraAccountForm::signInError(ui->signInEmailEdit->text(), ui->signInPasswordEdit->text()).isEmpty())
                ui->signInErrorLabel->clear();
        });

    // A child, so it can be found by name like the form's widgets; as a member it leaves before the window.
    m_trayIcon.setParent(this);
    // Found by this name, like the form's widgets.
    m_trayIcon.setObjectName(QStringLiteral("trayIcon"));
    m_trayIcon.setToolTip(QString::fromLatin1(OrraStartup::DisplayName));
    // showNormal also restores a minimised or hidden window; raise and activateWindow then bring
    // it to the front.
    auto bringUp = [this] {
        showNormal();
        raise();
        activateWindow();
    };
    connect(&m_trayIcon, &QSystemTrayIcon::activated, this, bringUp);
    m_trayMenu = new PrinterTrayMenu(this);
    m_trayIcon.setContextMenu(m_trayMenu);
    // Picking a printer from the tray menu goes through the same choice as picking it from the
    // list, so both places stay in step.
    connect(m_trayMenu, &PrinterTrayMenu::chosen, &m_choice, &OrraPrinterChoice::choose);
    connect(m_trayMenu, &PrinterTrayMenu::showRequested, this, bringUp);
    // The window is shown first, so any question that closeEvent asks appears over a visible
    // window.
    connect(m_trayMenu, &PrinterTrayMenu::quitRequested, this, [this, bringUp] {
        bringUp();
        close();
    });

    ui->wifiTable->setModel(&m_wifiModel);
    // The delegate is parented to the table and is deleted with it.
    ui->wifiTable->setItemDelegateForColumn(WiFiModel::NameColumn, new WiFiNetworkDelegate(ui->wifiTable));
    // The Join button follows the current row, since a row can carry a reason that joining cannot
    // help.
    connect(ui->wifiTable->selectionModel(), &QItemSelectionModel::currentChanged, this,
            &MainWindow::updateWifiJoinButton);
    // A reset drops the current row, so the Join button is judged again.
    connect(&m_wifiModel, &QAbstractItemModel::modelReset, this, &MainWindow::updateWifiJoinButton);
    QHeaderView* header = ui->wifiTable->horizontalHeader();
    // The three icon columns are fixed at 28 pixels each; the name column stretches over the rest.
    for (int column : {int(WiFiModel::ConnectedColumn), int(WiFiModel::SecurityColumn), int(WiFiModel::SignalColumn)}) {
        header->setSectionResizeMode(column, QHeaderView::Fixed);
        header->resizeSection(column, 28);
    }
    header->setSectionResizeMode(WiFiModel::NameColumn, QHeaderView::Stretch);
    header->hide();
    ui->wifiTable->verticalHeader()->hide();
    // A ring that fits the place the form keeps for it before the status text; stopped, it keeps that
    // place, so the text does not move each time the printer is asked.
    ui->wifiSpinner->setInnerRadius(5);
    ui->wifiSpinner->setLineLength(7);
    ui->wifiSpinner->setLineWidth(2);
    QSizePolicy spinnerPlace = ui->wifiSpinner->sizePolicy();
    spinnerPlace.setRetainSizeWhenHidden(true);
    ui->wifiSpinner->setSizePolicy(spinnerPlace);
    ui->wifiSpinner->stop();

    // Opening the host's Wi-Fi interface can throw. The window then runs without a scan list, and
    // every use of m_wifiClient checks it for null first.
    try {
        const QList<WiFiInterface> interfaces = WiFiClient::interfaces();
        if (!interfaces.isEmpty()) {
            // Only the first interface the host reports is scanned.
            m_wifiClient = new WiFiClient(interfaces.first(), this);
            connect(m_wifiClient, &WiFiClient::scanCompleted, this, [this](QList<WiFiNetwork> networks) {
                // Results that arrive while the table is disabled are dropped, so the table stays
                // empty as deviceStatusChanged left it when the printer could not take a network.
                if (ui->wifiTable->isEnabled())
                    m_wifiModel.setNetworks(networks);
            });
        }
    } catch (const std::exception& e) {
        qWarning() << "Cannot open wifi interface" << e.what();
    }

    // A banner row above the footer: hidden, it still holds its place, so the pages above do not jump when
    // a bridge connects, and it never takes width from the status line.
    QSizePolicy keepPlace = ui->usbModeLabel->sizePolicy();
    keepPlace.setRetainSizeWhenHidden(true);
    ui->usbModeLabel->setSizePolicy(keepPlace);
    ui->usbModeLabel->hide();
    // Each stack opens on its first page, whatever page the form was saved on.
    ui->mainStack->setCurrentIndex(0);
    ui->accountStack->setCurrentIndex(0);
    ui->settingsStack->setCurrentIndex(0);

    // Past prints on a page of their own, and each print's end in a line above the status bar.
    m_printHistoryPage = new PrintHistoryWidget(ui->mainStack);
    m_printHistoryPage->setObjectName(QStringLiteral("printHistoryPage"));
    m_printHistoryPage->setHistory(&m_printHistory);
    ui->mainStack->addWidget(m_printHistoryPage);
    connect(ui->printHistoryButton, &QPushButton::clicked, this,
            [this] { ui->mainStack->setCurrentWidget(m_printHistoryPage); });
    connect(m_printHistoryPage, &PrintHistoryWidget::back, this,
            [this] { ui->mainStack->setCurrentWidget(ui->mainPage); });
    connect(m_printHistoryPage, &PrintHistoryWidget::printAgain, this, &MainWindow::printAgain);
    // Jobs lined up for the printers, each started once its printer is free and its plate is known clear.
    m_queueRunner = std::make_unique<OrraQueueRunner>(&m_printQueue, m_registry, &m_printWatch);
    m_printQueuePage = new PrintQueueWidget(ui->mainStack);
    m_printQueuePage->setObjectName(QStringLiteral("printQueuePage"));
    m_printQueuePage->setQueue(&m_printQueue, m_queueRunner.get());
    // Queue rows name an attached printer by its list name and fall back to the CPU id when it is
    // not attached.
    m_printQueuePage->setPrinterNames([this](const QString& cpuId) { return printerNameOf(cpuId, cpuId); });
    ui->mainStack->addWidget(m_printQueuePage);
    connect(ui->printQueueButton, &QPushButton::clicked, this,
            [this] { ui->mainStack->setCurrentWidget(m_printQueuePage); });
    connect(m_printQueuePage, &PrintQueueWidget::back, this,
            [this] { ui->mainStack->setCurrentWidget(ui->mainPage); });
    connect(&m_printQueue, &OrraPrintQueue::changed, this, &MainWindow::showQueue);
    // Slicers and apps print through the same flow and queue; the Settings page switches the host.
    m_hostPrinters = std::make_unique<OrraHostPrinters>(m_registry, &m_printQueue, &m_printWatch);
    m_printHost = std::make_unique<OrraPrintHost>(m_hostPrinters.get());
    // Created without a parent; setWidget below hands it to the scroll area, which owns it from
    // then on.
    m_printHostSettings = new PrintHostWidget;
    m_printHostSettings->setObjectName(QStringLiteral("printHostSettings"));
    // A page of its own under Settings, scrolling: with many printers attached the list is longer than the page.
    auto* hostScroll = new QScrollArea(ui->settingsStack);
    hostScroll->setObjectName(QStringLiteral("printHostPage"));
    hostScroll->setFrameShape(QFrame::NoFrame);
    hostScroll->setWidgetResizable(true);
    hostScroll->setWidget(m_printHostSettings);
    ui->settingsStack->addWidget(hostScroll);
    connect(ui->printHostButton, &QPushButton::clicked, this,
            [this, hostScroll] { ui->settingsStack->setCurrentWidget(hostScroll); });
    // The host page reads and writes the same settings object as the rest of the window.
    m_printHostSettings->setHost(m_printHost.get(), m_hostPrinters.get(), &m_settings);
    // The queue line on the panel is redrawn when the runner's decisions change, as well as when
    // the queue itself changes.
    connect(m_queueRunner.get(), &OrraQueueRunner::decisionsChanged, this, &MainWindow::showQueue);
    connect(ui->printerPanel, &PrinterPanel::plateCleared, this, [this] {
        // Plates are keyed by CPU id, and a printer that has not identified itself has none, so
        // nothing is marked.
        if (!m_device->cpuId().isEmpty())
            m_printQueue.setPlateClear(m_device->cpuId());
    });
    m_printEndNotice = new PrintEndNotice(ui->centralWidget);
    // Placed in the central layout just above the footer.
    ui->centralLayout->insertWidget(ui->centralLayout->indexOf(ui->footer), m_printEndNotice);
    // The notice's signal carries the CPU id of the printer whose print ended, which may not be
    // the printer shown.
    connect(m_printEndNotice, &PrintEndNotice::plateCleared, &m_printQueue, &OrraPrintQueue::setPlateClear);
    connect(&m_printWatch, &OrraPrintWatch::printEnded, this, &MainWindow::printEnded);
    connect(&m_printWatch, &OrraPrintWatch::filamentRanOut, this, &MainWindow::filamentRanOut);
    connect(ui->printerPanel, &PrinterPanel::cancelSent, &m_printWatch, &OrraPrintWatch::noteCancel);
    // Desktop notices go over the session bus; the ones it cannot deliver come back through
    // undelivered.
    m_notifier = new OrraDesktopNotifier(QDBusConnection::sessionBus(), this);
    connect(m_notifier, &OrraNotifier::actionInvoked, this, &MainWindow::noticeAction);
    connect(m_notifier, &OrraNotifier::undelivered, this, [this](const OrraNotice& notice) {
        // noticeRoute(false) asks where a notice goes when no notification server is present;
        // anything but the tray is dropped.
        if (noticeRoute(false) != OrraNoticeDecision::Tray)
            return;
        // Without the bridge the icon is not up; it comes for the notice and goes when the window is back.
        if (!m_trayIcon.isVisible()) {
            m_trayIcon.show();
            m_trayForNotice = true;
        }
        showTrayMessage(notice.title, notice.body);
    });
    // Parented to the window, so it lives as long as the window and needs no member.
    auto* plates = new OrraBuildPlateWatch(m_registry, this);
    connect(plates, &OrraBuildPlateWatch::plateMissing, this, [this](const QString& cpuId, const QString& model) {
        notifyOwner(OrraNoticeDecision::buildPlateMissing(cpuId, printerNameOf(cpuId, model)));
    });
    ui->noticesCheck->setChecked(m_settings.desktopNotices());
    connect(ui->noticesCheck, &QCheckBox::toggled, &m_settings, &OrraSettings::setDesktopNotices);
    // The keeper gets the stored preference before it starts following the registry and bridges.
    m_wakeKeeper.setWhilePrinting(m_settings.keepAwakeWhilePrinting());
    m_wakeKeeper.followRegistry(m_registry);
    m_wakeKeeper.followBridges(&m_bridges);
    ui->keepAwakeCheck->setChecked(m_settings.keepAwakeWhilePrinting());
    connect(ui->keepAwakeCheck, &QCheckBox::toggled, &m_settings, &OrraSettings::setKeepAwakeWhilePrinting);
    connect(&m_settings, &OrraSettings::keepAwakeWhilePrintingChanged, &m_wakeKeeper,
            &OrraWakeKeeper::setWhilePrinting);
    // The panel shows whether the host is kept awake, and whether keeping it awake works here at
    // all.
    connect(&m_wakeKeeper, &OrraWakeKeeper::keepingAwakeChanged, this,
            [this](bool awake) { ui->printerPanel->setKeepingAwake(awake, m_wakeKeeper.works()); });
    connect(ui->printerList, &PrinterList::chosen, &m_choice, &OrraPrinterChoice::choose);
    // A new choice re-runs connectedDevicesChanged with the current ports, so m_device and every
    // view follow the choice.
    connect(&m_choice, &OrraPrinterChoice::choiceChanged, this,
            [this] { connectedDevicesChanged(m_registry->activePorts()); });
    connect(&m_choice, &OrraPrinterChoice::entriesChanged, this, &MainWindow::showPrinters);
    // Filled once now; entriesChanged keeps the list, the tray menu and the tooltip current from
    // here on.
    showPrinters();

    connect(m_registry, &OrraDeviceRegistry::devicesChanged, this, &MainWindow::connectedDevicesChanged);
    // Run once by hand, so the window shows whatever is already attached before the first change
    // arrives; this also replaces the initial m_device.
    connectedDevicesChanged(m_registry->activePorts());
}

MainWindow::~MainWindow() = default;

// Covers the window with a spinner until sender next emits signal. The connection disconnects
// itself on the first emission, so a later emission for another request does not touch this
// spinner. The handle is shared because the lambda has to reach the connection it is part of.
template <typename Sender, typename Signal> void MainWindow::busyUntil(const Sender* sender, Signal signal) {
    // Must be called before the request is sent, so even an answer emitted at once finds the
    // connection in place.
    QPointer<Spinner> spinner = Spinner::createOverlay(this);
    auto connection = std::make_shared<QMetaObject::Connection>();
    *connection = connect(sender, signal, this, [spinner, connection] {
        QObject::disconnect(*connection);
        // spinner is a QPointer: if the overlay was deleted some other way, it reads null and the
        // delete does nothing.
        delete spinner.data();
    });
}

// The opened and closed calls bracket exec, so m_dialogs sees every modal dialog run from this
// window; firmware and program offers pass through its runOrHold.
int MainWindow::runDialog(QDialog& dialog) {
    m_dialogs.opened();
    const int result = dialog.exec();
    m_dialogs.closed();
    return result;
}

void MainWindow::setSslInitialized() {
    // Until this is set, connectedDevicesChanged and deviceConnected send no store queries and do
    // not apply the bridge box; this catches up on them.
    m_sslReady = true;
    m_webClient->queryApplicationUpdates(QCoreApplication::applicationVersion());
    const OrraDevice::State state = m_device->state();
    // Only a printer in a known, connected state has a firmware version and CPU id worth sending.
    if (state != OrraDevice::Unknown && state != OrraDevice::Disconnected)
        m_webClient->queryFirmwareUpdates(m_device->fwVersion(), m_device->cpuId());
    on_bridgeCheck_toggled(ui->bridgeCheck->isChecked());
}

void MainWindow::openPage(const QString& link, OrraDeployment::Page fallback) {
    const QUrl given(link);
    // Only an https link from the label is opened as given. Any other scheme, an empty link
    // included, opens the deployment's page instead.
    const QUrl url = given.scheme() == QLatin1String("https") ? given : m_deployment.page(fallback);
    OrraLinkOpener::open(this, url);
}

void MainWindow::on_shopLabel_linkActivated(QString link) {
    openPage(link, OrraDeployment::StorePage);
}

void MainWindow::on_supportButton_clicked() {
    // The reporter lives on the stack for as long as the dialog runs.
    OrraBugReporter reporter(m_deployment);
    BugReportDialog dialog(&reporter, m_deployment, this);
    runDialog(dialog);
}

void MainWindow::showSignIn() {
    ui->mainStack->setCurrentWidget(ui->accountPage);
    ui->accountStack->setCurrentWidget(ui->signInPage);
}

void MainWindow::on_accountButton_clicked() {
    // Without a stored token the owner signs in first. With one, the profile is fetched, and
    // profileReceived picks the page from the answer.
    if (m_settings.webAccessToken().isEmpty()) {
        showSignIn();
        return;
    }
    busyUntil(m_webClient, &OrraWebClient::profileReceived);
    m_webClient->setTokens(m_settings.webAccessToken(), m_settings.webRefreshToken());
    m_webClient->requestProfile();
    // Stays off until userPrinters says whether the shown printer is linked, so the button's label
    // is never a guess.
    ui->linkUnlinkButton->setEnabled(false);
}

void MainWindow::on_filamentButton_clicked() {
    ui->mainStack->setCurrentWidget(ui->filamentPage);
}

void MainWindow::on_settingsButton_clicked() {
    ui->mainStack->setCurrentWidget(ui->settingsPage);
    ui->settingsStack->setCurrentWidget(ui->settingsMenuPage);
}

void MainWindow::on_registerCancelButton_clicked() {
    ui->registerErrorLabel->clear();
    ui->accountStack->setCurrentWidget(ui->signInPage);
}

void MainWindow::on_registerRegisterButton_clicked() {
    // An empty result means the form is fine. The label is set either way, so an earlier error
    // clears.
    const QString failure =
        OrraAccountForm::registrationError(ui->registerAliasEdit->text(), ui->registerEmailEdit->text(),
                                           ui->registerPasswordEdit->text(), ui->registerConfirmPasswordEdit->text());
    ui->registerErrorLabel->setText(failure);
    if (!failure.isEmpty())
        return;
    // busyUntil is set up before the request, so an immediate answer still takes the spinner down.
    busyUntil(m_webClient, &OrraWebClient::registered);
    m_webClient->registerUser(ui->registerAliasEdit->text(), ui->registerEmailEdit->text(),
                              ui->registerPasswordEdit->text());
}

void MainWindow::on_signInRegisterButton_clicked() {
    ui->signInErrorLabel->clear();
    ui->accountStack->setCurrentWidget(ui->registerPage);
}

void MainWindow::on_signInSignInButton_clicked() {
    const QString failure = OrraAccountForm::signInError(ui->signInEmailEdit->text(), ui->signInPasswordEdit->text());
    ui->signInErrorLabel->setText(failure);
    if (!failure.isEmpty())
        return;
    busyUntil(m_webClient, &OrraWebClient::logInCompleted);
    m_webClient->logIn(ui->signInEmailEdit->text(), ui->signInPasswordEdit->text());
}

void MainWindow::on_linkUnlinkButton_clicked() {
    // Kept as it was at the click: the dialogs below run nested event loops, and m_device can
    // change during them.
    const QSharedPointer<OrraDevice> device = m_device;
    if (!m_linked) {
        RegisterPrinterDialog dialog(this);
        if (runDialog(dialog) != QDialog::Accepted)
            return;
        busyUntil(m_webClient, &OrraWebClient::printerRegistered);
        // Kept for printerLinked, which stores and shows this name once the store has agreed.
        m_linkName = dialog.printerName();
        m_webClient->registerPrinter(dialog.printerName(), device->model(), device->cpuId(), device->fwName(),
                                     device->fwVersion(), device->protoVersion());
        return;
    }
    if (OrraMessageBox::question(this, windowTitle(),
                                 tr("Do you want to unlink the attached printer from your account?")) !=
        QMessageBox::Yes)
        return;
    busyUntil(m_webClient, &OrraWebClient::printerUnlinked);
    m_webClient->unlinkPrinter(device->cpuId());
}

void MainWindow::on_signOutButton_clicked() {
    // The stored user and access token are cleared, so the next press of the account button leads
    // to the sign-in page.
    m_settings.setWebUser(QString());
    m_settings.setWebAccessToken(QString());
    m_webClient->setTokens(QString(), QString());
    ui->signInEmailEdit->clear();
    ui->signInPasswordEdit->clear();
    ui->accountStack->setCurrentWidget(ui->signInPage);
}

void MainWindow::on_filamentRetractButton_clicked() {
    FilamentUnloadDialog dialog(m_device, this);
    // With several printers attached, the dialog's title names this printer and warns if it goes
    // away.
    bindToPrinter(dialog, m_device);
    runDialog(dialog);
}

void MainWindow::on_filamentLoadButton_clicked() {
    FilamentLoadDialog dialog(m_device, m_deployment.page(OrraDeployment::BrokenFilamentPage), this);
    bindToPrinter(dialog, m_device);
    runDialog(dialog);
}

void MainWindow::on_advancedModeButton_clicked() {
    ui->settingsStack->setCurrentWidget(ui->advancedModePage);
}

void MainWindow::on_maintenanceButton_clicked() {
    ui->settingsStack->setCurrentWidget(ui->maintenancePage);
}

void MainWindow::on_updateButton_clicked() {
    // Marks the next firmware answer as asked for. m_updateCheck gathers the firmware and program
    // answers, so one message can report both.
    m_manualUpdateCheck = true;
    m_updateCheck.start();
    // The spinner waits for the firmware answer only; the program answer may come before or after
    // it.
    busyUntil(m_webClient, &OrraWebClient::firmwareUpdateInfo);
    m_webClient->queryFirmwareUpdates(m_device->fwVersion(), m_device->cpuId());
    m_webClient->queryApplicationUpdates(QCoreApplication::applicationVersion());
}

void MainWindow::on_testPrintButton_clicked() {
    TestPrintDialog dialog(m_device, &m_printWatch, this);
    bindToPrinter(dialog, m_device);
    runDialog(dialog);
}

void MainWindow::on_bridgeButton_clicked() {
    ui->settingsStack->setCurrentWidget(ui->bridgePage);
}

void MainWindow::on_wifiSettingsButton_clicked() {
    ui->settingsStack->setCurrentWidget(ui->wifiSettingsPage);
    // The host's list and the printer's own status are refreshed together.
    if (m_wifiClient)
        m_wifiClient->startScan();
    queryDeviceWiFi();
}

void MainWindow::on_wifiRefreshButton_clicked() {
    if (m_wifiClient)
        m_wifiClient->startScan();
    queryDeviceWiFi();
}

void MainWindow::on_wifiConnectButton_clicked() {
    // A selected row wins, else the current index is used. With neither, the index is invalid and
    // the call below does nothing.
    const QModelIndexList selected = ui->wifiTable->selectionModel()->selectedRows(WiFiModel::NameColumn);
    on_wifiTable_doubleClicked(selected.isEmpty() ? ui->wifiTable->currentIndex() : selected.first());
}

void MainWindow::on_wifiTable_doubleClicked(QModelIndex index) {
    if (!index.isValid())
        return;
    // The name is in its own column; the first one only carries the check mark.
    const QString ssid = m_wifiModel.index(index.row(), WiFiModel::NameColumn).data().toString();
    // The Join button already says why; a double click on such a row asks for no key that cannot help.
    if (!m_wifiModel.index(index.row(), WiFiModel::NameColumn).data(WiFiModel::JoinRefusalRole).toString().isEmpty())
        return;
    // Any security other than WIFI_OPEN needs a key, so the key field is enabled for it.
    const bool secured =
        m_wifiModel.index(index.row(), WiFiModel::NameColumn).data(WiFiModel::PrinterSecurityRole).toInt() !=
        OrraDevice::WIFI_OPEN;
    // The network is for the printer the owner was looking at, even if another is shown by the time he
    // has typed the key.
    const QSharedPointer<OrraDevice> device = m_device;
    WiFiDialog dialog(this);
    bindToPrinter(dialog, device);
    dialog.setSsid(ssid);
    dialog.setKeyEnabled(secured);
    if (runDialog(dialog) != QDialog::Accepted)
        return;
    // The dialog's loop may have let the owner switch printers.
    if (device != m_device) {
        // The page shows another printer by now, so the join is not followed there; the one it was meant
        // for still gets it, and its going away has been said already.
        if (device->isConnected()) {
            // The other printer is configured and told to join, but no join is tracked for it
            // here.
            device->setWiFiConfig(dialog.ssid(), dialog.key(), true);
            device->connectWifi(dialog.ssid(), dialog.key());
        }
        return;
    }
    // The printer drops the network it is on to try another: the owner agrees to that first.
    const QString previous = m_wifiModel.connectedSsid();
    const QString leaving = WiFiJoin::leaveQuestion(previous, dialog.ssid());
    if (!leaving.isEmpty() && OrraMessageBox::question(this, windowTitle(), leaving, QMessageBox::Yes | QMessageBox::No,
                                                       QMessageBox::No) != QMessageBox::Yes)
        return;
    // From here, deviceConnected and queryDeviceWiFi consult m_wifiJoin for an awaited join; the
    // spinner runs until applyWiFiJoin stops it.
    m_wifiJoin.joinStarted();
    ui->wifiSpinner->start();
    auto* join = new WiFiJoin(m_device, this);
    connect(join, &WiFiJoin::finished, this, [this, join] {
        // deleteLater, since the join is still emitting finished.
        join->deleteLater();
        // A printer that went away meanwhile was reported as such already.
        if (!m_wifiJoin.joining())
            return;
        // Any cause other than Joined ends the tracked join here, before the status query, so that
        // query's answer is not taken for the join.
        if (join->outcome().cause != WiFiJoin::Cause::Joined) {
            m_wifiJoin.joinEnded();
            queryDeviceWiFi(); // shows where the printer is now, the network it went back to included
            OrraMessageBox::warning(this, windowTitle(), WiFiJoin::failureText(join->outcome()));
            return;
        }
        // On success, the answer to this query passes through m_wifiJoin.statusReceived in
        // wifiConnected, which decides whether to ask again, report, or stop the spinner.
        queryDeviceWiFi();
    });
    // Started only after finished is connected, so an outcome reported at once is not missed.
    join->start(dialog.ssid(), dialog.key(), previous);
}

void MainWindow::on_printFileButton_clicked() {
    // The printer shown at the click is the one the file goes to, whatever is shown once it is picked.
    const QSharedPointer<OrraDevice> device = m_device;
    // The file dialog runs its own event loop; m_device can change while it is open, which is why
    // device was copied first.
    const QString path = QFileDialog::getOpenFileName(this, tr("Please select the file to print"), QString(),
                                                      OrraHandedFiles::dialogFilter());
    // An empty path means the owner cancelled.
    if (path.isEmpty())
        return;
    printFile(device, path);
}

void MainWindow::printAgain(const QString& path, const QString& cpuId) {
    // The print's own printer is looked up by CPU id among the attached ones, whatever port it is
    // on now.
    QSharedPointer<OrraDevice> device = attachedPrinter(cpuId);
    if (!device) {
        // The print's own printer is not here: another one only when the owner says so.
        if (!m_device->isConnected()) {
            OrraMessageBox::warning(this, windowTitle(),
                                    tr("The printer of this print is not attached, and no other printer is "
                                       "chosen. Nothing was sent."));
            return;
        }
        // Copied before the question, whose loop can change m_device.
        const QSharedPointer<OrraDevice> shown = m_device;
        if (OrraMessageBox::question(this, windowTitle(),
                                     tr("The printer of this print is not attached. Print \"%1\" on %2 instead?")
                                         .arg(QFileInfo(path).fileName(), m_choice.nameOf(shown->port())),
                                     QMessageBox::Yes | QMessageBox::No, QMessageBox::No) != QMessageBox::Yes)
            return;
        device = shown;
    }
    printFile(device, path);
}

void MainWindow::printFile(const QSharedPointer<OrraDevice>& device, const QString& path) {
    // Parented to the window as a direct child, which is how closeEvent finds uploads still
    // running.
    auto* flow = new OrraPrintFlow(device, &m_printWatch, m_printAsker.get(), this);
    // The wake keeper keeps the host awake for the flow's lifetime.
    m_wakeKeeper.followPrintFlow(flow);
    // Turned off until uploadFinished, whose refreshStatus turns it on again if the printer's
    // state allows.
    ui->printFileButton->setEnabled(false);
    connect(flow, &OrraPrintFlow::uploadStarted, this, [this, flow] {
        // The progress window is created only once an upload actually starts, so a flow that stops
        // earlier shows none.
        auto* progress = new QProgressDialog(tr("Uploading file to printer..."), tr("Cancel"), 0, 100, this);
        progress->setObjectName(QStringLiteral("uploadProgress"));
        progress->setAttribute(Qt::WA_DeleteOnClose);
        progress->setWindowModality(Qt::WindowModal);
        progress->setMinimumDuration(0);
        // Without auto-reset, the bar would jump back to zero at 100 before the close below.
        progress->setAutoReset(false);
        m_uploadProgress = progress;
        connect(flow, &OrraPrintFlow::progressChanged, progress, [progress](int value) {
            progress->setValue(value);
            // Closing deletes the window (WA_DeleteOnClose); as the connection's receiver, it also
            // ends the connection.
            if (value >= 100)
                progress->close();
        });
        // Files up to 4 GiB take a while: the owner can stop one, and the printer drops what it got.
        connect(progress, &QProgressDialog::canceled, flow, &OrraPrintFlow::cancelUpload);
        progress->show();
    });
    connect(flow, &OrraPrintFlow::finished, this, [this, flow](OrraPrintFlow::Outcome outcome) {
        // Only a failed upload reaches the desktop; other outcomes say nothing here.
        if (outcome == OrraPrintFlow::Failed) {
            const QString cpuId = flow->device()->cpuId();
            const QString name = printerNameOf(cpuId, flow->device()->model());
            // The notice names the printer by its list name when it is still attached, else by its
            // model.
            notifyOwner(OrraNoticeDecision::uploadFailed(cpuId, name, flow->path(), QString()));
        }
        flow->deleteLater();
        // Called for every outcome, so the progress window always closes and the print button is
        // judged again from the printer's state.
        uploadFinished(QString());
    });
    flow->start(path);
}

// A failed upload would otherwise leave the progress window up for good and the print button off.
void MainWindow::uploadFinished(const QString& failure) {
    // Still up if the flow ended before progress reached 100.
    if (m_uploadProgress)
        m_uploadProgress->close();
    refreshStatus();
    if (!failure.isEmpty())
        OrraMessageBox::warning(this, windowTitle(), tr("The file could not be sent to the printer:\n%1").arg(failure));
}

void MainWindow::on_forgotPasswordLabel_linkActivated() {
    ForgotPasswordDialog dialog(m_webClient, this);
    runDialog(dialog);
}

void MainWindow::on_aboutLabel_linkActivated(QString link) {
    openPage(link, OrraDeployment::PrivacyPage);
}

void MainWindow::on_accountBack_clicked() {
    ui->mainStack->setCurrentWidget(ui->mainPage);
}

void MainWindow::on_filamentBack_clicked() {
    ui->mainStack->setCurrentWidget(ui->mainPage);
}

void MainWindow::on_settingsBack_clicked() {
    // Back leaves the settings only from the menu page; from a sub-page it returns to the menu.
    if (ui->settingsStack->currentWidget() == ui->settingsMenuPage)
        ui->mainStack->setCurrentWidget(ui->mainPage);
    else
        ui->settingsStack->setCurrentWidget(ui->settingsMenuPage);
}

void MainWindow::on_bridgeCheck_toggled(bool checked) {
    // Bridging keeps the program running behind the notification-area icon: the icon shows, and
    // closing the last window no longer quits.
    m_settings.setUsbBridge(checked);
    m_trayIcon.setVisible(checked);
    QApplication::setQuitOnLastWindowClosed(!checked);
    m_bridges.apply(checked);
}

void MainWindow::on_runAtBootCheck_clicked(bool checked) {
    setRunAtSignIn(checked);
}

void MainWindow::connectedDevicesChanged(QVector<uint8_t> ports) {
    // Drops every connection from the previously shown device to this window, so a printer that is
    // no longer shown stops updating the views.
    disconnect(m_device.data(), nullptr, this, nullptr);

    // With several printers attached and none chosen the window cannot tell which one the owner means, so
    // it shows none.
    const QSharedPointer<OrraDevice> previous = m_device;
    // portFor picks the chosen printer among the active ports; the window shows none when several
    // are attached and none is chosen.
    m_device = m_registry->device(m_choice.portFor(ports));
    // Each printer keeps its own estimate, so a switch neither restarts it nor mixes two prints' timings.
    ui->printerPanel->setEstimator(shownEstimator());
    // The store name comes from the answers kept per CPU id, not from the last printer's link
    // state.
    ui->printerPanel->setStoreName(m_answers.storeName(m_device->cpuId()));
    ui->printerPanel->setDevice(m_device);

    connect(m_device.data(), &OrraDevice::deviceConnected, this, &MainWindow::deviceConnected);
    connect(m_device.data(), &OrraDevice::stateChanged, this, &MainWindow::deviceStatusChanged);
    connect(m_device.data(), &OrraDevice::printProgressChanged, this, &MainWindow::refreshStatus);
    connect(m_device.data(), &OrraDevice::temperatureChanged, this, &MainWindow::refreshStatus);

    // Applies the new device's state at once, instead of waiting for its next signal.
    deviceConnected(m_device->isConnected());
    refreshStatus();
    // Re-applied with each change of printer once TLS is ready, so the bridges match the printers
    // now attached.
    if (m_sslReady)
        on_bridgeCheck_toggled(ui->bridgeCheck->isChecked());
    if (m_device != previous) {
        // Whether the printer is linked was the previous printer's answer.
        m_linked = false;
        // The linked state is asked again only while the signed-in page is showing with a token;
        // otherwise the account button asks later.
        if (ui->accountStack->currentWidget() == ui->loggedInPage && !m_settings.webAccessToken().isEmpty())
            m_webClient->queryUserPrinters();
        // A firmware offer that arrived while this printer was not shown was kept by
        // handleFirmwareInfo; it is offered now, or held while a dialog is open.
        if (const std::optional<OrraUpdateInfo> held = m_answers.takeFirmware(m_device->cpuId()))
            m_dialogs.runOrHold([this, info = *held] { handleFirmwareInfo(info, false); });
    }
}

void MainWindow::bindToPrinter(QDialog& dialog, const QSharedPointer<OrraDevice>& device) {
    // With one printer there is nothing to tell apart, and the dialogs behave as they always have.
    if (!device->isConnected() || m_registry->activePorts().size() <= 1)
        return;
    const QString name = m_choice.nameOf(device->port());
    // The dialog's title gets the printer's name, which dialogTitle is given together with the
    // number of attached printers.
    dialog.setWindowTitle(OrraPrinterNaming::dialogTitle(dialog.windowTitle(), name, m_registry->activePorts().size()));
    // The dialog is the receiver, so the connection ends with the dialog and the captured
    // reference never outlives it.
    connect(device.data(), &OrraDevice::deviceConnected, &dialog, [&dialog, name](bool connected) {
        if (!connected)
            OrraMessageBox::warning(&dialog, dialog.windowTitle(), OrraPrinterNaming::goneText(name));
    });
}

const OrraPrintTimeEstimator* MainWindow::shownEstimator() const {
    // May be null: a printer without an estimator gets -1 for time remaining in
    // deviceStatusChanged.
    return m_choice.estimatorFor(m_device->port());
}

void MainWindow::showPrinters() {
    const QVector<OrraPrinterNaming::Entry> entries = m_choice.entries();
    ui->printerList->setEntries(entries, m_choice.listShown());
    m_trayMenu->setEntries(entries);
    const QString summary = OrraPrinterNaming::summary(entries);
    const QString name = QString::fromLatin1(OrraStartup::DisplayName);
    // With nothing to list the summary is empty and the tooltip is the program's name alone;
    // otherwise the summary follows on a second line.
    m_trayIcon.setToolTip(OrraPlainText::toolTip(summary.isEmpty() ? name : name + QLatin1Char('\n') + summary));
}

void MainWindow::showQueue() {
    // Empty when the shown printer is not connected; every part below then shows nothing for it.
    const QString cpuId = m_device->isConnected() ? m_device->cpuId() : QString();
    m_printQueuePage->setPrinter(cpuId, m_device->model(), cpuId.isEmpty() ? QString() : m_choice.nameOf(m_device->port()));
    // The second argument marks the queue line when the runner holds the next job back because the
    // plate is not known clear.
    ui->printerPanel->setQueueLine(cpuId.isEmpty() ? QString() : m_queueRunner->nextLine(cpuId),
                                   !cpuId.isEmpty() && m_queueRunner->decision(cpuId) == OrraQueueGate::PlateNotClear);
}

void MainWindow::refreshStatus() {
    // The same state is passed as old and new: nothing changed, and only the controls are redrawn
    // from the current state.
    deviceStatusChanged(m_device->state(), m_device->state());
}

void MainWindow::deviceStatusChanged(OrraDevice::State state, OrraDevice::State oldState) {
    const bool fwValid = m_device->isFwValid();
    // Each control's enabled state comes from the printer's state and whether its firmware is
    // valid.
    const OrraPrinterPresentation::Controls controls = OrraPrinterPresentation::controls(state, fwValid);
    ui->printFileButton->setEnabled(controls.printFile);
    m_printHistoryPage->setPrinterReady(controls.printFile);
    showQueue();
    m_handedFiles->setPrinterReady(controls.printFile);
    ui->testPrintButton->setEnabled(controls.testPrint);
    ui->wifiRefreshButton->setEnabled(controls.wifi);
    ui->wifiTable->setEnabled(controls.wifi);
    updateWifiJoinButton();
    // With Wi-Fi off, the list is emptied, and scan results arriving later are dropped by the scan
    // handler while the table stays disabled.
    if (!controls.wifi)
        m_wifiModel.clear();
    ui->filamentLoadButton->setEnabled(controls.filamentLoad);
    ui->filamentRetractButton->setEnabled(controls.filamentRetract);
    ui->updateButton->setEnabled(controls.firmwareUpdate);
    ui->firmwareVersionValue->setText(m_device->fwVersion());
    ui->printerNameValue->setText(m_device->model());

    // Given the number of active ports and a time remaining of -1 when there is no estimator.
    ui->statusLabel->setText(OrraPrinterPresentation::statusText(
        state, m_registry->activePorts().size(), m_device->printProgress(),
        shownEstimator() ? shownEstimator()->timeRemaining() : -1));
    // The out-of-filament dialog opens only when the change from oldState to state calls for it;
    // refreshStatus passes the same state twice.
    if (OrraPrinterPresentation::opensOutOfFilament(state, oldState)) {
        OutOfFilamentDialog dialog(m_device, m_deployment.page(OrraDeployment::BrokenFilamentPage), this);
        runDialog(dialog);
    }
}

void MainWindow::deviceConnected(bool connected) {
    // The signal's argument and the device's current state must both say connected; the
    // constructor and connectedDevicesChanged pass isConnected() directly.
    if (connected && m_device->isConnected()) {
        ui->statusIcon->setPixmap(m_connectedIcon.pixmap(ui->statusIcon->size()));
        refreshStatus();
        // Firmware is checked on each connection once TLS is ready.
        if (m_sslReady)
            m_webClient->queryFirmwareUpdates(m_device->fwVersion(), m_device->cpuId());
        if (m_wifiClient)
            m_wifiClient->startScan();
        queryDeviceWiFi();
        return;
    }
    // On disconnection the scan list, the status icon and the MAC address are cleared.
    m_wifiModel.clear();
    ui->statusIcon->setPixmap(m_disconnectedIcon.pixmap(ui->statusIcon->size()));
    ui->macValue->clear();
    // A join still awaited when the printer went away is settled through the same path as any
    // other join outcome.
    if (m_wifiJoin.joining())
        applyWiFiJoin(m_wifiJoin.printerGone());
}

void MainWindow::wifiConnected(OrraWiFiStatus status) {
    ui->wifiStatusLabel->setText(WiFiStatusText::text(status));
    // What the printer did not say is not shown as if it had said it.
    if (status.isAnswered()) {
        m_wifiModel.setConnectedSsid(status.ssid());
        // Repaints the table, so the connected mark moves to the newly reported network.
        ui->wifiTable->viewport()->update();
        ui->macValue->setText(status.macAddress());
    }

    // An answer that comes after the printer went away speaks for no printer the window shows.
    applyWiFiJoin(ui->wifiTable->isEnabled() ? m_wifiJoin.statusReceived(status.isConnected())
                                             : m_wifiJoin.printerGone());
}

void MainWindow::updateWifiJoinButton() {
    const QModelIndex current = ui->wifiTable->currentIndex();
    const QString refusal =
        current.isValid()
            ? m_wifiModel.index(current.row(), WiFiModel::NameColumn).data(WiFiModel::JoinRefusalRole).toString()
            : QString();
    // Enabled only while the printer can take a network and the current row carries no refusal; no
    // current row counts as no refusal.
    ui->wifiConnectButton->setEnabled(ui->wifiTable->isEnabled() && refusal.isEmpty());
    // The refusal doubles as the tooltip, and an empty refusal clears it.
    ui->wifiConnectButton->setToolTip(refusal);
}

void MainWindow::applyWiFiJoin(WiFiJoinRetry::Action action) {
    switch (action) {
    case WiFiJoinRetry::Action::QueryAgain:
        // QueryAgain leaves the spinner turning and asks again after RequeryMs; a coarse timer is
        // enough for that wait.
        QTimer::singleShot(WiFiJoinRetry::RequeryMs, Qt::CoarseTimer, this, &MainWindow::queryDeviceWiFi);
        return;
    case WiFiJoinRetry::Action::ReportFailure:
        // Every other action ends the wait, so the spinner stops; the failure cases also tell the
        // owner why.
        ui->wifiSpinner->stop();
        OrraMessageBox::warning(this, windowTitle(), WiFiJoinRetry::failureText());
        return;
    case WiFiJoinRetry::Action::ReportLost:
        ui->wifiSpinner->stop();
        OrraMessageBox::warning(this, windowTitle(), WiFiJoinRetry::lostText());
        return;
    case WiFiJoinRetry::Action::Done:
        ui->wifiSpinner->stop();
        return;
    }
}

void MainWindow::loggedIn(OrraWebError err) {
    if (err == OrraWebNoError) {
        // The password leaves the form once it has been used successfully.
        ui->signInPasswordEdit->clear();
        // Set up before the profile request, which is what moves the window to the signed-in page.
        busyUntil(m_webClient, &OrraWebClient::profileReceived);
        m_settings.setWebUser(ui->signInEmailEdit->text());
        // Both tokens are stored, so on_accountButton_clicked can sign the owner in again without
        // a password.
        m_settings.setWebAccessToken(m_webClient->accessToken());
        m_settings.setWebRefreshToken(m_webClient->refreshToken());
        m_webClient->requestProfile();
        return;
    }
    if (err == OrraWebNotAuthorised) {
        // A refused sign-in drops the stored token and the client's tokens, so nothing goes on
        // using them.
        ui->signInErrorLabel->setText(tr("Wrong username or password"));
        m_settings.setWebAccessToken(QString());
        m_webClient->setTokens(QString(), QString());
        showSignIn();
        return;
    }
    // Any other error gets the generic store messages in error().
    error(err);
}

void MainWindow::userRegistered(OrraWebError err) {
    if (err == OrraWebNoError) {
        // A new account signs in at once with what was just typed; the register form's passwords
        // are cleared.
        ui->signInEmailEdit->setText(ui->registerEmailEdit->text());
        ui->signInPasswordEdit->setText(ui->registerPasswordEdit->text());
        ui->registerPasswordEdit->clear();
        ui->registerConfirmPasswordEdit->clear();
        on_signInSignInButton_clicked();
        return;
    }
    if (err == OrraWebAlreadyRegistered) {
        ui->registerErrorLabel->setText(tr("Your username or e-mail address are already registered."));
        return;
    }
    error(err);
}

void MainWindow::profileReceived(OrraWebError err, QString displayName) {
    if (err == OrraWebNoError) {
        ui->mainStack->setCurrentWidget(ui->accountPage);
        ui->accountStack->setCurrentWidget(ui->loggedInPage);
        // The display name is HTML-escaped because the label shows rich text for the bold markup.
        ui->loggedInTitle->setText(tr("You are currently signed in as <b>%1</b>").arg(displayName.toHtmlEscaped()));
        m_webClient->queryUserPrinters();
        return;
    }
    // Either error means the stored token no longer works: it is dropped and the owner signs in
    // again.
    if (err == OrraWebNotAuthorised || err == OrraWebFailure) {
        m_settings.setWebAccessToken(QString());
        m_webClient->setTokens(QString(), QString());
        showSignIn();
        return;
    }
    error(err);
}

void MainWindow::userPrinters(OrraWebError err, QStringList cpuIds) {
    if (err != OrraWebNoError) {
        error(err);
        return;
    }
    ui->linkUnlinkButton->setEnabled(true);
    // Linked only if the account's list holds the shown printer's CPU id.
    m_linked = cpuIds.contains(m_device->cpuId());
    ui->linkUnlinkButton->setText(m_linked ? tr("Unlink Printer") : tr("Link Printer"));
    // An unlinked printer shows no store name.
    if (!m_linked)
        ui->printerPanel->setStoreName(QString());
}

void MainWindow::printerLinked(OrraWebError err, QString cpuId) {
    // The store name is saved under the answer's CPU id even if another printer is shown by now.
    if (err == OrraWebNoError)
        m_answers.setStoreName(cpuId, m_linkName);
    // forShown compares the answer's CPU id with that of the printer shown now.
    if (!OrraPrinterAnswers::forShown(cpuId, m_device->cpuId())) {
        // The owner turned to another printer meanwhile: that one is not linked by this answer.
        if (err != OrraWebNoError) {
            error(err);
            return;
        }
        // The printer that was linked drops its own Wi-Fi session, the same as the shown branch
        // below does.
        if (const QSharedPointer<OrraDevice> device = attachedPrinter(cpuId))
            device->disconnectWifi();
        return;
    }
    // A one-entry list holding the shown printer sets m_linked to true and relabels the button; on
    // error it reports instead.
    userPrinters(err, QStringList{cpuId});
    if (err != OrraWebNoError)
        return;
    ui->printerPanel->setStoreName(m_linkName);
    // Linked to the account, the printer reaches the store through it; its own Wi-Fi session would compete.
    QPointer<Spinner> spinner = Spinner::createOverlay(this);
    whenFinished(this, m_device->disconnectWifi(), [spinner](const QFuture<bool>&) { delete spinner.data(); });
}

void MainWindow::printerUnlinked(OrraWebError err, QString cpuId) {
    // Unlinking clears the saved store name for that CPU id.
    if (err == OrraWebNoError)
        m_answers.setStoreName(cpuId, QString());
    if (!OrraPrinterAnswers::forShown(cpuId, m_device->cpuId())) {
        if (err != OrraWebNoError)
            error(err);
        return;
    }
    // An empty list sets m_linked to false and clears the panel's store name.
    userPrinters(err, QStringList());
}

void MainWindow::firmwareInfo(OrraUpdateInfo fwInfo) {
    // The flag covers only the next answer, so it is taken and cleared before anything else
    // happens.
    const bool manual = m_manualUpdateCheck;
    m_manualUpdateCheck = false;
    // While a manual check is gathering, takeFirmware keeps the answer, and reportUpdateCheck
    // speaks only once the program answer is in too.
    if (manual && m_updateCheck.takeFirmware(fwInfo)) {
        reportUpdateCheck();
        return;
    }
    // The answer is replayed as it came, the user's request included.
    m_dialogs.runOrHold([this, fwInfo, manual] { handleFirmwareInfo(fwInfo, manual); });
}

void MainWindow::reportUpdateCheck() {
    // Nothing is said until both answers are in.
    if (!m_updateCheck.complete())
        return;
    const OrraUpdateInfo fwInfo = m_updateCheck.firmware();
    // Copied before finish() resets it, because the held call may run later.
    const OrraManualUpdateCheck check = m_updateCheck;
    m_updateCheck.finish();
    // One message for the check, asking one question at most.
    m_dialogs.runOrHold([this, fwInfo, check] { handleFirmwareInfo(fwInfo, true, check); });
}

void MainWindow::handleFirmwareInfo(const OrraUpdateInfo& fwInfo, bool manual,
                                    const std::optional<OrraManualUpdateCheck>& check) {
    // An answer for a printer no longer shown is kept, and connectedDevicesChanged offers it when
    // that printer is shown again.
    if (!OrraPrinterAnswers::forShown(fwInfo.cpuId(), m_device->cpuId())) {
        // Asked for a printer that is no longer shown: offered to it when it is shown again.
        m_answers.keepFirmware(fwInfo);
        return;
    }
    // Copied because the question below runs a nested loop; the update goes to the printer it was
    // asked about.
    const QSharedPointer<OrraDevice> device = m_device;
    // A firmware override file on disk is weighed by OrraUpdateDecision together with the answer
    // and the manual flag.
    const bool overrideFile = QFileInfo::exists(OrraUpdateDecision::firmwareOverridePath());
    const OrraUpdateDecision::Action action = OrraUpdateDecision::forFirmware(fwInfo, manual, overrideFile);
    switch (action) {
    case OrraUpdateDecision::Ignore:
        return;
    case OrraUpdateDecision::ReportLatest:
    case OrraUpdateDecision::ReportError: {
        const QString latest = tr("Your Vantix is already running the latest firmware.");
        if (action == OrraUpdateDecision::ReportError)
            error(fwInfo.error());
        // With a manual check, check->report words the result and can bring in the program's
        // answer. Otherwise ReportLatest says the latest is installed, and ReportError says
        // nothing more, since error() has spoken already.
        const OrraManualUpdateCheck::Report report =
            check ? check->report(latest, action)
                  : OrraManualUpdateCheck::Report{action == OrraUpdateDecision::ReportLatest ? latest : QString(),
                                                  OrraManualUpdateCheck::AsksNothing};
        if (report.text.isEmpty())
            return;
        if (report.asks != OrraManualUpdateCheck::AsksProgram) {
            OrraMessageBox::notice(this, windowTitle(), report.text);
            return;
        }
        showNormal();
        if (OrraMessageBox::question(this, windowTitle(), report.text) == QMessageBox::Yes)
            downloadApplication(check->application());
        return;
    }
    case OrraUpdateDecision::Offer:
        break;
    }
    showNormal();
    const QString question = OrraUpdateDecision::firmwareQuestion(fwInfo.version(), m_device->isFwValid());
    // During a manual check, the firmware question can carry the program's answer as well.
    if (OrraMessageBox::question(this, windowTitle(), check ? check->report(question, action).text : question) ==
        QMessageBox::Yes)
        runFirmwareUpdate(fwInfo, device);
}

void MainWindow::runFirmwareUpdate(const OrraUpdateInfo& fwInfo, const QSharedPointer<OrraDevice>& device) {
    // The printer the offer was asked about and shown for, even if the owner turned to another since.
    FirmwareUpdateDialog dialog(device, m_webClient, fwInfo, m_registry, this);
    // The install object is found as a child of the dialog by its type; if there is none, the wake
    // keeper and the desktop notice are skipped.
    if (auto* install = dialog.findChild<OrraFirmwareInstall*>()) {
        m_wakeKeeper.followFirmwareInstall(install);
        // A flash takes minutes, in which the owner may well turn away: its outcome also reaches the desktop.
        const QString cpuId = device->cpuId();
        const QString model = device->model();
        connect(install, &OrraFirmwareInstall::finished, this,
                [this, cpuId, model](OrraFirmwareInstall::Outcome outcome) {
                    // The notice names the printer as of the offer, even if it has been unplugged
                    // since.
                    notifyOwner(OrraNoticeDecision::firmwareEnded(outcome == OrraFirmwareInstall::Outcome::Installed,
                                                                  cpuId, printerNameOf(cpuId, model)));
                });
    }
    runDialog(dialog);
}

void MainWindow::applicationInfo(OrraUpdateInfo appInfo) {
    // A manual check gathering answers keeps this one too, and the combined report follows.
    if (m_updateCheck.takeApplication(appInfo)) {
        reportUpdateCheck();
        return;
    }
    m_dialogs.runOrHold([this, appInfo] { handleApplicationInfo(appInfo); });
}

void MainWindow::handleApplicationInfo(const OrraUpdateInfo& appInfo) {
    // The decision weighs whether a package installed the program and which version the owner was
    // already told about.
    switch (OrraUpdateDecision::forProgram(appInfo, m_updateCheck.installedByPackage(),
                                           m_settings.toldSystemUpdateVersion())) {
    case OrraUpdateDecision::NoProgramOffer:
        return;
    case OrraUpdateDecision::ThroughSystemUpdates:
        // Remembered, so the system-updates notice is not repeated for the same version.
        m_settings.setToldSystemUpdateVersion(appInfo.version());
        OrraMessageBox::notice(this, windowTitle(), OrraUpdateDecision::systemUpdatesNotice(appInfo.version()));
        return;
    case OrraUpdateDecision::OfferInstaller:
        break;
    }
    showNormal();
    if (OrraMessageBox::question(this, windowTitle(), OrraUpdateDecision::applicationQuestion(appInfo.version())) ==
        QMessageBox::Yes)
        downloadApplication(appInfo);
}

void MainWindow::downloadApplication(const OrraUpdateInfo& appInfo) {
    // While m_download still points at a download, a second accepted offer is ignored.
    if (m_download)
        return;
    qDebug() << "Downloading application update";
    auto* download = new OrraInstallerDownload(m_webClient, this);
    m_download = download;
    auto* progress =
        new QProgressDialog(tr("Please wait while the update is being downloaded"), tr("Cancel"), 0, 1000, this);
    progress->setObjectName(QStringLiteral("applicationDownloadProgress"));
    progress->setWindowModality(Qt::WindowModal);
    progress->setMinimumDuration(0);
    // Auto-close and auto-reset are off, so the window stays up at the end until the finished
    // handler deals with it.
    progress->setAutoClose(false);
    progress->setAutoReset(false);
    connect(download, &OrraInstallerDownload::progressChanged, progress, &QProgressDialog::setValue);
    connect(progress, &QProgressDialog::canceled, download, &OrraInstallerDownload::cancel);
    connect(download, &OrraInstallerDownload::finished, this,
            [this, download, progress](OrraInstallerDownload::Outcome outcome) {
                // The progress window is deleted in every outcome; the hide calls below only take
                // it off screen before a warning.
                progress->deleteLater();
                // A cancelled download needs no message.
                if (outcome == OrraInstallerDownload::Cancelled) {
                    download->deleteLater();
                    return;
                }
                if (outcome == OrraInstallerDownload::Failed) {
                    progress->hide();
                    download->deleteLater();
                    OrraMessageBox::warning(this, windowTitle(),
                                            tr("There was a problem downloading the update.\nPlease try again."));
                    return;
                }
                progress->setValue(1000);
                QPointer<UACPromptDialog> notice;
                const QOperatingSystemVersion system = QOperatingSystemVersion::current();
                // Only on Windows 6.1 is a UACPromptDialog opened, without blocking, before the
                // installer starts; it is closed again only if the installer fails to start.
                if (system.type() == QOperatingSystemVersion::Windows && system.majorVersion() == 6 &&
                    system.minorVersion() == 1) {
                    notice = new UACPromptDialog(this);
                    notice->setAttribute(Qt::WA_DeleteOnClose);
                    notice->open();
                }
                // The folder above the program's own: for example, ".../app/bin/.." is cleaned to
                // ".../app".
                const QString installFolder =
                    QDir::cleanPath(QCoreApplication::applicationDirPath() + QStringLiteral("/.."));
                qDebug() << "Running installer";
                if (download->startInstaller(installFolder)) {
                    // A started installer replaces the running program, so the program quits at
                    // once.
                    QCoreApplication::quit();
                    return;
                }
                if (notice)
                    notice->close();
                progress->hide();
                download->deleteLater();
                OrraMessageBox::warning(this, windowTitle(),
                                        tr("There was a problem updating the application.\nPlease try again."));
            });
    download->start(appInfo);
    progress->show();
}

void MainWindow::error(OrraWebError error) {
    QString text;
    // Unreachable and linked-elsewhere get their own texts; every other error shares the generic
    // one.
    switch (error) {
    case OrraWebUnreachable:
        text = tr("Cannot reach the Halcyra store, please check your internet connection.");
        break;
    case OrraWebPrinterLinkedElsewhere:
        text = tr("It looks like this printer is linked to an other Halcyra account.\nYou need to unlink the printer "
                  "from the previous account first.");
        break;
    default:
        text = tr("There was an error communicating with the store.\nPlease try again later or contact us for "
                  "assistance.");
        break;
    }
    OrraMessageBox::critical(this, tr("Error"), text);
}

void MainWindow::requestproxyAuth(QNetworkProxy proxy, QAuthenticator* authenticator) {
    Q_UNUSED(proxy)
    ProxyDialog dialog(this);
    // If the owner cancels, the authenticator is left unfilled.
    if (runDialog(dialog) != QDialog::Accepted)
        return;
    authenticator->setUser(dialog.user());
    authenticator->setPassword(dialog.password());
}

void MainWindow::queryDeviceWiFi() {
    // A disabled table means there is no printer able to answer.
    if (!ui->wifiTable->isEnabled()) {
        // No printer to ask: a join still awaited went with it.
        applyWiFiJoin(m_wifiJoin.printerGone());
        return;
    }
    // The spinner is stopped only through applyWiFiJoin, which wifiConnected always calls.
    ui->wifiSpinner->start();
    whenFinished(this, m_device->queryWiFiStatus(), [this](const QFuture<OrraWiFiStatus>& future) {
        // Stays default-constructed when the query throws, and is passed on as such.
        OrraWiFiStatus status;
        // A failure that escaped the library reads as no answer, never as an end of the event loop.
        try {
            status = future.result();
        } catch (const std::exception& e) {
            qWarning() << "Printer WiFi status failed:" << e.what();
        }
        wifiConnected(status);
    });
}

void MainWindow::scanDeviceWiFi() {}

void MainWindow::showTrayMessage(const QString& title, const QString& text) {
    qDebug() << "Tray message:" << title << text;
    // Shown with the information icon for kTrayMessageMs.
    m_trayIcon.showMessage(title, text, QSystemTrayIcon::Information, kTrayMessageMs);
}

QString MainWindow::printerNameOf(const QString& cpuId, QString fallback, int* attached) const {
    // The record names only the printer's model; with several attached the owner needs the list's name to
    // tell which one it is. An unplugged printer is no longer among them, so it still counts.
    const QSharedPointer<OrraDevice> device = attachedPrinter(cpuId);
    // An unplugged printer is added to the count: with two attached and the record's printer gone,
    // attached is 3.
    if (attached)
        *attached = m_registry->activePorts().size() + (device ? 0 : 1);
    return device ? m_choice.nameOf(device->port()) : fallback;
}

QSharedPointer<OrraDevice> MainWindow::attachedPrinter(const QString& cpuId) const {
    // An empty CPU id matches no printer, not even one that has not identified itself yet.
    if (cpuId.isEmpty())
        return {};
    for (uint8_t port : m_registry->activePorts()) {
        const QSharedPointer<OrraDevice> device = m_registry->device(port);
        if (device && device->cpuId() == cpuId)
            return device;
    }
    return {};
}

void MainWindow::filamentRanOut(const OrraPrintRecord& record) {
    int attached = 0;
    // attached receives the printer count used to decide whether the title names the printer.
    const QString printerName = printerNameOf(record.cpuId, record.printer, &attached);
    const QString title = OrraPrinterNaming::dialogTitle(record.title(), printerName, attached);
    // A filament stop is shown in the same end line as a finished print.
    m_printEndNotice->showEnd(record, title);
    notifyOwner(OrraNoticeDecision::filamentRanOut(record, title));
}

void MainWindow::printEnded(const OrraPrintRecord& ended) {
    // Copied, so the printer name can be rewritten for the history row.
    OrraPrintRecord record = ended;
    int attached = 0;
    const QString printerName = printerNameOf(record.cpuId, record.printer, &attached);
    const QString title = OrraPrinterNaming::dialogTitle(record.title(), printerName, attached);
    // The history's row names the printer by what stays with it (its store name, else its CPU id), not by
    // the port it happens to be on, so rows of printers of one model stay apart.
    if (attached > 1)
        record.printer = OrraPrintRecord::printerName(record.printer, m_answers.storeName(record.cpuId), record.cpuId);
    m_printHistory.add(record);
    // The notice uses the title built above, not the rewritten history name.
    tellOwner(record, title);
}

void MainWindow::tellOwner(const OrraPrintRecord& record, const QString& title) {
    const QSharedPointer<OrraDevice> device = attachedPrinter(record.cpuId);
    // The "next job waits" hint needs a finished print, a known CPU id and a queued job for that
    // printer; an unplugged printer is matched with an empty model.
    const bool nextJobWaits = record.result == OrraPrintRecord::Finished && !record.cpuId.isEmpty() &&
                              m_printQueue.nextFor(record.cpuId, device ? device->model() : QString()).has_value();
    m_printEndNotice->showEnd(record, title, nextJobWaits);
    notifyOwner(OrraNoticeDecision::printEnded(record, title, nextJobWaits));
}

void MainWindow::notifyOwner(const OrraNotice& notice) {
    // Without a server the notifier hands the notice back as undelivered, and the tray takes it.
    if (noticeRoute(true) == OrraNoticeDecision::Desktop)
        m_notifier->notify(notice);
}

OrraNoticeDecision::Route MainWindow::noticeRoute(bool serverPresent) const {
    OrraNoticeDecision::Situation situation;
    situation.noticesOn = m_settings.desktopNotices();
    situation.windowActive = isActiveWindow();
    // A minimised window counts as not shown, even though isVisible is true.
    situation.windowShown = isVisible() && !isMinimized();
    situation.serverPresent = serverPresent;
    return OrraNoticeDecision::route(situation);
}

void MainWindow::noticeAction(const OrraNotice& notice, OrraNotice::Action action) {
    const QSharedPointer<OrraDevice> device = attachedPrinter(notice.cpuId);
    switch (action) {
    case OrraNotice::Show:
        // Turns the list to the notice's printer when it is attached; otherwise the window just
        // comes up.
        if (device)
            m_choice.choose(device->port());
        showNormal();
        raise();
        activateWindow();
        return;
    case OrraNotice::PrintAgain:
        showNormal();
        // printAgain deals with a printer that is no longer attached.
        printAgain(notice.file, notice.cpuId);
        return;
    case OrraNotice::Resume:
        // Held for filament, the print goes on once the owner loaded it, which the window leads through.
        if (device && device->state() == OrraDevice::Paused) {
            device->resumePrint();
            return;
        }
        noticeAction(notice, OrraNotice::Show);
        return;
    case OrraNotice::PlateClear:
        // A notice without a CPU id has no plate to mark.
        if (!notice.cpuId.isEmpty())
            m_printQueue.setPlateClear(notice.cpuId);
        return;
    }
}

void MainWindow::changeEvent(QEvent* event) {
    QMainWindow::changeEvent(event);
    // An icon raised only for a notice or for a hide goes back to what the bridge box says once
    // the window is restored.
    if (event->type() == QEvent::WindowStateChange && !isMinimized() && m_trayForNotice) {
        m_trayForNotice = false;
        m_trayIcon.setVisible(ui->bridgeCheck->isChecked());
    }
}

void MainWindow::showUsbMode() {
    const int connected = m_bridges.connectedCount();
    // With one bridge or none, the single-printer wording is used; a hidden label still keeps its
    // place.
    ui->usbModeLabel->setText(connected > 1 ? tr("There are %n printers connected via USB", nullptr, connected)
                                            : tr("You are connected via USB"));
    ui->usbModeLabel->setVisible(connected > 0);
}

void MainWindow::bridgeStatus(OrraNetBridge::Status status) {
    showUsbMode();

    // The bridges are brought up again by themselves a little later.
    if (status == OrraNetBridge::Disconnected && ui->bridgeCheck->isChecked()) {
        showTrayMessage(tr("Disconnected"), tr("The Vantix connection to the Halcyra store was interrupted."));
    } else if (status == OrraNetBridge::Connected) {
        showTrayMessage(tr("Connected"), tr("The Vantix is now connected to the Halcyra store"));
    }
}

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    // Any files: one the printer cannot take is refused on the drop, with the reason.
    if (event->mimeData()->hasUrls())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    if (!event->mimeData()->hasUrls())
        return;
    event->acceptProposedAction();
    // Print File's rule: one printer, idle.
    const OrraHandedFiles::Verdict verdict =
        OrraHandedFiles::examineDrop(event->mimeData()->urls(), ui->printFileButton->isEnabled());
    // The drag's source waits for the drop to end; the questions come after it, for the printer shown now.
    const QSharedPointer<OrraDevice> device = m_device;
    // Queued to the event loop, so the drag source is released before any message box or upload
    // starts.
    QTimer::singleShot(0, this, [this, device, verdict] {
        if (verdict.path.isEmpty())
            OrraMessageBox::warning(this, windowTitle(), verdict.refusal);
        else
            printFile(device, verdict.path);
    });
}

void MainWindow::openFiles(const QStringList& paths) {
    // Readiness is refreshed first, because the handed files are judged against it at once.
    m_handedFiles->setPrinterReady(ui->printFileButton->isEnabled());
    m_handedFiles->hand(paths);
}

void MainWindow::closeEvent(QCloseEvent* event) {
    OrraClosePolicy::Situation situation;
    situation.bridging = m_settings.usbBridge();
    situation.quitConfirmed = m_quitConfirmed;
    situation.trayAvailable = QSystemTrayIcon::isSystemTrayAvailable();
    // Names a printer by its list name when it is attached, else by its model.
    const auto nameOf = [this](const QSharedPointer<OrraDevice>& device) {
        return printerNameOf(device->cpuId(), device->model());
    };
    // Direct children only: printFile parents every flow to the window.
    for (OrraPrintFlow* flow : findChildren<OrraPrintFlow*>(QString(), Qt::FindDirectChildrenOnly)) {
        if (flow->isUploading())
            situation.activities.append(
                {nameOf(flow->device()), OrraClosePolicy::Uploading, QFileInfo(flow->path()).fileName()});
    }
    // Only a visible dialog that is writing counts, and only if it follows a device.
    for (FirmwareUpdateDialog* dialog : findChildren<FirmwareUpdateDialog*>()) {
        if (dialog->isVisible() && dialog->writing() && dialog->device())
            situation.activities.append({nameOf(dialog->device()), OrraClosePolicy::Flashing, QString()});
    }
    for (uint8_t port : m_registry->activePorts()) {
        const QSharedPointer<OrraDevice> device = m_registry->device(port);
        if (device && OrraClosePolicy::printing(device->state()))
            situation.activities.append({nameOf(device), OrraClosePolicy::Printing, QString()});
    }
    // A window hidden earlier for a print left the program running on without bridging; this close weighs anew.
    QApplication::setQuitOnLastWindowClosed(!situation.bridging);
    const OrraClosePolicy::Decision decision = OrraClosePolicy::onClose(situation);
    if (decision.question == OrraClosePolicy::NoQuestion) {
        event->accept();
        return;
    }
    const QMessageBox::StandardButton answer =
        OrraMessageBox::question(this, windowTitle(), decision.text, QMessageBox::Yes | QMessageBox::No,
                                 decision.noByDefault ? QMessageBox::No : QMessageBox::NoButton);
    // The answer, together with whether a tray exists, decides between staying, hiding, minimising
    // and quitting.
    switch (OrraClosePolicy::afterAnswer(decision.question, answer == QMessageBox::Yes, situation.trayAvailable)) {
    case OrraClosePolicy::Stay:
        event->ignore();
        return;
    case OrraClosePolicy::Hide:
        // The icon is the way back, bridging or not, and the program runs on without the window.
        if (!m_trayIcon.isVisible()) {
            m_trayIcon.show();
            m_trayForNotice = true;
        }
        // The program keeps running after the window closes.
        QApplication::setQuitOnLastWindowClosed(false);
        event->accept();
        return;
    case OrraClosePolicy::Minimise:
        // The close is refused and the window is minimised instead.
        event->ignore();
        showMinimized();
        return;
    case OrraClosePolicy::Quit:
        // Remembered and passed to OrraClosePolicy on any later close, such as one that happens
        // while the program shuts down.
        m_quitConfirmed = true;
        QCoreApplication::quit();
        event->accept();
        return;
    }
}

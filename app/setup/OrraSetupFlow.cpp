// What the first-run setup wizard decides: which page follows, how far set-up has come, what a printer or store answer
// means.
#include "setup/OrraSetupFlow.h"

#include <algorithm>

// Turns a click on Next into an action from the page and its subpage; the caller carries it out,
// and only WiFi answers depend on the stored state.
OrraSetupFlow::NextAction OrraSetupFlow::nextAction(Page page, int connectPicture, FirmwareSubpage firmwareSubpage,
                                                    StoreSubpage storeSubpage) const {
    switch (page) {
    case ConnectPage:
        // Pictures count from 0: were ConnectPictures 3, pictures 0 and 1 step on and picture 2
        // advances the page.
        return connectPicture < ConnectPictures - 1 ? NextAction::NextPicture : NextAction::AdvancePage;
    case FirmwarePage:
        // Next is the Install button on the prompt; on every other firmware page it is disabled, so a
        // click that still arrives there must not skip the flash.
        return firmwareSubpage == PromptSubpage ? NextAction::FetchFirmware : NextAction::Nothing;
    case StorePage:
        // Any store subpage other than login is taken as registration.
        return storeSubpage == LoginSubpage ? NextAction::LogIn : NextAction::RegisterPrinter;
    case WifiPage:
        // Moves on when the store saw the printer over WiFi, or when the USB bridge was already
        // chosen; otherwise the owner is asked first.
        if (m_setupState == StoreConnected || m_usbBridge)
            return NextAction::AdvancePage;
        return NextAction::AskContinueOverUsb;
    case EndPage:
        return NextAction::Finish;
    }
    return NextAction::Nothing;
}

// Only a wizard in USB-bridge mode relaunches with arguments; otherwise the list is empty.
QStringList OrraSetupFlow::relaunchArguments(bool developmentSet) const {
    if (!m_usbBridge)
        return {};
    QStringList arguments{QStringLiteral("--setup-bridge")};
    if (developmentSet)
        arguments.append(QStringLiteral("--devws"));
    return arguments;
}

OrraSetupFlow::CloseAction OrraSetupFlow::closeAction(Page page) const {
    // An interrupted write leaves the printer without usable firmware, so nothing may end the wizard then.
    if (m_setupState == Flashing)
        return CloseAction::RefuseWhileFlashing;
    // Outside flashing, only the end page closes without a question.
    return page == EndPage ? CloseAction::Close : CloseAction::Confirm;
}

QString OrraSetupFlow::flashingCloseRefusal() {
    return tr("The printer firmware is being installed.\nPlease wait until the installation has finished; "
              "stopping it now could leave the printer unusable.");
}

QString OrraSetupFlow::nextButtonText(FirmwareSubpage subpage) {
    return subpage == PromptSubpage ? tr("&Install") : tr("&Next");
}

// A new DFU listing changes the page only while set-up is idle and one of the three subpages
// before the upload shows.
bool OrraSetupFlow::acceptsDfuListing(bool firmwarePageShown, FirmwareSubpage current) const {
    if (!firmwarePageShown || m_setupState != Idle)
        return false;
    return current == NotConnectedSubpage || current == ConnectedSubpage || current == PromptSubpage;
}

// Exactly one device gives the install prompt; none or several show not connected. The state
// returns to Idle in every case.
OrraSetupFlow::FirmwareSubpage OrraSetupFlow::pageForDfuListing(int devices) {
    m_setupState = Idle;
    return devices == 1 ? PromptSubpage : NotConnectedSubpage;
}

bool OrraSetupFlow::mayEnterDfu(bool firmwarePageShown, bool installationAllows) const {
    return firmwarePageShown && installationAllows && m_setupState == Idle;
}

OrraSetupFlow::ConnectionAction OrraSetupFlow::deviceConnectionChanged(bool connected, bool firmwarePageShown,
                                                                       bool installing) {
    // Set-up stays idle while the image is fetched: the printer restarting on its own then is no reason to
    // leave the uploading page or to send it back into firmware-update mode.
    if (!firmwarePageShown || installing)
        return ConnectionAction::Nothing;
    if (!connected)
        return m_setupState == Idle ? ConnectionAction::ListDfuLater : ConnectionAction::Nothing;
    switch (m_setupState) {
    // A printer back after a flash moves the state to RaisingHead, so a second reconnect then does
    // nothing.
    case Flashed:
        m_setupState = RaisingHead;
        return ConnectionAction::RaiseHead;
    case Idle:
        return ConnectionAction::ShowConnected;
    default:
        // Mid-flash or with the head on its way up, a printer that shows up must not be sent back into
        // firmware-update mode.
        return ConnectionAction::Nothing;
    }
}

// With any printer or DFU device seen, even an unusable one, the text says the driver is still
// being set up.
QString OrraSetupFlow::notConnectedText(const OrraDevice::AttachedCounts& counts) {
    if (counts.printers == 0 && counts.dfuDevices == 0)
        return tr("It seems your printer is not attached to your computer.\n"
                  "Please verify that both the USB and the power cable are connected.");
    return tr("Windows is configuring the driver for your Vantix.\nThis process can take several minutes.");
}

QString OrraSetupFlow::notConnectedHelpText(const OrraDevice::AttachedCounts& counts) {
    if (counts.printers == 0 && counts.dfuDevices == 0)
        return tr("After the printer is attached it may take some time for the computer to detect it. "
                  "<a href=\"help\">Need help?</a>");
    return tr("<a href=\"help\">Need help?</a>");
}

QString OrraSetupFlow::signInProblem(const QString& email, const QString& password) {
    if (email.isEmpty() || password.isEmpty())
        return QCoreApplication::translate("QObject", "Please enter e-mail and password");
    return QString();
}

QString OrraSetupFlow::loginErrorText(OrraWebError error) {
    switch (error) {
    case OrraWebNoError:
        return QString();
    case OrraWebUnreachable:
        return tr("Cannot reach the server. Please check you internet connection.");
    case OrraWebNotAuthorised:
        return tr("Wrong e-mail or password.");
    // Every error not named above gets the generic text.
    default:
        return tr("Something went wrong. Please try again or contact us for assistance.");
    }
}

OrraSetupFlow::PrintersAction OrraSetupFlow::printersAction(OrraWebError error, const QStringList& cpuIds,
                                                            const QString& cpuId) {
    // A store error comes first. After that, registration is skipped only when the printer's CPU
    // id is in the account's list.
    if (error != OrraWebNoError)
        return PrintersAction::ShowLoginError;
    // A printer that never reported its id cannot be matched; the owner names it and the store decides.
    if (!cpuId.isEmpty() && cpuIds.contains(cpuId))
        return PrintersAction::SkipRegistration;
    return PrintersAction::AskPrinterName;
}

QString OrraSetupFlow::printerNameProblem(const QString& name) {
    return name.isEmpty() ? tr("Please enter a name for your Vantix") : QString();
}

QString OrraSetupFlow::registrationErrorText(OrraWebError error) {
    if (error == OrraWebNoError)
        return QString();
    // Only a printer linked to another account gets its own text; every other error shares the
    // generic one.
    if (error == OrraWebPrinterLinkedElsewhere)
        return tr("It looks like this printer is linked to an other Halcyra account.\n"
                  "You need to unlink the printer from the previous account first.");
    return tr("Something went wrong. Please try again or contact us for assistance.");
}

void OrraSetupFlow::wifiPageEntered() {
    m_usbBridge = false;
    // Raises the state to at least FirmwareDone without lowering one further along; std::max
    // relies on the enum's order.
    m_setupState = std::max(m_setupState, FirmwareDone);
}

void OrraSetupFlow::joinStarted() {
    m_setupState = Joining;
    // A non-zero m_wifiRetries marks a join in progress, and 1 counts the first status query.
    m_wifiRetries = 1;
}

OrraSetupFlow::WifiAction OrraSetupFlow::wifiStatusReceived(bool connected) {
    if (connected) {
        m_wifiRetries = 0;
        // A connected status counts only right after the firmware or during a join; while checking
        // or already connected, repeats do not restart the store check.
        if (m_setupState == FirmwareDone || m_setupState == Joining) {
            m_setupState = CheckingStore;
            m_storeChecksLeft = StoreRechecks;
            return WifiAction::CheckStore;
        }
        return WifiAction::Nothing;
    }
    // Zero means no join waits for an answer, so a stray failed status is dropped.
    if (m_wifiRetries == 0)
        return WifiAction::Nothing;
    // Were WifiQueriesPerJoin 3, failed statuses at counts 1 and 2 query again, and the third ends
    // the join as failed.
    if (m_wifiRetries < WifiQueriesPerJoin) {
        ++m_wifiRetries;
        return WifiAction::QueryAgain;
    }
    ++m_wifiFailures;
    m_wifiRetries = 0;
    m_setupState = FirmwareDone;
    // After JoinFailuresBeforeMovingOn failures the count starts over and the wizard moves on
    // instead of reporting again.
    if (m_wifiFailures < JoinFailuresBeforeMovingOn)
        return WifiAction::ReportFailure;
    m_wifiFailures = 0;
    return WifiAction::MoveOn;
}

OrraSetupFlow::WifiAction OrraSetupFlow::printerGone() {
    // Losing the printer matters only mid-join; it ends the join without counting a failure.
    if (m_wifiRetries == 0)
        return WifiAction::Nothing;
    m_wifiRetries = 0;
    m_setupState = FirmwareDone;
    return WifiAction::ReportLost;
}

OrraSetupFlow::StoreCheckAction OrraSetupFlow::storeConnectionReceived(bool connected) {
    // A check still under way when the owner started another join answers for a network that is gone.
    if (m_setupState != CheckingStore)
        return StoreCheckAction::Nothing;
    if (connected) {
        m_setupState = StoreConnected;
        return StoreCheckAction::Connected;
    }
    // Set to StoreRechecks when the join succeeded, so the store gets StoreRechecks + 1 failed
    // answers before GiveUp; GiveUp leaves the state at CheckingStore.
    if (m_storeChecksLeft > 0) {
        --m_storeChecksLeft;
        return StoreCheckAction::CheckAgain;
    }
    return StoreCheckAction::GiveUp;
}

QString OrraSetupFlow::joinFailureText() {
    return tr("The Vantix could not connect to the WiFi network;\nplease check that the password is correct.");
}

QString OrraSetupFlow::joinLostText() {
    return tr("The Vantix was disconnected before it could join the WiFi network.\n"
              "Please check that it is attached to the computer and try again.");
}

QString OrraSetupFlow::noPrinterToJoinText() {
    return tr("The Vantix is not attached to the computer.\n"
              "Please connect it with the USB cable, then choose the network again.");
}

QString OrraSetupFlow::continueOverUsbQuestion() {
    return tr("The Vantix is not connected to the store via WiFi.\n"
              "We can still get you printing, but you will need to keep the USB cable attached and this "
              "application open.\nDo you want to continue via USB?");
}

QString OrraSetupFlow::leaveQuestion() {
    return tr("The Vantix configuration is not complete yet.\nAre you sure you want to exit?");
}

// What the first-run setup wizard decides: which page follows, how far set-up has come, what a printer or store answer
// means.
#pragma once

#include "cloud/OrraWebError.h"
#include "printers/OrraDevice.h"

#include <QCoreApplication>
#include <QString>
#include <QStringList>

// Holds no widget and starts no timer: the window reports what happened and carries out the answer,
// so that every decision can be checked without a screen, a printer or a store.
class OrraSetupFlow {
    Q_DECLARE_TR_FUNCTIONS(WinInstallWindow)

public:
    // Indexes of the wizard's main stack, in the order the owner walks through them.
    enum Page { ConnectPage = 0, FirmwarePage, StorePage, WifiPage, EndPage };
    // Indexes of the firmware step's inner stack.
    enum FirmwareSubpage {
        NotConnectedSubpage = 0,
        ConnectedSubpage,
        DownloadErrorSubpage,
        PromptSubpage,
        UploadingSubpage,
        UploadedSubpage
    };
    enum StoreSubpage { LoginSubpage = 0, PrinterSubpage };

    enum SetupState {
        Idle = 0,
        Flashing = 1,
        Flashed = 2,     // waiting for the printer to come back in its normal mode
        RaisingHead = 3, // the printer is back; the head is moved clear before the owner unpacks it
        FirmwareDone = 4,
        Joining = 5,        // the printer was told to join a network
        CheckingStore = 6,  // the printer is on the network; waiting for it to reach the store
        StoreConnected = 7, // nothing left but finishing
    };

    // What Next does where the owner is.
    enum class NextAction {
        NextPicture,        // another cable picture
        AdvancePage,        // the following main page
        FetchFirmware,      // show the uploading page and ask the store for the image; the page stays
        LogIn,              // sign in with the fields; the page stays
        RegisterPrinter,    // register the printer under the entered name; the page stays
        AskContinueOverUsb, // the printer cannot reach the store on its own: offer the USB bridge
        Finish,             // open the store's set-up page, close, and relaunch for the bridge if chosen
        Nothing,
    };

    // What closing the window does.
    enum class CloseAction { Close, Confirm, RefuseWhileFlashing };

    // What a printer's change of connection means on the firmware step.
    enum class ConnectionAction {
        RaiseHead,     // the flashed printer is back
        ShowConnected, // a printer in normal mode: the connected page sends it into firmware-update mode
        ListDfuLater,  // gone: look for it in firmware-update mode after a pause
        Nothing,
    };

    // What a Wi-Fi status of the printer means on the Wi-Fi step.
    enum class WifiAction {
        CheckStore,    // on a network: see whether the printer reaches the store
        QueryAgain,    // still joining: ask again after WifiRequeryMs
        ReportFailure, // the join failed: say so and let the owner try again
        MoveOn,        // third failure in a row: act as Next, which offers the USB bridge
        ReportLost,    // the printer went away before it joined: say so
        Nothing,
    };

    // What a store-connection answer of the printer means.
    enum class StoreCheckAction { Connected, CheckAgain, GiveUp, Nothing };

    // What a printer list of the signed-in account means.
    enum class PrintersAction { ShowLoginError, SkipRegistration, AskPrinterName };

    static constexpr int ConnectPictures = 4;
    static constexpr int WifiRequeryMs = 2000;
    static constexpr int WifiQueriesPerJoin = 3;
    static constexpr int JoinFailuresBeforeMovingOn = 3;
    static constexpr int StoreCheckIntervalMs = 5000;
    static constexpr int StoreRechecks = 5;
    // The printer restarts after the flash; the owner is told to power-cycle it only once it had time to.
    static constexpr int FlashedPageDelayMs = 30000;
    static constexpr int DfuPollIntervalMs = 5000;
    static constexpr int DfuPollLingerMs = 10000;
    static constexpr int DfuListingAfterDisconnectMs = 10000;

    SetupState setupState() const { return m_setupState; }
    int wifiRetries() const { return m_wifiRetries; }
    int wifiFailures() const { return m_wifiFailures; }
    bool usbBridge() const { return m_usbBridge; }
    int storeChecksLeft() const { return m_storeChecksLeft; }

    // Navigation.
    NextAction nextAction(Page page, int connectPicture, FirmwareSubpage firmwareSubpage,
                          StoreSubpage storeSubpage) const;
    // The owner answered the question to continue over USB.
    void continueOverUsb() { m_usbBridge = true; }
    // Arguments for the instance started when the wizard finishes; empty: start none. A wizard that talks
    // to the development store hands that choice on, so the bridge is set up where the printer was linked.
    QStringList relaunchArguments(bool developmentSet = false) const;
    CloseAction closeAction(Page page) const;
    // Why the window stays open while the firmware is written.
    static QString flashingCloseRefusal();

    static QString nextButtonText(FirmwareSubpage subpage);
    static bool nextEnabledOnFirmware(FirmwareSubpage subpage) { return subpage == PromptSubpage; }
    static bool backEnabledOnConnect(int connectPicture) { return connectPicture > 0; }
    static bool backEnabledOnStore(StoreSubpage subpage) { return subpage == PrinterSubpage; }

    // Firmware step.
    // Whether a printer listing in firmware-update mode may change the firmware page now. Once an image is
    // being fetched or written, only the flash's own outcome moves the page on.
    bool acceptsDfuListing(bool firmwarePageShown, FirmwareSubpage current) const;
    // The page a listing that was accepted leads to; also resets set-up to Idle, as a flash starts over.
    FirmwareSubpage pageForDfuListing(int devices);
    // Whether showing the connected page may send the printer into firmware-update mode: only while the
    // owner is on the firmware step, nothing was flashed yet, and the installation allows it for the printer
    // shown (it is attached and the wizard's own, and no installation runs).
    bool mayEnterDfu(bool firmwarePageShown, bool installationAllows) const;
    void flashStarted() { m_setupState = Flashing; }
    void flashFailed() { m_setupState = Idle; }
    void flashSucceeded() { m_setupState = Flashed; }
    // While an installation runs (the image is asked for, fetched or written) its outcome alone moves the
    // firmware page on: a printer that comes or goes meanwhile changes nothing.
    ConnectionAction deviceConnectionChanged(bool connected, bool firmwarePageShown, bool installing = false);
    void headRaised() { m_setupState = FirmwareDone; }
    static QString notConnectedText(const OrraDevice::AttachedCounts& counts);
    static QString notConnectedHelpText(const OrraDevice::AttachedCounts& counts);

    // Store step. Each returns the text for the page's error label; empty: go ahead.
    static QString signInProblem(const QString& email, const QString& password);
    static QString loginErrorText(OrraWebError error);
    static PrintersAction printersAction(OrraWebError error, const QStringList& cpuIds, const QString& cpuId);
    static QString printerNameProblem(const QString& name);
    // Empty when the printer was registered.
    static QString registrationErrorText(OrraWebError error);

    // Wi-Fi step.
    void wifiPageEntered();
    void joinStarted();
    WifiAction wifiStatusReceived(bool connected);
    // There is no printer to ask any more; a join still awaited ends without counting as a failure.
    WifiAction printerGone();
    StoreCheckAction storeConnectionReceived(bool connected);
    static QString joinFailureText();
    static QString joinLostText();
    // Join asked for with no printer attached.
    static QString noPrinterToJoinText();
    static QString continueOverUsbQuestion();
    static QString leaveQuestion();

private:
    SetupState m_setupState = Idle;
    int m_wifiRetries = 0;
    int m_wifiFailures = 0;
    bool m_usbBridge = false;
    int m_storeChecksLeft = 0;
};

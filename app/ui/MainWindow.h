// The program's main window: printer status line, account, filament, printer settings, updates and store bridges.
#pragma once

#include "cloud/OrraBridgeManager.h"
#include "cloud/OrraDeployment.h"
#include "cloud/OrraManualUpdateCheck.h"
#include "cloud/OrraNetBridge.h"
#include "cloud/OrraPrinterAnswers.h"
#include "cloud/OrraUpdateInfo.h"
#include "cloud/OrraWebError.h"
#include "printers/OrraDevice.h"
#include "printers/OrraPrintHistory.h"
#include "printers/OrraPrintWatch.h"
#include "printers/OrraPrinterChoice.h"
#include "printers/OrraPrinterNaming.h"
#include "printers/OrraPrinterPoller.h"
#include "printers/OrraPrintTimeEstimator.h"
#include "printers/OrraWakeKeeper.h"
#include "printers/OrraWiFiStatus.h"
#include "queue/OrraDatabase.h"
#include "queue/OrraPrintQueue.h"
#include "shell/OrraDialogQueue.h"
#include "shell/OrraLogindSleepLock.h"
#include "shell/OrraNotice.h"
#include "shell/OrraNoticeDecision.h"
#include "shell/OrraSettings.h"
#include "ui/PrintAsker.h"
#include "wifi/WiFiJoinRetry.h"
#include "wifi/WiFiModel.h"

#include <QIcon>
#include <QMainWindow>
#include <QModelIndex>
#include <QNetworkProxy>
#include <QPointer>
#include <QSharedPointer>
#include <QSystemTrayIcon>
#include <QTimer>
#include <QUrl>
#include <QVector>

#include <cstdint>
#include <memory>
#include <optional>

class OrraDeviceRegistry;
class OrraHandedFiles;
class OrraInstallerDownload;
class OrraNotifier;
class OrraWebClient;
class PrintEndNotice;
class PrintHistoryWidget;
class PrintQueueWidget;
class PrintHostWidget;
class OrraHostPrinters;
class OrraPrintHost;
class OrraQueueRunner;
class PrinterTrayMenu;
class QAuthenticator;
class QDialog;
class QProgressDialog;
class WiFiClient;

namespace Ui {
class MainWindow;
}

// Talks to the printer only through OrraDevice and to the store only through OrraWebClient; what it
// shows is decided by OrraPrinterPresentation and OrraUpdateDecision.
class MainWindow : public QMainWindow {
    Q_OBJECT
public:
    // The deployment gives the bridge endpoint, the support desk and the web pages the window links to.
    MainWindow(OrraWebClient* webClient, const OrraDeployment& deployment, QWidget* parent = nullptr);
    ~MainWindow() override;

public slots:
    void setSslInitialized();
    // Files handed on the command line or by a second start: printed on the printer shown, as with Print File.
    void openFiles(const QStringList& paths);

private slots:
    void on_shopLabel_linkActivated(QString link);
    void on_supportButton_clicked();
    void on_accountButton_clicked();
    void on_filamentButton_clicked();
    void on_settingsButton_clicked();
    void on_registerCancelButton_clicked();
    void on_registerRegisterButton_clicked();
    void on_signInRegisterButton_clicked();
    void on_signInSignInButton_clicked();
    void on_linkUnlinkButton_clicked();
    void on_signOutButton_clicked();
    void on_filamentRetractButton_clicked();
    void on_filamentLoadButton_clicked();
    void on_advancedModeButton_clicked();
    void on_maintenanceButton_clicked();
    void on_updateButton_clicked();
    void on_testPrintButton_clicked();
    void on_bridgeButton_clicked();
    void on_wifiSettingsButton_clicked();
    void on_wifiRefreshButton_clicked();
    void on_wifiConnectButton_clicked();
    void on_wifiTable_doubleClicked(QModelIndex index);
    void on_printFileButton_clicked();
    void on_forgotPasswordLabel_linkActivated();
    void on_aboutLabel_linkActivated(QString link);
    void on_accountBack_clicked();
    void on_filamentBack_clicked();
    void on_settingsBack_clicked();
    void on_bridgeCheck_toggled(bool checked);
    void on_runAtBootCheck_clicked(bool checked);
    void connectedDevicesChanged(QVector<uint8_t> ports);
    void deviceStatusChanged(OrraDevice::State state, OrraDevice::State oldState);
    void deviceConnected(bool connected);
    void wifiConnected(OrraWiFiStatus status);
    void loggedIn(OrraWebError err);
    void userRegistered(OrraWebError err);
    void profileReceived(OrraWebError err, QString displayName);
    void userPrinters(OrraWebError err, QStringList cpuIds);
    void printerLinked(OrraWebError err, QString cpuId);
    void printerUnlinked(OrraWebError err, QString cpuId);
    void firmwareInfo(OrraUpdateInfo fwInfo);
    void applicationInfo(OrraUpdateInfo appInfo);
    void error(OrraWebError error);
    void requestproxyAuth(QNetworkProxy proxy, QAuthenticator* authenticator);
    void queryDeviceWiFi();
    void scanDeviceWiFi();
    void bridgeStatus(OrraNetBridge::Status status);

protected:
    void closeEvent(QCloseEvent* event) override;
    // A G-code file dropped on the window is printed as if picked with Print File; another drop says why not.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;
    void changeEvent(QEvent* event) override;

private:
    // A spinner over the whole window until sender emits signal (once).
    template <typename Sender, typename Signal> void busyUntil(const Sender* sender, Signal signal);
    // Runs a dialog modally; answers held back meanwhile are handled after the caller has acted on it.
    int runDialog(QDialog& dialog);
    // Carries out what the join rule decided about the printer's latest Wi-Fi answer.
    void applyWiFiJoin(WiFiJoinRetry::Action action);
    // Join is off for a chosen network the printer cannot reach, and its tool tip says why.
    void updateWifiJoinButton();
    // applicationText: the program's part of a check the owner asked for, added to the firmware's texts.
    void handleFirmwareInfo(const OrraUpdateInfo& fwInfo, bool manual,
                            const std::optional<OrraManualUpdateCheck>& check = std::nullopt);
    // Reports a check the owner asked for once both of the store's answers are in.
    void reportUpdateCheck();
    void handleApplicationInfo(const OrraUpdateInfo& appInfo);
    void downloadApplication(const OrraUpdateInfo& appInfo);
    void runFirmwareUpdate(const OrraUpdateInfo& fwInfo, const QSharedPointer<OrraDevice>& device);
    void refreshStatus();
    void showSignIn();
    void openPage(const QString& link, OrraDeployment::Page fallback);
    void showTrayMessage(const QString& title, const QString& text);
    void showUsbMode();
    void uploadFinished(const QString& failure);
    // Sends the file to the printer through the print flow, which checks, asks and reports.
    void printFile(const QSharedPointer<OrraDevice>& device, const QString& path);
    // On the printer of the history row when it is attached, else on the shown one if the owner agrees.
    void printAgain(const QString& path, const QString& cpuId);
    void printEnded(const OrraPrintRecord& record);
    // Any printer, shown or not: its print waits for the owner.
    void filamentRanOut(const OrraPrintRecord& record);
    // The list's name for the printer with the CPU id, and how many printers the owner can tell it from,
    // counting it even when it is gone (attached may be null).
    QString printerNameOf(const QString& cpuId, QString fallback, int* attached = nullptr) const;
    // The attached printer with the CPU id; null for none or an empty id.
    QSharedPointer<OrraDevice> attachedPrinter(const QString& cpuId) const;
    // Where a notice goes now, given whether a notification server took it.
    OrraNoticeDecision::Route noticeRoute(bool serverPresent) const;
    // The notice line, and a tray notice while the window is out of view.
    void tellOwner(const OrraPrintRecord& record, const QString& title);
    // A desktop notice, the tray's message or nothing, as OrraNoticeDecision routes it.
    void notifyOwner(const OrraNotice& notice);
    // What the owner chose on a desktop notice.
    void noticeAction(const OrraNotice& notice, OrraNotice::Action action);
    void showPrinters();
    // The queue page and the panel's queue line for the printer shown.
    void showQueue();
    // The shown printer's own estimate; null for no printer.
    const OrraPrintTimeEstimator* shownEstimator() const;
    // The dialog names the printer it works on and says so when that printer goes away.
    void bindToPrinter(QDialog& dialog, const QSharedPointer<OrraDevice>& device);

    std::unique_ptr<Ui::MainWindow> ui;
    QSystemTrayIcon m_trayIcon;
    OrraDeviceRegistry* m_registry;
    QSharedPointer<OrraDevice> m_device;
    OrraWebClient* m_webClient;
    OrraSettings m_settings;
    WiFiClient* m_wifiClient = nullptr;
    WiFiModel m_wifiModel;
    WiFiJoinRetry m_wifiJoin;
    QIcon m_connectedIcon;
    QIcon m_disconnectedIcon;
    bool m_manualUpdateCheck = false;
    OrraManualUpdateCheck m_updateCheck;
    bool m_linked = false;
    bool m_sslReady = false;
    bool m_quitConfirmed = false;
    QUrl m_bridgeUrl;
    // The name the owner gave the printer when linking it, which the store keeps for it.
    QString m_linkName;
    // Store answers for printers other than the one shown when they came.
    OrraPrinterAnswers m_answers;

    const OrraDeployment m_deployment;
    OrraDialogQueue m_dialogs;
    // One store bridge per bridged printer.
    OrraBridgeManager m_bridges;
    QPointer<OrraInstallerDownload> m_download;
    QPointer<QProgressDialog> m_uploadProgress;
    std::unique_ptr<PrintAsker> m_printAsker;
    OrraHandedFiles* m_handedFiles = nullptr;

    // History and queue in the one database of the data folder.
    OrraDatabase m_database;
    OrraPrintHistory m_printHistory{&m_database};
    OrraPrintWatch m_printWatch;
    PrintHistoryWidget* m_printHistoryPage = nullptr;
    OrraPrintQueue m_printQueue{&m_database};
    std::unique_ptr<OrraQueueRunner> m_queueRunner;
    PrintQueueWidget* m_printQueuePage = nullptr;
    // The print host for slicers and apps; it stops before the queue and the printers it uses go.
    std::unique_ptr<OrraHostPrinters> m_hostPrinters;
    std::unique_ptr<OrraPrintHost> m_printHost;
    PrintHostWidget* m_printHostSettings = nullptr;
    PrintEndNotice* m_printEndNotice = nullptr;
    // The notification-area icon is up only for a print's notice, not for the bridge.
    bool m_trayForNotice = false;
    OrraNotifier* m_notifier = nullptr;
    // Which of several printers the window acts on; the owner picks in the header's list.
    OrraPrinterChoice m_choice;
    PrinterTrayMenu* m_trayMenu;
    // Every attached printer is asked for its status, not only the shown one.
    OrraPrinterPoller m_poller;
    // The PC stays awake while a printer needs it: uploads, flashes, relayed and (by choice) held jobs.
    OrraLogindSleepLock m_sleepLock;
    OrraWakeKeeper m_wakeKeeper{&m_sleepLock};
};

// The first-run setup wizard: cable set-up, firmware, store account and the printer's Wi-Fi, in one window.
#pragma once

#include "cloud/OrraDeployment.h"
#include "cloud/OrraUpdateInfo.h"
#include "cloud/OrraWebError.h"
#include "firmware/OrraDfuListingGate.h"
#include "firmware/OrraFirmwareInstall.h"
#include "printers/OrraWakeKeeper.h"
#include "printers/OrraWiFiStatus.h"
#include "setup/OrraSetupFlow.h"
#include "shell/OrraLogindSleepLock.h"
#include "ui/Spinner.h"

#include <QMainWindow>
#include <QModelIndex>
#include <QPointer>
#include <QSharedPointer>
#include <QStringList>
#include <QVector>

#include <cstdint>
#include <functional>
#include <memory>

class OrraDevice;
class OrraDeviceRegistry;
class OrraDFUDevice;
class OrraSettings;
class OrraWebClient;
class QAuthenticator;
class QNetworkProxy;
class QTimer;
class WiFiClient;
class WiFiModel;
class WiFiNetwork;

namespace Ui {
class WinInstallWindow;
}

class WinInstallWindow : public QMainWindow {
    Q_OBJECT

public:
    // Starts a program detached; true when it started.
    using Launcher = std::function<bool(const QString& program, const QStringList& arguments)>;
    // Runs the support-report dialog modally on the given window.
    using SupportReportRunner = std::function<void(QWidget* parent)>;

    // The deployment is the one webClient talks to; the instance Finish may start uses the same, and the
    // web pages the window links to are its.
    WinInstallWindow(OrraWebClient* webClient, const OrraDeployment& deployment,
                     SupportReportRunner runSupportReport = {}, QWidget* parent = nullptr);
    ~WinInstallWindow() override;

    const OrraSetupFlow& flow() const { return m_flow; }
    // Replaces how Finish starts the program again for the USB bridge (QProcess::startDetached).
    void setLauncher(Launcher launcher);

protected:
    void closeEvent(QCloseEvent* event) override;

private slots:
    void on_nextButton_clicked();
    void on_prevButton_clicked();
    void on_cancelButton_clicked();
    void on_mainStack_currentChanged(int index);
    void on_connectStack_currentChanged(int index);
    void on_wifiRefreshButton_clicked();
    void on_wifiConnectButton_clicked();
    void on_wifiTable_doubleClicked(const QModelIndex& index);
    void on_forgotPasswordLabel_linkActivated();
    void on_loginRegisterLabel_linkActivated();
    void on_linkStoreButton_clicked();
    void on_deviceStack_currentChanged();
    void on_storeStack_currentChanged();
    void on_firmwareDownloadAgainButton_clicked();
    void on_supportButton_clicked();
    void on_linkManualDownloadLabel_linkActivated();
    void on_notConnectedHelpLabel_linkActivated();

    void connectedDevicesChanged(QVector<uint8_t> ports);
    void queryDeviceWiFi();
    void scanDeviceWiFi();
    void deviceConnected();
    void firmwareInfoReceived(OrraUpdateInfo info);
    void wifiConnected(OrraWiFiStatus status);
    void loginUser();
    void loggedIn(OrraWebError error);
    void registerPrinter();
    void printerRegistered(OrraWebError error);
    void userPrinters(OrraWebError error, QStringList cpuIds);
    void requestproxyAuth(const QNetworkProxy& proxy, QAuthenticator* authenticator);
    void refreshNotConnectedText();

private:
    OrraSetupFlow::Page page() const;
    OrraSetupFlow::FirmwareSubpage firmwareSubpage() const;
    bool firmwarePageShown() const;
    void showFirmwareSubpage(OrraSetupFlow::FirmwareSubpage subpage);
    void showConnectedOrNotConnected();
    // Join is off for a chosen network the printer cannot reach, and its tool tip says why.
    void updateWifiJoinButton();
    void advance();
    void actAsNextOnWifiPage();
    void fetchFirmware();
    // From Install (the store is asked for the image) until the installation's outcome.
    bool installing() const;
    void listDfuForPage(bool poll);
    void applyDfuListing(const QList<OrraDFUDevice>& devices);
    void startDfuPolling();
    void lingerDfuPolling();
    void installFinished(OrraFirmwareInstall::Outcome outcome);
    void checkStore();
    // Carries out what the flow decided about the printer's latest Wi-Fi answer.
    void applyWifiAction(OrraSetupFlow::WifiAction action);
    void enterWifiPage();
    void updateNavigation();
    void setBusy(bool busy);
    void openPage(OrraDeployment::Page page);

    std::unique_ptr<Ui::WinInstallWindow> ui;
    OrraWebClient* m_webClient;
    const OrraDeployment m_deployment;
    SupportReportRunner m_runSupportReport;
    Launcher m_launcher;
    OrraDeviceRegistry* m_registry;
    QSharedPointer<OrraDevice> m_device;
    std::unique_ptr<OrraSettings> m_settings;
    WiFiClient* m_wifiClient = nullptr;
    WiFiModel* m_wifiModel;
    QPointer<Spinner> m_busy;
    OrraSetupFlow m_flow;
    OrraDfuListingGate m_dfuGate;
    OrraFirmwareInstall* m_install;
    // A suspend during the flash can leave the printer in update mode; declared in this order so the
    // keeper lets its lock go before the lock itself ends.
    OrraLogindSleepLock m_sleepLock;
    OrraWakeKeeper m_wakeKeeper{&m_sleepLock};
    // The listing of the installation's own, which makes any older one stale.
    int m_installListing = 0;
    QPointer<QTimer> m_dfuPollTimer;
    // Bumped whenever the not-connected page is shown again, so a pending stop of the poll is void.
    int m_dfuPollGeneration = 0;
    bool m_awaitingFirmwareInfo = false;
    bool m_lastConnected = false;
};

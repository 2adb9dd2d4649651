// Takes the owner from a connected printer to installed firmware: firmware-update mode, download, flash.
#pragma once

#include "cloud/OrraUpdateInfo.h"
#include "firmware/OrraDfuListingGate.h"
#include "firmware/OrraFirmwareInstall.h"
#include "firmware/OrraFirmwareUpdateSteps.h"
#include "printers/OrraDevice.h"

#include <QDialog>
#include <QPointer>
#include <QSharedPointer>
#include <QTimer>
#include <QVector>

#include <chrono>
#include <functional>

class OrraDeviceRegistry;
class OrraWebClient;

namespace Ui {
class FirmwareUpdateDialog;
}

// The printer restarts twice on the way (into firmware-update mode, then with its new firmware), and each
// time it comes back the registry makes a new device object: the dialog follows the registry to pick it
// up again. Leaving is refused while the firmware is being written.
class FirmwareUpdateDialog : public QDialog {
    Q_OBJECT
public:
    FirmwareUpdateDialog(QSharedPointer<OrraDevice> device, OrraWebClient* webClient, const OrraUpdateInfo& release,
                         OrraDeviceRegistry* registry, QWidget* parent = nullptr);
    ~FirmwareUpdateDialog() override;

    bool firmwareInstalled() const { return m_firmwareInstalled; }
    // The printer the dialog follows now.
    QSharedPointer<OrraDevice> device() const { return m_device; }
    // The firmware is being written: leaving now would break it off.
    bool writing() const;

    // How long after the printer went away the dialog looks for it in firmware-update mode, and how
    // often it looks while the printer is missing. Slow machines may need longer; applies from now on.
    void setDfuTimings(std::chrono::milliseconds checkDelay, std::chrono::milliseconds pollInterval);

public slots:
    // Ignored while the firmware is being written.
    void reject() override;

private slots:
    void deviceConnected();
    void downloadFirmware();
    void on_nextButton_clicked();
    void on_closeButton_clicked();
    void on_deviceStack_currentChanged();
    void on_firmwareDownloadAgainButton_clicked();
    void devicesChanged(const QVector<uint8_t>& activePorts);
    void installFinished(OrraFirmwareInstall::Outcome outcome);

private:
    using Page = OrraFirmwareUpdateSteps::Page;
    Page currentPage() const;
    void showPage(Page page);
    void follow(QSharedPointer<OrraDevice> device);
    bool printerConnected() const;
    // Lists printers in firmware-update mode; done gets their count, and runs only when the result still
    // applies to the page that asked.
    void listDfuDevices(std::function<void(int count)> done);

    Ui::FirmwareUpdateDialog* ui;
    QSharedPointer<OrraDevice> m_device;
    QPointer<OrraDeviceRegistry> m_registry;
    OrraUpdateInfo m_release;
    bool m_firmwareInstalled = false;
    OrraDfuListingGate m_listings;
    QTimer m_dfuPoll;
    QTimer m_dfuCheck;
    OrraFirmwareInstall* m_install;
    // The listing of the installation's own, which makes any older one stale.
    int m_installListing = 0;
};

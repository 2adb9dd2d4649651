// One firmware installation, as the firmware dialog and the setup wizard run it: the image, then dfu-util.
#pragma once

#include "cloud/OrraUpdateInfo.h"

#include <QList>
#include <QObject>
#include <QSharedPointer>
#include <QString>

#include <memory>

class OrraDevice;
class OrraWebClient;
class QFile;
class QTemporaryDir;

// Gets the image (the override image when there is one, else the release's download) and flashes it into
// the one printer that waits in firmware-update mode. The windows show the pages; what happens between
// Install and the outcome is decided here, once for both, and so is which printer the installation is
// for: the printer restarts twice on the way (into update mode, then with its new firmware), each time
// as a new device, and the window must pick up that one and no other.
class OrraFirmwareInstall : public QObject {
    Q_OBJECT

public:
    enum class Outcome {
        Installed,
        DownloadFailed,   // no image: the download failed or there was nowhere to keep it
        NoPrinterWaiting, // none, or several (which one is ours?), in firmware-update mode
        FlashFailed,
    };
    Q_ENUM(Outcome)

    explicit OrraFirmwareInstall(OrraWebClient* webClient, QObject* parent = nullptr);
    // A flash still running is let go rather than killed half-way through.
    ~OrraFirmwareInstall() override;

    // Starts an installation of release; ignored while one runs.
    void install(const OrraUpdateInfo& release);
    // From install() until finished() is emitted.
    bool isRunning() const { return m_running; }

    // The printer the window shows now. An attached printer is remembered by its port and CPU id; the
    // registry's empty device, shown while the printer is away, leaves the memory as it is.
    void notePrinter(const QSharedPointer<OrraDevice>& device);
    // The CPU id of the last attached printer noted, kept while it is away in update mode.
    QString printerCpuId() const { return m_cpuId; }
    // Whether device is the printer noted: on its port, or with its CPU id. None is before one was noted.
    bool isOurPrinter(const OrraDevice& device) const;
    // Of the attached printers, the one to follow: the printer noted; before one was noted, the only one
    // attached. Null when none fits: a second printer plugged meanwhile is not ours.
    QSharedPointer<OrraDevice> ourPrinterAmong(const QList<QSharedPointer<OrraDevice>>& attached) const;
    // Whether device may be sent into update mode now: it is attached and ours, and no installation runs.
    // A printer that turns up while one runs is the flashed one restarting, or another printer.
    bool mayEnterDfu(const OrraDevice& device) const;

signals:
    // The image is at hand; the printer in firmware-update mode is looked for, then flashed.
    void imageReady();
    void progressChanged(int progress);
    // Once for every install() that was not ignored, always from the event loop.
    void finished(OrraFirmwareInstall::Outcome outcome);

private:
    void download(const OrraUpdateInfo& release);
    void flashImage();
    void finish(Outcome outcome);

    OrraWebClient* m_webClient;
    bool m_running = false;
    int m_port = -1;
    QString m_cpuId;
    // A downloaded image lives in a folder of its own, which goes with it.
    std::unique_ptr<QTemporaryDir> m_folder;
    QFile* m_image = nullptr;
};

// One firmware installation, as the firmware dialog and the setup wizard run it: the image, then dfu-util.
#pragma once

#include "cloud/OrraUpdateInfo.h"

#include <QObject>
#include <QPointer>

#include <memory>

class OrraDFUUpdate;
class OrraWebClient;
class QFile;
class QTemporaryDir;

// Gets the image (the override image when there is one, else the release's download) and flashes it into
// the one printer that waits in firmware-update mode. The windows show the pages; what happens between
// Install and the outcome is decided here, once for both.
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
    // While dfu-util writes the image.
    bool isFlashing() const;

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
    // A downloaded image lives in a folder of its own, which goes with it.
    std::unique_ptr<QTemporaryDir> m_folder;
    QFile* m_image = nullptr;
    QPointer<OrraDFUUpdate> m_flash;
};

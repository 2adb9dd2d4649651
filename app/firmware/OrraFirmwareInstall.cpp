// One firmware installation: the image, the printer waiting in firmware-update mode, and dfu-util.
#include "firmware/OrraFirmwareInstall.h"

#include "cloud/OrraWebClient.h"
#include "firmware/OrraDFUDevice.h"
#include "firmware/OrraDFUUpdate.h"

#include <QDir>
#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTemporaryFile>

Q_DECLARE_LOGGING_CATEGORY(lcDFUUpdate)

OrraFirmwareInstall::OrraFirmwareInstall(OrraWebClient* webClient, QObject* parent)
    : QObject(parent), m_webClient(webClient) {}

OrraFirmwareInstall::~OrraFirmwareInstall() = default;

bool OrraFirmwareInstall::isFlashing() const {
    return bool(m_flash);
}

void OrraFirmwareInstall::install(const OrraUpdateInfo& release) {
    if (m_running)
        return;
    m_running = true;
    if (QFile* file = OrraDFUUpdate::openFirmwareOverride(this)) {
        m_image = file;
        flashImage();
        return;
    }
    download(release);
}

void OrraFirmwareInstall::download(const OrraUpdateInfo& release) {
    // The file first: a download with nowhere to go is not started at all.
    auto* file = new QTemporaryFile(QDir(QDir::tempPath()).filePath(QStringLiteral("XXXXXX.dfu")), this);
    if (!file->open()) {
        qCWarning(lcDFUUpdate).noquote() << "Cannot create a file for the firmware:" << file->errorString();
        delete file;
        finish(Outcome::DownloadFailed);
        return;
    }
    m_image = file;
    QNetworkReply* reply = m_webClient->download(release);
    reply->setParent(this);
    connect(reply, &QNetworkReply::readyRead, this, [this, reply] {
        if (m_image->write(reply->readAll()) < 0)
            reply->abort(); // ends in finished() with an error
    });
    connect(reply, &QNetworkReply::finished, this, [this, reply] {
        reply->deleteLater();
        const bool received = reply->error() == QNetworkReply::NoError;
        if (!received || m_image->write(reply->readAll()) < 0 || !m_image->flush()) {
            qCWarning(lcDFUUpdate).noquote()
                << "Firmware download failed:" << (received ? m_image->errorString() : reply->errorString());
            finish(Outcome::DownloadFailed);
            return;
        }
        m_image->close();
        flashImage();
    });
}

void OrraFirmwareInstall::flashImage() {
    emit imageReady();
    auto* watcher = new QFutureWatcher<QList<OrraDFUDevice>>(this);
    connect(watcher, &QFutureWatcherBase::finished, this, [this, watcher] {
        watcher->deleteLater();
        const QList<OrraDFUDevice> devices = watcher->result();
        if (devices.size() != 1) {
            finish(Outcome::NoPrinterWaiting);
            return;
        }
        OrraDFUUpdate* flash = OrraDFUUpdate::update(devices.first(), m_image->fileName(), nullptr);
        m_flash = flash;
        // The run goes away by itself, also when this installation is gone before it ends.
        connect(flash, &OrraDFUUpdate::success, flash, &QObject::deleteLater);
        connect(flash, &OrraDFUUpdate::error, flash, &QObject::deleteLater);
        connect(flash, &OrraDFUUpdate::progressChanged, this, &OrraFirmwareInstall::progressChanged);
        connect(flash, &OrraDFUUpdate::success, this, [this] { finish(Outcome::Installed); });
        connect(flash, &OrraDFUUpdate::error, this, [this] { finish(Outcome::FlashFailed); });
    });
    watcher->setFuture(OrraDFUUpdate::listDevices(OrraDFUUpdate::dfuUtilProgram()));
}

void OrraFirmwareInstall::finish(Outcome outcome) {
    m_flash.clear();
    // A downloaded image goes with its temporary file; the override image stays where it is.
    delete m_image;
    m_image = nullptr;
    QMetaObject::invokeMethod(
        this,
        [this, outcome] {
            m_running = false;
            emit finished(outcome);
        },
        Qt::QueuedConnection);
}

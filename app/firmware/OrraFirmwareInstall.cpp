// One firmware installation: the image, the printer waiting in firmware-update mode, and dfu-util.
#include "firmware/OrraFirmwareInstall.h"

#include "cloud/OrraWebClient.h"
#include "firmware/OrraDFUDevice.h"
#include "firmware/OrraDFUUpdate.h"
#include "printers/OrraDevice.h"

#include <QDir>
#include <QFutureWatcher>
#include <QLoggingCategory>
#include <QNetworkReply>
#include <QTemporaryDir>

Q_DECLARE_LOGGING_CATEGORY(lcDFUUpdate)

OrraFirmwareInstall::OrraFirmwareInstall(OrraWebClient* webClient, QObject* parent)
    : QObject(parent), m_webClient(webClient) {}

OrraFirmwareInstall::~OrraFirmwareInstall() = default;

namespace {
// Attached in normal mode: the registry's empty device is on no port.
bool attached(const OrraDevice& device) {
    return device.isConnected() && device.port() != 255;
}
} // namespace

void OrraFirmwareInstall::notePrinter(const QSharedPointer<OrraDevice>& device) {
    if (!device || !attached(*device))
        return;
    m_port = device->port();
    if (!device->cpuId().isEmpty())
        m_cpuId = device->cpuId();
}

bool OrraFirmwareInstall::isOurPrinter(const OrraDevice& device) const {
    if (m_port < 0 || !attached(device))
        return false;
    return device.port() == m_port || (!m_cpuId.isEmpty() && device.cpuId() == m_cpuId);
}

QSharedPointer<OrraDevice>
OrraFirmwareInstall::ourPrinterAmong(const QList<QSharedPointer<OrraDevice>>& attachedNow) const {
    if (m_port < 0)
        return attachedNow.size() == 1 && attached(*attachedNow.first()) ? attachedNow.first() : nullptr;
    for (const QSharedPointer<OrraDevice>& device : attachedNow) {
        if (device && isOurPrinter(*device))
            return device;
    }
    return nullptr;
}

bool OrraFirmwareInstall::mayEnterDfu(const OrraDevice& device) const {
    return !m_running && isOurPrinter(device);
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
    // The file first: a download with nowhere to go is not started at all. Qt's temporary path is empty
    // when TMPDIR names a missing folder, and a relative one would put the image wherever the program
    // happens to run: only an absolute folder will do.
    const QString base = QDir::tempPath();
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        qCWarning(lcDFUUpdate).noquote() << "No usable temporary folder for the firmware (TMPDIR"
                                         << QString::fromLocal8Bit(qgetenv("TMPDIR")) << ")";
        finish(Outcome::DownloadFailed);
        return;
    }
    m_folder = std::make_unique<QTemporaryDir>(base + QStringLiteral("/vantix-firmware-XXXXXX"));
    auto* file = new QFile(m_folder->filePath(QStringLiteral("firmware.dfu")), this);
    if (!m_folder->isValid() || !file->open(QIODevice::WriteOnly)) {
        qCWarning(lcDFUUpdate).noquote() << "Cannot create a file for the firmware in" << base << ":"
                                         << (m_folder->isValid() ? file->errorString() : m_folder->errorString());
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
    // A downloaded image goes with its folder; the override image stays where it is.
    delete m_image;
    m_image = nullptr;
    m_folder.reset();
    QMetaObject::invokeMethod(
        this,
        [this, outcome] {
            m_running = false;
            emit finished(outcome);
        },
        Qt::QueuedConnection);
}

// The program's print host: folders, keys and the server's life, with the owner asked about key requests.
#include "host/OrraPrintHost.h"

#include "host/OrraHostPrinters.h"
#include "shell/OrraPrivateFolder.h"

#include <HostKeys.h>
#include <HostServer.h>

#include <QDir>
#include <QLoggingCategory>
#include <QStandardPaths>

#include <stdexcept>

namespace {
Q_LOGGING_CATEGORY(lcPrintHost, "OrraPrintHost")
}

OrraPrintHost::OrraPrintHost(OrraHostPrinters* printers, const QString& configFolder, const QString& dataFolder,
                             QObject* parent)
    : QObject(parent), m_printers(printers) {
    // Empty folder arguments fall back to the platform's writable config and data locations.
    const QString config =
        configFolder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) : configFolder;
    const QString data =
        dataFolder.isEmpty() ? QStandardPaths::writableLocation(QStandardPaths::AppDataLocation) : dataFolder;
    // The keys are still made in this folder when it cannot be made private; only a warning is
    // logged.
    if (!OrraPrivateFolder::make(config))
        qCWarning(lcPrintHost) << "The config folder" << config << "is not private; the host's keys are kept there";
    m_spoolFolder = QDir(data).filePath(QStringLiteral("print-host"));
    m_keys = std::make_unique<HostKeys>(QDir(config).filePath(QStringLiteral("print-host-keys")).toStdString());
    // The handler runs on a host thread, so only the token and app are copied across to the GUI
    // thread.
    m_keys->set_request_handler([this](const HostKeys::Request& request) {
        const QString token = QString::fromStdString(request.token);
        const QString app = QString::fromStdString(request.app);
        // On a host thread: the owner is asked on the GUI thread.
        QMetaObject::invokeMethod(this, [this, token, app] { emit keyRequested(token, app); }, Qt::QueuedConnection);
    });
    // The spool folder is handed on only if it could be made; start() tries again.
    if (OrraPrivateFolder::make(m_spoolFolder))
        m_printers->setSpoolFolder(m_spoolFolder);
}

OrraPrintHost::~OrraPrintHost() {
    // The server is stopped first, and only then is the handler, which posts to this object,
    // cleared.
    stop();
    m_keys->set_request_handler({});
}

bool OrraPrintHost::start(quint16 port, bool openToNetwork) {
    // A running server is stopped first, so a start with another port or address replaces it.
    stop();
    m_error.clear();
    if (!OrraPrivateFolder::make(m_spoolFolder)) {
        m_error = tr("The folder for files sent to the printers cannot be made: %1").arg(m_spoolFolder);
        qCWarning(lcPrintHost).noquote() << m_error;
        return false;
    }
    m_printers->setSpoolFolder(m_spoolFolder);
    HostConfig config;
    config.address = openToNetwork ? "0.0.0.0" : "127.0.0.1";
    config.port = port;
    config.spool_dir = m_spoolFolder.toStdString();
    // Undoes the close() of an earlier stop(), so host calls are taken again.
    m_printers->reopen();
    try {
        auto server = std::make_unique<HostServer>(config, *m_printers, *m_keys);
        server->start();
        // m_server is set only after start() succeeds, so isRunning() stays false when starting
        // fails.
        m_server = std::move(server);
    } catch (const std::exception& e) {
        m_error = tr("Slicers cannot reach the printers: port %1 cannot be used (%2). Choose another port.")
                      .arg(port)
                      .arg(QString::fromLocal8Bit(e.what()));
        qCWarning(lcPrintHost).noquote() << m_error;
        return false;
    }
    m_open = openToNetwork;
    qCInfo(lcPrintHost) << "The print host listens on" << QString::fromStdString(config.address) << m_server->port();
    emit runningChanged(true);
    return true;
}

void OrraPrintHost::stop() {
    if (!m_server)
        return;
    // Host threads waiting for the GUI thread are answered first: stopping joins them.
    m_printers->close();
    m_server->stop();
    m_server.reset();
    qCInfo(lcPrintHost) << "The print host stopped";
    emit runningChanged(false);
}

bool OrraPrintHost::isRunning() const {
    return m_server != nullptr;
}

quint16 OrraPrintHost::port() const {
    return m_server ? m_server->port() : 0;
}

QString OrraPrintHost::errorText() const {
    return m_error;
}

// Always gives the loopback address, even when the host is open to the network; the port is 0
// while the host is stopped.
QString OrraPrintHost::printerAddress(const QString& cpuId) const {
    return QStringLiteral("http://127.0.0.1:%1%2/")
        .arg(port())
        .arg(QString::fromStdString(HostServer::base_path(cpuId.toStdString())));
}

QString OrraPrintHost::ownerKey() {
    // Returns the first key issued to OwnerKeyApp, and adds one when there is none.
    for (const HostKey& key : m_keys->keys())
        if (key.app == OwnerKeyApp)
            return QString::fromStdString(key.key);
    return QString::fromStdString(m_keys->add(OwnerKeyApp));
}

QString OrraPrintHost::newOwnerKey() {
    // Every owner key is revoked, then a single new one is issued.
    for (const HostKey& key : m_keys->keys())
        if (key.app == OwnerKeyApp)
            m_keys->revoke(key.key);
    return QString::fromStdString(m_keys->add(OwnerKeyApp));
}

bool OrraPrintHost::decide(const QString& token, bool allow) {
    return m_keys->decide(token.toStdString(), allow);
}

HostKeys& OrraPrintHost::keys() {
    return *m_keys;
}

QString OrraPrintHost::spoolFolder() const {
    return m_spoolFolder;
}

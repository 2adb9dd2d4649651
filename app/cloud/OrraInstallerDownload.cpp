// Application installer download into a private folder, and its start with an argument vector.
#include "cloud/OrraInstallerDownload.h"

#include "cloud/OrraWebClient.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QNetworkReply>
#include <QProcess>
#include <QTemporaryDir>
#include <QTimer>

const char* const OrraInstallerDownload::FileName = "Vantix.exe";

OrraInstallerDownload::OrraInstallerDownload(OrraWebClient* webClient, QObject* parent)
    : QObject(parent), m_webClient(webClient) {
    // The outcome may travel through queued connections and spies.
    static const int outcomeType = qRegisterMetaType<OrraInstallerDownload::Outcome>("OrraInstallerDownload::Outcome");
    Q_UNUSED(outcomeType)
}

OrraInstallerDownload::~OrraInstallerDownload() {
    if (m_reply) {
        m_reply->disconnect(this);
        m_reply->abort();
        m_reply->deleteLater();
    }
}

bool OrraInstallerDownload::start(const OrraUpdateInfo& info) {
    // QTemporaryDir creates the folder with owner-only permissions and a name nobody can guess. Qt's
    // temporary path is empty when TMPDIR names a missing folder, which would put the folder at the root
    // of the file system, and a relative one wherever the program happens to run: only an absolute
    // folder will do.
    const QString base = QDir::tempPath();
    if (base.isEmpty() || QDir::isRelativePath(base)) {
        qWarning().noquote() << "No usable temporary folder for the application update (TMPDIR"
                             << QString::fromLocal8Bit(qgetenv("TMPDIR")) << ")";
        QTimer::singleShot(0, this, [this] { emit finished(Failed); });
        return false;
    }
    m_dir = std::make_unique<QTemporaryDir>(base + QStringLiteral("/vantix-update-XXXXXX"));
    if (m_dir->isValid()) {
        m_file = std::make_unique<QFile>(m_dir->filePath(QString::fromLatin1(FileName)));
        if (m_file->open(QIODevice::WriteOnly | QIODevice::NewOnly)) {
            m_reply = m_webClient->download(info);
            connect(m_reply, &QNetworkReply::readyRead, this, &OrraInstallerDownload::receive);
            connect(m_reply, &QNetworkReply::downloadProgress, this, [this](qint64 received, qint64 total) {
                if (total > 0)
                    emit progressChanged(int(received * 1000 / total));
            });
            connect(m_reply, &QNetworkReply::finished, this, &OrraInstallerDownload::finish);
            return true;
        }
    }
    qWarning().noquote() << "Cannot create a private folder for the application update in" << base << ":"
                         << (m_dir->isValid() ? m_file->errorString() : m_dir->errorString());
    m_file.reset();
    m_dir.reset();
    QTimer::singleShot(0, this, [this] { emit finished(Failed); });
    return false;
}

void OrraInstallerDownload::cancel() {
    if (!m_reply || m_reply->isFinished())
        return;
    m_cancelled = true;
    m_reply->abort();
}

QString OrraInstallerDownload::filePath() const {
    return m_file ? m_file->fileName() : QString();
}

void OrraInstallerDownload::receive() {
    const QByteArray data = m_reply->readAll();
    if (m_file->write(data) != data.size() || !m_file->flush())
        m_writeFailed = true;
}

void OrraInstallerDownload::finish() {
    QNetworkReply* reply = m_reply;
    receive();
    m_file->close();
    const bool ok = reply->error() == QNetworkReply::NoError && !m_writeFailed;
    reply->deleteLater();
    m_reply.clear();
    Outcome outcome = Completed;
    if (m_cancelled) {
        qDebug() << "Download canceled";
        outcome = Cancelled;
    } else if (!ok) {
        qDebug() << "Download failed";
        outcome = Failed;
    } else {
        qDebug() << "Download completed";
    }
    if (outcome != Completed) {
        // Half a program is no program: nothing of it stays behind.
        m_file->remove();
        m_dir.reset();
    }
    emit finished(outcome);
}

QStringList OrraInstallerDownload::installerArguments(const QString& installFolder) {
    return {QStringLiteral("--update-in=%1").arg(installFolder)};
}

bool OrraInstallerDownload::startInstaller(const QString& installFolder) {
    if (!m_file || !m_dir || !m_file->exists())
        return false;
    const QString program = m_file->fileName();
    const QStringList arguments = installerArguments(installFolder);
    qDebug() << "Running installer" << program << "with params" << arguments;
    if (!m_file->setPermissions(QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner))
        return false;
    if (!QProcess::startDetached(program, arguments))
        return false;
    // The installer runs from this folder after the program has quit; it is the installer's to clean.
    m_dir->setAutoRemove(false);
    return true;
}

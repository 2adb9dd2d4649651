// Downloads the offered application installer into a folder of its own and starts it.
#pragma once

#include "cloud/OrraUpdateInfo.h"

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <memory>

class OrraWebClient;
class QFile;
class QNetworkReply;
class QTemporaryDir;

// The installer lands in a new temporary folder that only this user can enter, never under a fixed
// name in the shared temporary folder, where another local user could put a program of their own in
// its place between the download and the start.
class OrraInstallerDownload : public QObject {
    Q_OBJECT
public:
    enum Outcome { Cancelled, Failed, Completed };
    Q_ENUM(Outcome)

    // Name of the downloaded file inside its folder.
    static const char* const FileName;

    explicit OrraInstallerDownload(OrraWebClient* webClient, QObject* parent = nullptr);
    // Removes the folder unless the installer was started from it.
    ~OrraInstallerDownload() override;

    // Starts the download; false (and finished(Failed) later) when there is no usable temporary folder or
    // no private folder can be made in it.
    bool start(const OrraUpdateInfo& info);
    void cancel();
    // Path of the file being written, empty before start().
    QString filePath() const;

    // The arguments the installer gets: where to install.
    static QStringList installerArguments(const QString& installFolder);
    // Makes the completed file executable and starts it as a program of its own that outlives this
    // one, with installerArguments(installFolder) as its argument vector: no shell sees the path.
    bool startInstaller(const QString& installFolder);

signals:
    // Permille of the file received, for a 0..1000 progress bar.
    void progressChanged(int permille);
    void finished(OrraInstallerDownload::Outcome outcome);

private:
    void receive();
    void finish();

    OrraWebClient* m_webClient;
    std::unique_ptr<QTemporaryDir> m_dir;
    std::unique_ptr<QFile> m_file;
    QPointer<QNetworkReply> m_reply;
    bool m_cancelled = false;
    bool m_writeFailed = false;
};

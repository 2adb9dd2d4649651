// dpkg's answer to whether a package installed the running program: its file list names the executable.
#pragma once

#include "shell/OrraInstallOrigin.h"

#include <QString>

#include <functional>

class OrraDpkgInstallOrigin : public OrraInstallOrigin {
public:
    // infoDirectory: where dpkg keeps each package's list of installed files (<package>.list, or
    // <package>:<arch>.list for a package installable for several architectures).
    OrraDpkgInstallOrigin(const QString& executable, const QString& infoDirectory,
                          const QString& package = QStringLiteral("vantixtool"));

    bool installedByPackage() const override;

    // /var/lib/dpkg/info, unless a redirect names another folder.
    static QString infoDirectory();
    // Lets a test program point the lookup at a folder of its own; an empty answer keeps the system's.
    static void setInfoDirectoryRedirect(std::function<QString()> redirect);

private:
    QString m_executable;
    QString m_infoDirectory;
    QString m_package;
};

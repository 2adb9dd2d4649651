// Reads dpkg's file list of our package rather than running dpkg-query: no process on the window's thread,
// and the same answer for a copy reached through a symlinked folder (/bin on a merged-/usr system).
#include "shell/OrraDpkgInstallOrigin.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTextStream>

namespace {

std::function<QString()>& infoRedirect() {
    static std::function<QString()> redirect;
    return redirect;
}

// The path with symlinks resolved; a path that does not exist stays as it was written.
QString resolved(const QString& path) {
    const QString canonical = QFileInfo(path).canonicalFilePath();
    return canonical.isEmpty() ? QDir::cleanPath(path) : canonical;
}

bool listNames(const QString& listPath, const QString& executable) {
    QFile list(listPath);
    if (!list.open(QIODevice::ReadOnly | QIODevice::Text))
        return false;
    const QString name = QFileInfo(executable).fileName();
    QTextStream lines(&list);
    QString line;
    while (lines.readLineInto(&line)) {
        // Only entries with the executable's name are resolved: the list also names every folder and icon.
        if (line.endsWith(QLatin1Char('/') + name) && resolved(line) == executable)
            return true;
    }
    return false;
}

} // namespace

OrraDpkgInstallOrigin::OrraDpkgInstallOrigin(const QString& executable, const QString& infoDirectory,
                                             const QString& package)
    : m_executable(executable), m_infoDirectory(infoDirectory), m_package(package) {}

bool OrraDpkgInstallOrigin::installedByPackage() const {
    if (m_executable.isEmpty())
        return false;
    const QString executable = resolved(m_executable);
    const QDir info(m_infoDirectory);
    QStringList lists{m_package + QStringLiteral(".list")};
    lists += info.entryList({m_package + QStringLiteral(":*.list")}, QDir::Files);
    for (const QString& list : qAsConst(lists)) {
        if (listNames(info.filePath(list), executable))
            return true;
    }
    return false;
}

QString OrraDpkgInstallOrigin::infoDirectory() {
    if (const std::function<QString()>& redirect = infoRedirect()) {
        const QString redirected = redirect();
        if (!redirected.isEmpty())
            return redirected;
    }
    return QStringLiteral("/var/lib/dpkg/info");
}

void OrraDpkgInstallOrigin::setInfoDirectoryRedirect(std::function<QString()> redirect) {
    infoRedirect() = std::move(redirect);
}

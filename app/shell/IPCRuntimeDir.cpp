// Finds a private folder for the single-instance channel, passing over folders that others could tamper with.
#include "shell/IPCRuntimeDir.h"

#include <QDir>
#include <QFile>
#include <QStandardPaths>

#include <cerrno>
#include <cstring>
#include <vector>

#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace {

QString userName() {
    const uid_t uid = ::geteuid();
    std::vector<char> buffer(16384);
    passwd entry{};
    passwd* found = nullptr;
    if (::getpwuid_r(uid, &entry, buffer.data(), buffer.size(), &found) == 0 && found && found->pw_name)
        return QFile::decodeName(found->pw_name);
    return QString::number(uid);
}

// Empty when dir can hold the channel; otherwise why not. With create, a missing folder is made first.
QString whyNot(const QString& dir, bool create, int entryLength) {
    const QByteArray path = QFile::encodeName(dir);
    // The socket's full path must fit the address, with its terminating zero.
    if (path.size() + 1 + entryLength + 1 > int(sizeof(sockaddr_un::sun_path)))
        return QStringLiteral("its path is too long for a local socket");
    if (create && ::mkdir(path.constData(), 0700) != 0 && errno != EEXIST)
        return QStringLiteral("it cannot be created (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    struct stat st;
    if (::lstat(path.constData(), &st) != 0)
        return QStringLiteral("it cannot be read (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    if (S_ISLNK(st.st_mode))
        return QStringLiteral("it is a symbolic link");
    if (!S_ISDIR(st.st_mode))
        return QStringLiteral("it is not a directory");
    if (st.st_uid != ::geteuid())
        return QStringLiteral("it belongs to user id %1").arg(st.st_uid);
    if (st.st_mode & 077)
        return QStringLiteral("other users have access to it (mode %1)").arg(st.st_mode & 0777, 4, 8, QLatin1Char('0'));
    // Ours and closed, but made under a strict umask: the owner needs all three rights.
    if ((st.st_mode & 0700) != 0700 && ::chmod(path.constData(), 0700) != 0)
        return QStringLiteral("its mode cannot be set (%1)").arg(QString::fromLocal8Bit(std::strerror(errno)));
    return QString();
}

} // namespace

IPCRuntimeDir::IPCRuntimeDir(int entryLength) {
    const auto use = [this, entryLength](const QString& dir, bool create) {
        const QString reason = whyNot(dir, create, entryLength);
        if (reason.isEmpty())
            m_path = dir;
        else
            m_passedOver << QStringLiteral("Not using %1: %2.").arg(dir, reason);
        return reason.isEmpty();
    };

    const QString xdg = QFile::decodeName(qgetenv("XDG_RUNTIME_DIR"));
    if (xdg.isEmpty())
        m_passedOver << QStringLiteral("XDG_RUNTIME_DIR is not set.");
    else if (use(xdg, false))
        return;
    if (use(QDir::tempPath() + QStringLiteral("/runtime-") + userName(), true))
        return;
    const QString cache = QStandardPaths::writableLocation(QStandardPaths::GenericCacheLocation);
    if (cache.isEmpty() || !QDir().mkpath(cache)) {
        m_passedOver << QStringLiteral("There is no cache directory for a private folder.");
        return;
    }
    use(cache + QStringLiteral("/vantix-runtime"), true);
}

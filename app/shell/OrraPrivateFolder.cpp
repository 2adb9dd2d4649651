// Owner-only folders, made so or tightened.
#include "shell/OrraPrivateFolder.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <sys/stat.h>
#include <unistd.h>

bool OrraPrivateFolder::make(const QString& path) {
    QDir().mkpath(QFileInfo(path).path());
    const QByteArray name = QFile::encodeName(path);
    // Created owner-only at once: no moment in which another user could open it.
    ::mkdir(name.constData(), 0700);
    struct stat st;
    // lstat: a link at the path is not followed into somebody else's folder.
    if (::lstat(name.constData(), &st) != 0 || !S_ISDIR(st.st_mode) || st.st_uid != ::geteuid())
        return false;
    if ((st.st_mode & 0777) == 0700)
        return true;
    return ::chmod(name.constData(), 0700) == 0;
}

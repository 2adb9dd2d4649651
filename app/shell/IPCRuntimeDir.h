// Where the single-instance channel keeps its socket and lock file: a folder that only this user can write to.
#pragma once

#include <QString>
#include <QStringList>

// Found on construction, created where needed. The candidates, in order:
//   1. $XDG_RUNTIME_DIR;
//   2. <temporary directory>/runtime-<user name>, the folder Qt falls back to without it;
//   3. vantix-runtime in the user's cache directory ($XDG_CACHE_HOME or ~/.cache), out of other
//      users' reach, for when another user has taken the second one.
// A candidate is used only if it is a directory, not a symbolic link, owned by this user and closed to
// everybody else (a socket planted there by someone else would answer for the master), and if a socket
// name of entryLength characters fits in it. Created folders get mode 0700 from the start.
class IPCRuntimeDir {
public:
    explicit IPCRuntimeDir(int entryLength);

    // Empty when no candidate is usable.
    QString path() const { return m_path; }
    bool isValid() const { return !m_path.isEmpty(); }
    // Why candidates before the chosen one were passed over, one sentence each.
    QStringList passedOver() const { return m_passedOver; }

private:
    QString m_path;
    QStringList m_passedOver;
};

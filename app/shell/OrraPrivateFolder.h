// Folders that hold what only the owner may read: the log, crash dumps and the data folder around them.
#pragma once

#include <QString>

// The log and the dumps hold the owner's e-mail address and printer ids. Their folders are owner-only
// however the umask stands, and one that an older version or the umask left open to others is closed;
// a folder of another user, or something else at the path, is left as it is.
class OrraPrivateFolder {
public:
    // Makes path (and any missing parent) and leaves it owner-only; true when it is an owner-only folder
    // of this user afterwards.
    static bool make(const QString& path);
};

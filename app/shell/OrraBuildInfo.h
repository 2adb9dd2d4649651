// What the running program was built from, for its log banner and its support reports.
#pragma once

#include <QString>

class OrraBuildInfo {
public:
    // The first seven hexadecimal digits of the source commit, or "unknown" for a build from sources
    // outside git (and for a build tree that does not record the commit, see app/BuildInfo.cmake).
    static QString commitId();
};

// What the running program was built from: the commit recorded by app/BuildInfo.cmake.
#include "shell/OrraBuildInfo.h"

#ifdef VANTIX_HAVE_BUILD_COMMIT
#include "OrraBuildCommit.h"
#else
#define VANTIX_BUILD_COMMIT "unknown"
#endif

QString OrraBuildInfo::commitId() {
    return QStringLiteral(VANTIX_BUILD_COMMIT);
}

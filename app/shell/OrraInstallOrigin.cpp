// The install origin of the running program: dpkg's record of it, Debian being where we ship packages.
#include "shell/OrraInstallOrigin.h"

#include "shell/OrraDpkgInstallOrigin.h"

#include <QCoreApplication>

std::unique_ptr<OrraInstallOrigin> OrraInstallOrigin::forThisProgram() {
    return std::make_unique<OrraDpkgInstallOrigin>(QCoreApplication::applicationFilePath(),
                                                   OrraDpkgInstallOrigin::infoDirectory());
}

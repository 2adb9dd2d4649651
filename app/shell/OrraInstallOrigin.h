// Whether the running program came from the system's package manager, which then owns its updates.
#pragma once

#include <memory>

class OrraInstallOrigin {
public:
    virtual ~OrraInstallOrigin() = default;

    // True when a system package installed the running program: a newer version comes through the system's
    // software updates, and an installer of our own would fight the package manager over the same files.
    virtual bool installedByPackage() const = 0;

    // The origin of this program as this system records it.
    static std::unique_ptr<OrraInstallOrigin> forThisProgram();
};

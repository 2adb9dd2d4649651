// Application keys as Cura asks for them: probe, request, poll until the owner decides.
#pragma once

#include "HostContext.h"
#include "HostRouter.h"

class HostAppKeysApi {
public:
    static void register_routes(HostRouter &router, HostContext &context);
};

// The calls a client makes to learn what it talks to: version, server, settings, login and the
// current user, printer profiles and the (always attached) connection.
#pragma once

#include "HostContext.h"
#include "HostRouter.h"

class HostServerApi {
public:
    static void register_routes(HostRouter &router, HostContext &context);
};

// GET /api/printer: the printer's temperatures and state, its flags from HostStateTable.
#pragma once

#include "HostContext.h"
#include "HostJson.h"
#include "HostRouter.h"

class HostPrinterApi {
public:
    static void register_routes(HostRouter &router, HostContext &context);
    // The "state" object ({text, flags}) the printer and push answers share.
    static void write_state(HostJsonWriter &w, const HostPrinterInfo &printer);
};

// GET /api/job (the job, its progress and our time-left estimate) and POST /api/job (start, pause,
// resume, cancel).
#pragma once

#include "HostContext.h"
#include "HostRouter.h"

class HostJobApi {
public:
    static void register_routes(HostRouter &router, HostContext &context);
    // 204 for Done, 409 with the reason otherwise: OctoPrint's answer to an action the printer cannot take.
    static HostResponse answer(const HostOutcome &outcome);
};

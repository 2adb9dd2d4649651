// GET /api/job (the job, its progress and our time-left estimate) and POST /api/job (start, pause,
// resume, cancel).
#pragma once

#include "HostContext.h"
#include "HostJson.h"
#include "HostRouter.h"

class HostJobApi {
public:
    static void register_routes(HostRouter &router, HostContext &context);
    // 204 for Done, 409 with the reason otherwise: OctoPrint's answer to an action the printer cannot take.
    static HostResponse answer(const HostOutcome &outcome);
    // The "job" and "progress" members the job answer and the push socket share.
    static void write_job(HostJsonWriter &w, HostContext &context, const HostPrinterInfo &printer);
};

// Fuzzes what reads a job file before it is sent: the G-code check of its start and its print plan.
#include "korvo/korvo.h"

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <sstream>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Both as a whole file and as the cut-off start of a longer one.
    KorvoJobFileCheck::CheckData(data, size, true);
    KorvoJobFileCheck::CheckData(data, size, false);
    // Any numbers at all, out of every range included, give a plan with a finite total or none.
    std::istringstream in(std::string(reinterpret_cast<const char*>(data), size));
    const KorvoPrintPlan plan = KorvoPrintPlan::FromStream(in);
    if (plan.IsValid() && !(std::isfinite(plan.TotalSeconds()) && plan.TotalSeconds() >= 0.0))
        __builtin_trap();
    return 0;
}

// Fuzzes the G-code check that judges a job file's start before it is sent.
#include "korvo/korvo.h"

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    // Both as a whole file and as the cut-off start of a longer one.
    KorvoJobFileCheck::CheckData(data, size, true);
    KorvoJobFileCheck::CheckData(data, size, false);
    return 0;
}

// One entry of the attached-device list.
#pragma once

#include "korvo/KorvoExport.h"

#include <cstdint>

struct KORVO_EXPORT KorvoUsbDevice {
    enum Kind : int32_t {
        Other = 0,   // another product of the printer's vendor
        Printer = 1, // product 0x0002, the printer the link talks to
        Dfu = 2,     // product 0x0003, only listed, never opened
    };
    Kind kind = Other;
    uint8_t port = 0;
};

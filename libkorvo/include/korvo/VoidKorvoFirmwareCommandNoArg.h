// A firmware command with neither arguments nor a result the caller uses.
#pragma once

#include "korvo/KorvoFirmwareCommand.h"

class KORVO_EXPORT VoidKorvoFirmwareCommandNoArg : public KorvoFirmwareCommand<int, int> {
public:
    VoidKorvoFirmwareCommandNoArg(KorvoTransport* transport, std::string name, int32_t index)
        : KorvoFirmwareCommand<int, int>(transport, std::move(name), index, {}, 0) {}
};

// A firmware command without arguments: its request carries only "idx" and "name".
#pragma once

#include "korvo/KorvoFirmwareCommand.h"

// The int argument slot carries neither a value nor a name.
template <typename R> class KORVO_EXPORT KorvoFirmwareCommandNoArg : public KorvoFirmwareCommand<R, int> {
public:
    KorvoFirmwareCommandNoArg(KorvoTransport* transport, std::string name, int32_t index)
        : KorvoFirmwareCommand<R, int>(transport, std::move(name), index, {}, 0) {}
};

// A firmware command whose result the caller ignores; the firmware's int result is still decoded.
#pragma once

#include "korvo/KorvoFirmwareCommand.h"

template <typename... Args> class KORVO_EXPORT VoidKorvoFirmwareCommand : public KorvoFirmwareCommand<int, Args...> {
public:
    VoidKorvoFirmwareCommand(KorvoTransport* transport, std::string name, int32_t index, std::vector<std::string> names,
                             Args... values)
        : KorvoFirmwareCommand<int, Args...>(transport, std::move(name), index, std::move(names),
                                             std::move(values)...) {}
};

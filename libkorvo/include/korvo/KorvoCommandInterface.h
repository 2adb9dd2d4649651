// The printer firmware's commands as typed, blocking methods, one per line of the command table.
#pragma once

#include "korvo/KorvoExport.h"
#include "korvo/KorvoFirmwareTypes.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class KorvoTransport;

// Every method sends its command to the printer on the port and returns once the reply is decoded.
// It never throws: when the exchange fails (no printer, write error, 15-second time-out, unplugged
// while waiting) the transport writes its line to standard output and the method returns the zero
// value of its result (0, false, a null buffer, an all-zero record).
//
// A zero result is therefore ambiguous. To tell a failed exchange from a genuine zero, ask right after
// the call, on the same thread, KorvoTransport::last_exchange_succeeded() (or last_command_answered()
// here, which forwards to it): it is true only when the reply arrived.
//
// Text arguments are zero-terminated; text results always come back zero-terminated. Buffer arguments
// of float and unsigned char send only their first element, and the caller's buffer is never written.
//
// Holds nothing but the transport it was made on: copies and assignments talk through the same one.
class KORVO_EXPORT KorvoCommandInterface {
public:
    explicit KorvoCommandInterface(KorvoTransport& transport);

    // Whether this thread's last command (or any other exchange of the transport) got its reply.
    bool last_command_answered() const;

#define KORVO_COMMAND_0(index, name, result) result name(uint8_t port);
#define KORVO_COMMAND_1(index, name, result, t1, k1) result name(uint8_t port, t1 a1);
#define KORVO_COMMAND_2(index, name, result, t1, k1, t2, k2) result name(uint8_t port, t1 a1, t2 a2);
#define KORVO_COMMAND_3(index, name, result, t1, k1, t2, k2, t3, k3) result name(uint8_t port, t1 a1, t2 a2, t3 a3);
#include "korvo/KorvoCommandTable.def"

    // The three commands whose firmware fills a buffer of the caller's: the same exchange as the method
    // of the same name, with what the printer put into the buffer handed back. data gets every echoed
    // byte of "read_buf" (cleared first, so it stays empty when the exchange failed or nothing was
    // read); value gets the echoed "param_val" or "var_val" and is left alone when the reply carried none.
    int sd_mmc_read(uint8_t port, unsigned int offset, unsigned int length, std::vector<unsigned char>& data);
    short heater_param_get(uint8_t port, heater_params_t param, float& value);
    short heater_var_get(uint8_t port, HEATER_VARS_m var, float& value);

private:
    template <typename R, typename... Args>
    R call(uint8_t port, int32_t index, const char* name, std::vector<std::string> keys, Args... args);

    std::reference_wrapper<KorvoTransport> transport_;
};

// The stand-in printer: the device side of a printer on the simulated bus. It reassembles the framed
// envelopes the host writes to endpoint 0x02, answers each request with a reply of the same id, and
// takes job-channel bytes on endpoint 0x04. Tests steer its replies and push unsolicited traffic.
#pragma once

#include "korvosim/SimBus.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace korvosim {

// "$", L (little-endian), ~L, text, ";" with L = text length + 1.
Bytes frameEnvelope(const std::string& text);

class StandInPrinter : public SimDevice, public std::enable_shared_from_this<StandInPrinter> {
public:
    enum class ReplyMode {
        Normal,    // one reply per request
        Drop,      // no reply at all
        Duplicate, // the reply twice
        Corrupt,   // a frame whose length complement is wrong, carrying the reply
    };

    StandInPrinter();
    ~StandInPrinter() override;

    // Plug a new stand-in printer on the port of the global bus and return it.
    static std::shared_ptr<StandInPrinter> plugInto(uint8_t port, uint16_t product = kPrinterProduct);

    // --- reply steering (apply to requests received from now on) ---------------------------------
    void setReplyMode(ReplyMode mode);
    // Only the next n requests get this mode, then Normal again (the mode of setReplyMode, if changed).
    void setReplyModeFor(ReplyMode mode, int n);
    void setReplyDelay(std::chrono::milliseconds delay);
    // Computes the reply's "data" member (a JSON text) from the request's "data" member (JSON text).
    // Unset: the request's command is echoed with "__return__":0 added.
    // Runs on the printer's own worker thread, one request at a time, when the reply is due. It must not
    // own the printer (capture a weak_ptr): the printer would then be destroyed on its own worker.
    using Responder = std::function<std::string(const std::string& requestData)>;
    void setResponder(Responder responder);

    // --- unsolicited traffic -----------------------------------------------------------------------
    // A framed envelope on endpoint 0x81 (split points into the frame's bytes as SimBus::pushIn).
    void pushEnvelope(const std::string& text, const std::vector<size_t>& splits = {});
    // Raw bytes on an IN endpoint (0x81 or 0x83).
    void pushRaw(uint8_t endpoint, const Bytes& bytes, const std::vector<size_t>& splits = {});

    // --- what the printer received ----------------------------------------------------------------
    // Texts of complete valid frames received on 0x02, in order.
    std::vector<std::string> envelopes() const;
    // Every byte received on 0x04, in order.
    Bytes jobBytes() const;
    // Wait until at least n envelopes have arrived (false on time-out).
    bool waitForEnvelopes(size_t n, std::chrono::milliseconds timeout) const;

    uint8_t port() const;

    // SimDevice
    void onOut(uint8_t port, uint8_t endpoint, const Bytes& data) override;
    void onPlugged(uint8_t port) override;
    void onUnplugged(uint8_t port) override;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace korvosim

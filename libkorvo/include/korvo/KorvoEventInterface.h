// Unsolicited firmware events: a table of known events by name and the call-backs applications override.
#pragma once

#include "korvo/KorvoEvent.h"
#include "korvo/KorvoExport.h"
#include "korvo/KorvoServoTraceMsg.h"

#include <cstdint>
#include <map>
#include <memory>
#include <string>

class KorvoTransport;

class KORVO_EXPORT KorvoEventInterface {
public:
    explicit KorvoEventInterface(KorvoTransport& transport);
    ~KorvoEventInterface();
    KorvoEventInterface(const KorvoEventInterface&) = delete;
    KorvoEventInterface& operator=(const KorvoEventInterface&) = delete;

    // Hotplug thread; the text is zero-terminated (empty pointer when the event carried none).
    virtual void debug_event(uint8_t port, std::shared_ptr<char> text);
    virtual void servo_dc_trace_event(uint8_t port, servo_trace_msg trace);

    // The table's event of that name; null for an unknown name. Valid while the interface lives.
    KorvoEvent* get_firmware_event(std::string name);

private:
    KorvoTransport& transport_;
    std::map<std::string, std::unique_ptr<KorvoEvent>> events_;
};

// Listener interface of the USB link: connect, disconnect and received bytes of one link interface.
#pragma once

#include "korvo/KorvoExport.h"

#include <cstdint>

class KORVO_EXPORT KorvoUsbClient {
public:
    KorvoUsbClient() = default;
    KorvoUsbClient(const KorvoUsbClient&) {}
    KorvoUsbClient& operator=(const KorvoUsbClient&) { return *this; }
    virtual ~KorvoUsbClient();

    // A printer was opened on the port.
    virtual void usb_device_connected(uint8_t port) = 0;
    // The printer on the port is being closed.
    virtual void usb_device_disconnected(uint8_t port) = 0;
    // 1 to 64 bytes arrived on the listener's link interface. Runs on the hotplug thread: never wait
    // here for data from a printer.
    virtual void data_received(uint8_t* data, unsigned length, uint8_t port) = 0;
};

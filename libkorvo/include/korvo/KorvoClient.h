// The one object through which an application uses libkorvo: job channel, firmware commands, events
// and transport at once. Derive from it, override the call-backs, keep one instance for the process.
#pragma once

#include "korvo/KorvoCommandInterface.h"
#include "korvo/KorvoEventInterface.h"
#include "korvo/KorvoExport.h"
#include "korvo/KorvoJobInterface.h"
#include "korvo/KorvoTransport.h"

class KORVO_EXPORT KorvoClient : public KorvoJobInterface,
                                 public KorvoCommandInterface,
                                 public KorvoEventInterface,
                                 public KorvoTransport {
public:
    // Every printer open when the constructor returns is announced through device_connected. A class
    // derived from this one passes NoticesDeferred and calls start_notices() at the end of its own
    // constructor, so that no notice reaches it half-built (see KorvoTransport::NoticeMode).
    explicit KorvoClient(NoticeMode mode = NoticesNow);
    ~KorvoClient() override;

    void device_connected(uint8_t port) override;
    void device_disconnected(uint8_t port) override;

protected:
    // Joins the USB link, the job channel first, and lets notices through. Idempotent.
    void start_notices();

    // Stops all traffic into this client: leaves the USB link (stopping it when this is the last
    // client) and waits for connect/disconnect notices still running, so that no call-back runs
    // afterwards. The destructor calls it; a derived class whose call-backs use its own members calls
    // it first thing in its own destructor, before those members go. Idempotent.
    void shutdown();
};

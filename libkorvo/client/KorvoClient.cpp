// The client facade: construction on its own transport and an orderly stop.
#include "korvo/KorvoClient.h"

KorvoClient::KorvoClient(NoticeMode mode)
    : KorvoJobInterface(false), KorvoCommandInterface(static_cast<KorvoTransport&>(*this)),
      KorvoEventInterface(static_cast<KorvoTransport&>(*this)), KorvoTransport(NoticesDeferred) {
    if (mode == NoticesNow)
        start_notices();
}

KorvoClient::~KorvoClient() { shutdown(); }

void KorvoClient::device_connected(uint8_t) {}

void KorvoClient::device_disconnected(uint8_t) {}

void KorvoClient::start_notices() {
    start_jobs();
    KorvoTransport::start_notices();
}

void KorvoClient::shutdown() {
    // The transport leaves first: the link stops while the job channel still hears the disconnects.
    shutdown_transport();
    shutdown_jobs();
}

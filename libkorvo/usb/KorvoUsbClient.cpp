// Out-of-line destructor so the listener interface has one home for its type information.
#include "korvo/KorvoUsbClient.h"

KorvoUsbClient::~KorvoUsbClient() = default;

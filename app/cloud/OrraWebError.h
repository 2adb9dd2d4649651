// Result code of every operation against the store's web service, shared by the client and the windows.
#pragma once

#include <QMetaType>

// Plain enumeration on purpose: the windows compare and switch on the bare numbers, which are part
// of the shared vocabulary (0 to 5) and must never change.
enum OrraWebError : int {
    OrraWebNoError = 0,
    OrraWebUnreachable = 1, // no answer from the store: host, connection, TLS or time-out
    OrraWebNotAuthorised = 2,
    OrraWebAlreadyRegistered = 3,
    OrraWebFailure = 4,
    OrraWebPrinterLinkedElsewhere = 5,
};

Q_DECLARE_METATYPE(OrraWebError)

// The line under the network table that says where the printer stands on Wi-Fi.
#pragma once

#include "printers/OrraWiFiStatus.h"

#include <QCoreApplication>
#include <QString>

class WiFiStatusText {
    Q_DECLARE_TR_FUNCTIONS(WiFiStatusText)

public:
    // A printer that did not answer is not shown as if it had said it was off the network. Once joined, the
    // owner learns which network it chose and the address to reach the printer at.
    static QString text(const OrraWiFiStatus& status);
};

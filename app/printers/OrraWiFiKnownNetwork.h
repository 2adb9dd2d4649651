// The network a printer keeps to join by itself at power-up: the one it knows, key included.
#pragma once

#include <QString>

struct OrraWiFiKnownNetwork {
    bool answered = false; // false: the printer never said, and nothing below is a fact
    QString ssid;          // empty when it keeps none
    QString key;
    bool autoConnect = false;
};

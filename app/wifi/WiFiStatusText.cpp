#include "wifi/WiFiStatusText.h"

QString WiFiStatusText::text(const OrraWiFiStatus& status) {
    if (!status.isAnswered())
        return tr("Vantix WiFi status: no answer");
    if (!status.isConnected())
        return tr("Vantix WiFi status: disconnected");
    QStringList details;
    details << (status.ssid().isEmpty() ? tr("on a hidden network") : tr("to \"%1\"").arg(status.ssid()));
    // Right after joining the printer may not have its address from the router yet.
    const QHostAddress ip = status.ipAddress();
    details << (ip.isNull() || ip == QHostAddress::AnyIPv4 ? tr("no IP address yet") : tr("IP %1").arg(ip.toString()));
    return tr("Vantix WiFi status: connected %1").arg(details.join(QStringLiteral(", ")));
}

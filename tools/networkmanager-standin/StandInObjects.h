// The objects the stand-in NetworkManager serves: devices, access points and saved connections.
#pragma once

#include <QByteArray>
#include <QMap>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// One object path: its properties by interface. Values carry their D-Bus types (quint8 for "y",
// qlonglong for "x", QList<QDBusObjectPath> for "ao", ...).
struct StandInObject {
    QMap<QString, QVariantMap> properties;
};

struct StandInObjects {
    QMap<QString, StandInObject> objects;                         // by path
    QList<QString> devices;                                       // GetDevices
    QMap<QString, QList<QString>> accessPoints;                   // by device, hidden ones included
    QMap<QString, QMap<QString, QVariantMap>> connectionSettings; // by connection path

    // Two Wi-Fi devices and a wired one; access points on both bands and at their edges, every kind of
    // security, a hidden network and a Latin-1 SSID; a saved Wi-Fi connection and a wired one.
    static StandInObjects standard();

    // The networks a stand-in printer beside this host is in range of, for KORVO_SIM_WIFI: the named
    // 2.4 GHz ones it can join (open, WEP, WPA-PSK) with the demo's keys, each at its strongest.
    QString printerNetworks() const;

    // The demo's keys: every WPA-PSK network takes the first, every WEP network the second.
    static const QString kDemoKey;
    static const QString kDemoWepKey;
};

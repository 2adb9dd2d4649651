// Whether the printer's firmware can join a network the host sees, and why not.
#pragma once

#include "wifi/WiFiNetwork.h"

#include <QCoreApplication>
#include <QString>

// The printer's radio works at 2.4 GHz only; its firmware signs in with a personal key (WEP, WPA, WPA2) but
// not with WPA3's SAE handshake nor an 802.1X account, and stores a network's name as plain ASCII. Such
// networks stay listed, so the owner sees why they are out of the printer's reach.
class WiFiJoinability {
    Q_DECLARE_TR_FUNCTIONS(WiFiJoinability)

public:
    // In the order they are told: the band first, since nothing else matters without it.
    enum class Refusal { None, NoTwoPointFourGhz, Enterprise, Wpa3Only, NameNotAscii };

    static Refusal refusal(const WiFiNetwork& network);
    // A few words shown in the row itself; empty for a network the printer can join.
    static QString rowNote(Refusal refusal);
    // The whole reason, where there is room for it (the Join button); empty for a joinable network.
    static QString reason(Refusal refusal);
};

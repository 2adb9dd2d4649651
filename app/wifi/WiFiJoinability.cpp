// Which host networks the printer can join.
#include "wifi/WiFiJoinability.h"

namespace {

bool plainAscii(const QString& ssid) {
    for (const QChar c : ssid) {
        // Anything outside printable ASCII, 0x20 (space) to 0x7e, is refused; an empty SSID
        // passes, since the loop never runs.
        if (c.unicode() < 0x20 || c.unicode() > 0x7e)
            return false;
    }
    return true;
}

} // namespace

WiFiJoinability::Refusal WiFiJoinability::refusal(const WiFiNetwork& network) {
    // Checks run in Refusal's order and the first that applies is returned, so a 5 GHz-only WPA3
    // network reports the band.
    if (!network.bands().testFlag(WiFiClient::MHZ_2400))
        return Refusal::NoTwoPointFourGhz;
    // WPA_ENT is what the client gives for WPA and RSNA authentication.
    if (network.security() == WiFiClient::WPA_ENT)
        return Refusal::Enterprise;
    if (network.security() == WiFiClient::WPA3_SAE)
        return Refusal::Wpa3Only;
    // Reached only for networks on 2.4 GHz whose security the firmware can sign into.
    if (!plainAscii(network.ssid()))
        return Refusal::NameNotAscii;
    return Refusal::None;
}

QString WiFiJoinability::rowNote(Refusal refusal) {
    switch (refusal) {
    case Refusal::NoTwoPointFourGhz:
        return tr("cannot join: 5 GHz only");
    case Refusal::Enterprise:
        return tr("cannot join: 802.1X sign-in");
    case Refusal::Wpa3Only:
        return tr("cannot join: WPA3 only");
    case Refusal::NameNotAscii:
        return tr("cannot join: name not plain ASCII");
    case Refusal::None:
        // None, like any value not listed, falls through to the empty text.
        break;
    }
    return QString();
}

QString WiFiJoinability::reason(Refusal refusal) {
    switch (refusal) {
    case Refusal::NoTwoPointFourGhz:
        return tr("The Vantix cannot join this network: it only works on 2.4GHz, and this network offers "
                  "no 2.4GHz access point.");
    case Refusal::Enterprise:
        return tr("The Vantix cannot join this network: it asks for an 802.1X (WPA Enterprise) sign-in, which "
                  "the Vantix does not support.");
    case Refusal::Wpa3Only:
        return tr("The Vantix cannot join this network: it only accepts WPA3, and the Vantix supports WPA2 at "
                  "most.");
    case Refusal::NameNotAscii:
        return tr("The Vantix cannot join this network: its name has characters other than plain ASCII letters, "
                  "digits and signs, which the Vantix cannot store.");
    // A joinable network, or an unlisted value, has no reason to show.
    case Refusal::None:
        break;
    }
    return QString();
}

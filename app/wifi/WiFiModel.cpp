// The network table: rows sorted by SSID, icons for the printer's view of each network.
#include "wifi/WiFiModel.h"

#include "printers/OrraDevice.h"
#include "wifi/WiFiJoinability.h"

#include <QBrush>
#include <QGuiApplication>
#include <QPalette>

#include <algorithm>

namespace {

OrraDevice::SecurityType printerSecurity(WiFiClient::SecurityType security) {
    switch (security) {
    case WiFiClient::WEP:
        return OrraDevice::WIFI_WEP;
    case WiFiClient::WPA_PSK:
    case WiFiClient::WPA3_SAE: // asks for a key all the same, should the owner get that far
        return OrraDevice::WIFI_WPA_PSK;
    case WiFiClient::WPA_ENT:
        return OrraDevice::WIFI_WPA_ENT;
    case WiFiClient::OPEN:
    default:
        return OrraDevice::WIFI_OPEN;
    }
}

// The printer's radio only works at 2.4 GHz, and its firmware has no enterprise sign-in.
bool usableBand(const WiFiNetwork& network) {
    return network.bands().testFlag(WiFiClient::MHZ_2400);
}

bool enterprise(const WiFiNetwork& network) {
    return network.security() == WiFiClient::WPA_ENT;
}

} // namespace

WiFiModel::WiFiModel(QObject* parent) : QAbstractTableModel(parent) {
    const char* const names[StrengthCount] = {"Empty", "Low", "Medium", "High", "Full"};
    for (int strength = Empty; strength < StrengthCount; ++strength) {
        signal_[strength] = QIcon(QStringLiteral(":/images/WiFi%1.png").arg(QLatin1String(names[strength])));
        signalError_[strength] = QIcon(QStringLiteral(":/images/WiFi%1Error.png").arg(QLatin1String(names[strength])));
    }
    unlocked_ = QIcon(QStringLiteral(":/images/Unlock.png"));
    locked_ = QIcon(QStringLiteral(":/images/Lock.png"));
    connected_ = QIcon(QStringLiteral(":/images/Check.png"));
}

void WiFiModel::setNetworks(QList<WiFiNetwork> networks) {
    beginResetModel();
    networks_.clear();
    // A later entry of the same SSID (a saved profile listed after the plain entry) replaces it.
    for (const WiFiNetwork& network : qAsConst(networks))
        networks_.insert(network.ssid(), network);
    rebuildRows();
    endResetModel();
}

void WiFiModel::setConnectedSsid(QString ssid) {
    connectedSsid_ = std::move(ssid);
}

void WiFiModel::clear() {
    beginResetModel();
    networks_.clear();
    rows_.clear();
    connectedSsid_.clear();
    endResetModel();
}

void WiFiModel::rebuildRows() {
    rows_ = networks_.keys();
    std::sort(rows_.begin(), rows_.end(),
              [](const QString& a, const QString& b) { return QString::localeAwareCompare(a, b) < 0; });
    rows_.erase(std::unique(rows_.begin(), rows_.end()), rows_.end());
}

int WiFiModel::rowCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : rows_.size();
}

int WiFiModel::columnCount(const QModelIndex& parent) const {
    return parent.isValid() ? 0 : 4;
}

QIcon WiFiModel::signalIcon(const WiFiNetwork& network) const {
    const int quality = network.signalQuality();
    const Strength strength = quality < 20   ? Empty
                              : quality < 40 ? Low
                              : quality < 60 ? Medium
                              : quality < 80 ? High
                                             : Full;
    const bool usable = WiFiJoinability::refusal(network) == WiFiJoinability::Refusal::None;
    return usable ? signal_[strength] : signalError_[strength];
}

QVariant WiFiModel::data(const QModelIndex& index, int role) const {
    if (!index.isValid() || index.parent().isValid() || index.row() < 0 || index.row() >= rows_.size() ||
        index.column() < 0 || index.column() >= 4)
        return QVariant();
    const QString& ssid = rows_.at(index.row());
    const WiFiNetwork network = networks_.value(ssid);
    switch (role) {
    case Qt::DisplayRole:
        if (index.column() == NameColumn)
            return ssid;
        if (index.column() == SignalColumn)
            return int(network.signalQuality());
        return QVariant();
    case Qt::DecorationRole:
        switch (index.column()) {
        case ConnectedColumn:
            // An unknown connection (empty) is not the hidden network's empty SSID.
            return !connectedSsid_.isEmpty() && ssid == connectedSsid_ ? connected_ : QIcon();
        case SecurityColumn:
            return printerSecurity(network.security()) == OrraDevice::WIFI_OPEN ? unlocked_ : locked_;
        case SignalColumn:
            return signalIcon(network);
        default:
            return QVariant();
        }
    case Qt::ToolTipRole:
        if (index.column() != SignalColumn)
            return QVariant();
        if (!usableBand(network))
            return tr("<b>5GHz network are not supported</b><br>The Vantix only supports 2.4GHz networks.");
        if (enterprise(network))
            return tr(
                "<b>Enterprise network are not supported yet</b><br>Support for WPA Enterprise will be added soon.");
        return QVariant();
    case PrinterSecurityRole:
        return QVariant::fromValue(printerSecurity(network.security()));
    case JoinRefusalRole:
        // The row stays listed so the owner sees why the network is missing from the printer's reach.
        return WiFiJoinability::reason(WiFiJoinability::refusal(network));
    case JoinNoteRole:
        return WiFiJoinability::rowNote(WiFiJoinability::refusal(network));
    case Qt::ForegroundRole:
        // The whole row reads as out of reach, not only the small signal icon.
        if (WiFiJoinability::refusal(network) == WiFiJoinability::Refusal::None)
            return QVariant();
        return QBrush(QGuiApplication::palette().color(QPalette::Disabled, QPalette::Text));
    default:
        return QVariant();
    }
}

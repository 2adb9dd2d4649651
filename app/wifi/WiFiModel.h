// The table of networks the host sees, one row per SSID, from which the user picks the printer's network.
#pragma once

#include "wifi/WiFiNetwork.h"

#include <QAbstractTableModel>
#include <QHash>
#include <QIcon>
#include <QList>
#include <QString>

class WiFiModel : public QAbstractTableModel {
    Q_OBJECT

public:
    enum Column { ConnectedColumn = 0, NameColumn = 1, SecurityColumn = 2, SignalColumn = 3 };
    // Carries the row's security as an OrraDevice::SecurityType.
    static constexpr int PrinterSecurityRole = Qt::UserRole + 1;
    // Why the printer cannot join the row's network, as the owner reads it; empty when it can.
    static constexpr int JoinRefusalRole = Qt::UserRole + 2;
    // The same in a few words, shown in the row beside the name; empty when the printer can join.
    static constexpr int JoinNoteRole = Qt::UserRole + 3;

    explicit WiFiModel(QObject* parent = nullptr);

    void setNetworks(QList<WiFiNetwork> networks);
    // Shown when the view next asks for data; no change signal.
    void setConnectedSsid(QString ssid);
    // The network the printer was last seen on; empty when it is on none (or was not asked yet).
    QString connectedSsid() const { return connectedSsid_; }
    void clear();

    int rowCount(const QModelIndex& parent = QModelIndex()) const override;
    int columnCount(const QModelIndex& parent = QModelIndex()) const override;
    QVariant data(const QModelIndex& index, int role = Qt::DisplayRole) const override;

private:
    enum Strength { Empty, Low, Medium, High, Full, StrengthCount };

    void rebuildRows();
    QIcon signalIcon(const WiFiNetwork& network) const;

    QList<QString> rows_;
    QHash<QString, WiFiNetwork> networks_;
    QString connectedSsid_;
    QIcon signal_[StrengthCount];
    QIcon signalError_[StrengthCount];
    QIcon unlocked_;
    QIcon locked_;
    QIcon connected_;
};

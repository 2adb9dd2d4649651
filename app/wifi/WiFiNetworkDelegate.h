// Draws the network table's name column: the hidden network has no name of its own, so it gets a label, and a
// network the printer cannot join says why beside its name.
#pragma once

#include <QStyledItemDelegate>

class WiFiNetworkDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    explicit WiFiNetworkDelegate(QObject* parent = nullptr);

    // The model keeps the empty SSID, which is what the printer is told; only the view names it.
    QString displayText(const QVariant& value, const QLocale& locale) const override;
    static QString hiddenNetworkText();
    // What the cell shows: the name (or the hidden network's label) and, for a network the printer cannot
    // join, the model's few words on why.
    static QString shownText(const QModelIndex& index);

protected:
    // Set apart in italics, so it does not read like a network that is really called that.
    void initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const override;
};

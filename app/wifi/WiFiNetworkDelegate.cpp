// Draws the network names, with the reason beside those the printer cannot join.
#include "wifi/WiFiNetworkDelegate.h"

#include "wifi/WiFiModel.h"

WiFiNetworkDelegate::WiFiNetworkDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QString WiFiNetworkDelegate::hiddenNetworkText() {
    return tr("Hidden network");
}

QString WiFiNetworkDelegate::displayText(const QVariant& value, const QLocale& locale) const {
    if (value.type() == QVariant::String && value.toString().isEmpty())
        return hiddenNetworkText();
    return QStyledItemDelegate::displayText(value, locale);
}

QString WiFiNetworkDelegate::shownText(const QModelIndex& index) {
    const QString name = index.data(Qt::DisplayRole).toString();
    const QString shown = name.isEmpty() ? hiddenNetworkText() : name;
    const QString note = index.data(WiFiModel::JoinNoteRole).toString();
    return note.isEmpty() ? shown : tr("%1 (%2)").arg(shown, note);
}

void WiFiNetworkDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    // The hidden network's SSID is a null string, which the base class takes for no text at all.
    const QVariant value = index.data(Qt::DisplayRole);
    if (value.type() == QVariant::String && value.toString().isEmpty()) {
        option->features |= QStyleOptionViewItem::HasDisplay;
        option->font.setItalic(true);
    }
    if (option->features & QStyleOptionViewItem::HasDisplay)
        option->text = shownText(index);
}

#include "wifi/WiFiNetworkDelegate.h"

WiFiNetworkDelegate::WiFiNetworkDelegate(QObject* parent) : QStyledItemDelegate(parent) {}

QString WiFiNetworkDelegate::hiddenNetworkText() {
    return tr("Hidden network");
}

QString WiFiNetworkDelegate::displayText(const QVariant& value, const QLocale& locale) const {
    if (value.type() == QVariant::String && value.toString().isEmpty())
        return hiddenNetworkText();
    return QStyledItemDelegate::displayText(value, locale);
}

void WiFiNetworkDelegate::initStyleOption(QStyleOptionViewItem* option, const QModelIndex& index) const {
    QStyledItemDelegate::initStyleOption(option, index);
    // The hidden network's SSID is a null string, which the base class takes for no text at all.
    const QVariant value = index.data(Qt::DisplayRole);
    if (value.type() == QVariant::String && value.toString().isEmpty()) {
        option->features |= QStyleOptionViewItem::HasDisplay;
        option->text = hiddenNetworkText();
        option->font.setItalic(true);
    }
}

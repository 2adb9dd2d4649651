// Draws the placeholder of the printer list's box while nothing is chosen.
#include "ui/PrinterListCombo.h"

#include <QStyleOptionComboBox>
#include <QStylePainter>

void PrinterListCombo::paintEvent(QPaintEvent* event) {
    if (currentIndex() >= 0 || placeholderText().isEmpty()) {
        QComboBox::paintEvent(event);
        return;
    }
    QStylePainter painter(this);
    painter.setPen(palette().color(QPalette::Text));
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    option.currentText = placeholderText();
    option.palette.setBrush(QPalette::ButtonText, option.palette.placeholderText());
    painter.drawControl(QStyle::CE_ComboBoxLabel, option);
}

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
    QStyleOptionComboBox option;
    initStyleOption(&option);
    painter.drawComplexControl(QStyle::CC_ComboBox, option);
    // Drawn here rather than as the style's label: a style sheet's label draws nothing without a current item.
    const QRect field = style()->subControlRect(QStyle::CC_ComboBox, &option, QStyle::SC_ComboBoxEditField, this);
    painter.setPen(option.palette.color(QPalette::PlaceholderText));
    painter.drawText(field.adjusted(2, 0, -1, 0), Qt::AlignLeft | Qt::AlignVCenter,
                     fontMetrics().elidedText(placeholderText(), Qt::ElideRight, field.width() - 3));
}

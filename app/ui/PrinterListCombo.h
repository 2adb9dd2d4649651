// The printer list's box, which says what to do while no printer is chosen.
#pragma once

#include <QComboBox>

// Qt 5.15 keeps a combo box's placeholder text but draws a blank box in its place; this one draws it.
class PrinterListCombo : public QComboBox {
    Q_OBJECT
public:
    using QComboBox::QComboBox;

protected:
    void paintEvent(QPaintEvent* event) override;
};

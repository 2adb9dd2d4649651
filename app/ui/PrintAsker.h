// The windows' answer to the print flow's questions: the program's message boxes over a window.
#pragma once

#include "printers/OrraPrintAsker.h"

#include <QPointer>
#include <QWidget>

class PrintAsker : public OrraPrintAsker {
public:
    // Boxes are modal to parent's window and carry its title.
    explicit PrintAsker(QWidget* parent);

    bool confirm(const QString& text) override;
    void tell(const QString& text) override;

private:
    QString title() const;

    QPointer<QWidget> m_parent;
};

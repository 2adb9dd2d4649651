// The print-end line: heading, the sentence of what happened, and a close button.
#include "ui/PrintEndNotice.h"

#include "ui_PrintEndNotice.h"

#include <QStyle>

PrintEndNotice::PrintEndNotice(QWidget* parent) : QFrame(parent), ui(new Ui::PrintEndNotice) {
    ui->setupUi(this);
    setObjectName(QStringLiteral("printEndNotice"));
    connect(ui->printEndClose, &QToolButton::clicked, this, &QWidget::hide);
    hide();
}

PrintEndNotice::~PrintEndNotice() = default;

void PrintEndNotice::showEnd(const OrraPrintRecord& record, const QString& title) {
    ui->printEndTitle->setText(title);
    ui->printEndText->setText(record.message());
    ui->printEndText->setToolTip(record.file);
    // The style sheet marks a print that did not finish.
    setProperty("failure", record.result != OrraPrintRecord::Finished);
    style()->unpolish(this);
    style()->polish(this);
    show();
}

QString PrintEndNotice::text() const {
    return ui->printEndText->text();
}

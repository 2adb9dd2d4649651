// The print-end line: heading, the sentence of what happened, and a close button.
#include "ui/PrintEndNotice.h"

#include "ui_PrintEndNotice.h"

#include "shell/OrraPlainText.h"

#include <QStyle>

PrintEndNotice::PrintEndNotice(QWidget* parent) : QFrame(parent), ui(new Ui::PrintEndNotice) {
    ui->setupUi(this);
    setObjectName(QStringLiteral("printEndNotice"));
    // File and printer names come from the printer: shown as they are, never as markup.
    ui->printEndTitle->setTextFormat(Qt::PlainText);
    ui->printEndText->setTextFormat(Qt::PlainText);
    connect(ui->printEndClose, &QToolButton::clicked, this, &QWidget::hide);
    connect(ui->printEndPlateClearButton, &QPushButton::clicked, this, [this] {
        hide();
        emit plateCleared(m_cpuId);
    });
    hide();
}

PrintEndNotice::~PrintEndNotice() = default;

void PrintEndNotice::showEnd(const OrraPrintRecord& record, const QString& title, bool offerPlateClear) {
    m_cpuId = record.cpuId;
    ui->printEndPlateClearButton->setVisible(offerPlateClear && !record.cpuId.isEmpty());
    ui->printEndTitle->setText(title);
    ui->printEndText->setText(record.message());
    ui->printEndText->setToolTip(OrraPlainText::toolTip(record.file));
    // The style sheet marks a print that did not finish.
    setProperty("failure", record.result != OrraPrintRecord::Finished);
    style()->unpolish(this);
    style()->polish(this);
    show();
}

QString PrintEndNotice::text() const {
    return ui->printEndText->text();
}

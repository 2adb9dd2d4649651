// Printer-naming dialog for linking a printer to the store account.
#include "ui/RegisterPrinterDialog.h"

#include "ui_RegisterPrinterDialog.h"

RegisterPrinterDialog::RegisterPrinterDialog(QWidget* parent) : QDialog(parent), ui(new Ui::RegisterPrinterDialog) {
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowModality(Qt::WindowModal);
}

RegisterPrinterDialog::~RegisterPrinterDialog() {
    delete ui;
}

QString RegisterPrinterDialog::printerName() const {
    return ui->nameEdit->text();
}

void RegisterPrinterDialog::accept() {
    // An empty name keeps the dialog open with the error shown; a name of only spaces is not empty
    // and passes.
    if (ui->nameEdit->text().isEmpty()) {
        ui->errorLabel->setText(tr("Please enter a name."));
        return;
    }
    // Clears the message left by an earlier empty attempt before the dialog closes.
    ui->errorLabel->clear();
    QDialog::accept();
}

// Elevation notice shown while the application installer waits for administrator rights.
#include "ui/UACPromptDialog.h"

#include "ui_UACPromptDialog.h"

UACPromptDialog::UACPromptDialog(QWidget* parent) : QDialog(parent), ui(new Ui::UACPromptDialog) {
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowModality(Qt::ApplicationModal);
}

UACPromptDialog::~UACPromptDialog() {
    delete ui;
}

// Filament unload dialog: a frame for the assistant widget.
#include "ui/FilamentUnloadDialog.h"

#include "ui_FilamentUnloadDialog.h"

FilamentUnloadDialog::FilamentUnloadDialog(QSharedPointer<OrraDevice> device, QWidget* parent)
    : FilamentAssistantDialog(parent), ui(new Ui::FilamentUnloadDialog) {
    ui->setupUi(this);
    host(ui->unloadWidget, std::move(device));
}

FilamentUnloadDialog::~FilamentUnloadDialog() {
    delete ui;
}

FilamentUnloadWidget* FilamentUnloadDialog::unloadWidget() const {
    return ui->unloadWidget;
}

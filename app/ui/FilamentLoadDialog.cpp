// Filament load dialog: a frame for the assistant widget.
#include "ui/FilamentLoadDialog.h"

#include "ui_FilamentLoadDialog.h"

FilamentLoadDialog::FilamentLoadDialog(QSharedPointer<OrraDevice> device, const QUrl& brokenFilamentPage,
                                       QWidget* parent)
    : FilamentAssistantDialog(parent), ui(new Ui::FilamentLoadDialog) {
    ui->setupUi(this);
    // The help page is set before host(), so the widget already has it when the dialog starts it
    // on show.
    ui->loadWidget->setBrokenFilamentPage(brokenFilamentPage);
    host(ui->loadWidget, std::move(device));
}

FilamentLoadDialog::~FilamentLoadDialog() {
    // The form object is owned here; its widgets are children of the dialog and go with it.
    delete ui;
}

FilamentLoadWidget* FilamentLoadDialog::loadWidget() const {
    return ui->loadWidget;
}

// Dialog around the filament unload assistant.
#pragma once

#include "ui/FilamentAssistantDialog.h"

class FilamentUnloadWidget;

namespace Ui {
class FilamentUnloadDialog;
}

// Builds its form, then hosts the form's unload widget on the given printer.
class FilamentUnloadDialog : public FilamentAssistantDialog {
    Q_OBJECT
public:
    explicit FilamentUnloadDialog(QSharedPointer<OrraDevice> device, QWidget* parent = nullptr);
    ~FilamentUnloadDialog() override;

    FilamentUnloadWidget* unloadWidget() const;

private:
    // Created in the constructor and deleted in the destructor.
    Ui::FilamentUnloadDialog* ui;
};

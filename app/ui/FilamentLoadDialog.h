// Dialog around the filament load assistant.
#pragma once

#include "ui/FilamentAssistantDialog.h"

class FilamentLoadWidget;

namespace Ui {
class FilamentLoadDialog;
}

class FilamentLoadDialog : public FilamentAssistantDialog {
    Q_OBJECT
public:
    explicit FilamentLoadDialog(QSharedPointer<OrraDevice> device, QWidget* parent = nullptr);
    ~FilamentLoadDialog() override;

    FilamentLoadWidget* loadWidget() const;

private:
    Ui::FilamentLoadDialog* ui;
};

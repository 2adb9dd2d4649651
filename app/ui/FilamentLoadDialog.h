// Dialog around the filament load assistant.
#pragma once

#include "ui/FilamentAssistantDialog.h"

#include <QUrl>

class FilamentLoadWidget;

namespace Ui {
class FilamentLoadDialog;
}

class FilamentLoadDialog : public FilamentAssistantDialog {
    Q_OBJECT
public:
    // brokenFilamentPage: the help article the assistant's warning links to.
    FilamentLoadDialog(QSharedPointer<OrraDevice> device, const QUrl& brokenFilamentPage, QWidget* parent = nullptr);
    ~FilamentLoadDialog() override;

    FilamentLoadWidget* loadWidget() const;

private:
    Ui::FilamentLoadDialog* ui;
};

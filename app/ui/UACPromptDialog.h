// Tells the owner to grant the installer administrator rights through the system's prompt.
#pragma once

#include <QDialog>

namespace Ui {
class UACPromptDialog;
}

// Application-modal: the update waits for the system prompt, not for this window.
class UACPromptDialog : public QDialog {
    Q_OBJECT
public:
    explicit UACPromptDialog(QWidget* parent = nullptr);
    ~UACPromptDialog() override;

private:
    Ui::UACPromptDialog* ui;
};

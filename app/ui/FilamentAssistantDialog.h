// Frame of the filament assistant dialogs: accepted when the assistant completes, rejected when interrupted.
#pragma once

#include "printers/OrraDevice.h"

#include <QDialog>
#include <QPointer>
#include <QSharedPointer>

class FilamentAssistant;

class FilamentAssistantDialog : public QDialog {
    Q_OBJECT
public:
    explicit FilamentAssistantDialog(QWidget* parent = nullptr);

protected:
    // The subclass's form holds the assistant; call once after building the form.
    void host(FilamentAssistant* assistant, QSharedPointer<OrraDevice> device);
    // Showing the dialog starts the assistant on the printer's current state.
    void showEvent(QShowEvent* event) override;

private:
    QPointer<FilamentAssistant> m_assistant;
};

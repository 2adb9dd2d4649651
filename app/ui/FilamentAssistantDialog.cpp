// Filament assistant dialogs: the assistant's ending closes the dialog.
#include "ui/FilamentAssistantDialog.h"

#include "ui/FilamentAssistant.h"

#include <QShowEvent>
#include <QTimer>

FilamentAssistantDialog::FilamentAssistantDialog(QWidget* parent) : QDialog(parent) {}

void FilamentAssistantDialog::host(FilamentAssistant* assistant, QSharedPointer<OrraDevice> device) {
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowModality(Qt::WindowModal);
    m_assistant = assistant;
    assistant->setDevice(std::move(device));
    connect(assistant, &FilamentAssistant::completed, this, &QDialog::accept);
    connect(assistant, &FilamentAssistant::interrupted, this, &QDialog::reject);
}

void FilamentAssistantDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Started from the event loop: an assistant that ends at once must find the dialog's exec() running,
    // or closing it would leave exec() waiting for ever.
    if (!event->spontaneous() && m_assistant)
        QTimer::singleShot(0, m_assistant, &FilamentAssistant::start);
}

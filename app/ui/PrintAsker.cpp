// Print questions and refusals as the program's message boxes, which tests answer through their seam.
#include "ui/PrintAsker.h"

#include "shell/OrraMessageBox.h"

PrintAsker::PrintAsker(QWidget* parent) : m_parent(parent) {}

QString PrintAsker::title() const {
    return m_parent ? m_parent->window()->windowTitle() : QString();
}

bool PrintAsker::confirm(const QString& text) {
    // Sending a file that may not be a print is the owner's explicit choice, never the default.
    return OrraMessageBox::question(m_parent, title(), text, QMessageBox::Yes | QMessageBox::No, QMessageBox::No) ==
           QMessageBox::Yes;
}

void PrintAsker::tell(const QString& text) {
    OrraMessageBox::warning(m_parent, title(), text);
}

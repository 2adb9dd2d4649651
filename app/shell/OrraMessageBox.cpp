// The program's own message boxes: real modal windows, or answers from a responder loaded into the process.
#include "shell/OrraMessageBox.h"

namespace {

// A function-local static, so the responder exists before any box is raised and stays empty, which
// means real windows, until setResponder() fills it.
OrraMessageBox::Responder& responder() {
    static OrraMessageBox::Responder r;
    return r;
}

// Gathers one box's description; selectable is always left false here, so only a Shown passed
// straight to show() can make its text selectable.
OrraMessageBox::Shown box(QMessageBox::Icon icon, QWidget* parent, const QString& title, const QString& text,
                          QMessageBox::StandardButtons buttons, QMessageBox::StandardButton defaultButton,
                          bool windowModal = true) {
    OrraMessageBox::Shown shown;
    shown.icon = icon;
    shown.parent = parent;
    shown.title = title;
    shown.text = text;
    shown.buttons = buttons;
    shown.defaultButton = defaultButton;
    shown.windowModal = windowModal;
    return shown;
}

} // namespace

void OrraMessageBox::setResponder(Responder r) {
    responder() = std::move(r);
}

// True while the stored function is non-empty; setResponder(nullptr) makes it false again.
bool OrraMessageBox::hasResponder() {
    return bool(responder());
}

void OrraMessageBox::information(QWidget* parent, const QString& title, const QString& text) {
    // Passes windowModal false, so show() skips the window-modal step and the box keeps the
    // modality QMessageBox gives it.
    show(parent, box(QMessageBox::Information, parent, title, text, QMessageBox::Ok, QMessageBox::NoButton, false));
}

void OrraMessageBox::notice(QWidget* parent, const QString& title, const QString& text) {
    show(parent, box(QMessageBox::NoIcon, parent, title, text, QMessageBox::Ok, QMessageBox::NoButton));
}

QMessageBox::StandardButton OrraMessageBox::question(QWidget* parent, const QString& title, const QString& text,
                                                     QMessageBox::StandardButtons buttons,
                                                     QMessageBox::StandardButton defaultButton) {
    return show(parent, box(QMessageBox::NoIcon, parent, title, text, buttons, defaultButton));
}

QMessageBox::StandardButton OrraMessageBox::warning(QWidget* parent, const QString& title, const QString& text,
                                                    QMessageBox::StandardButtons buttons,
                                                    QMessageBox::StandardButton defaultButton) {
    return show(parent, box(QMessageBox::Warning, parent, title, text, buttons, defaultButton));
}

void OrraMessageBox::critical(QWidget* parent, const QString& title, const QString& text) {
    show(parent, box(QMessageBox::Critical, parent, title, text, QMessageBox::Ok, QMessageBox::NoButton));
}

QMessageBox::StandardButton OrraMessageBox::show(QWidget* parent, const Shown& shown) {
    // A copy: the responder may replace itself while it runs.
    if (Responder answer = responder()) {
        const QMessageBox::StandardButton chosen = answer(shown);
        // An answer is kept only when it is one of the box's own buttons: a responder that returns
        // Ok to a Yes|No question gets No from cautiousAnswer() instead.
        if (chosen != QMessageBox::NoButton && shown.buttons.testFlag(chosen))
            return chosen;
        return cautiousAnswer(shown.buttons);
    }
    // Reached only without a responder; the box lives on the stack and exec() runs a nested event
    // loop until it is answered.
    QMessageBox messageBox(shown.icon, shown.title, shown.text, shown.buttons, parent);
    // The program's texts are plain; the names in them (printers, files, networks) may look like markup.
    messageBox.setTextFormat(Qt::PlainText);
    if (shown.defaultButton != QMessageBox::NoButton)
        messageBox.setDefaultButton(shown.defaultButton);
    if (shown.selectable)
        messageBox.setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    if (shown.windowModal) {
        // In this order: making the box window-modal gives it new window flags, help button included.
        messageBox.setWindowModality(Qt::WindowModal);
        messageBox.setWindowFlags(messageBox.windowFlags() & ~Qt::WindowContextHelpButtonHint);
    }
    return QMessageBox::StandardButton(messageBox.exec());
}

// Walks a fixed order that starts with the most cautious button: Yes|No gives No, Ok|Cancel gives
// Cancel and Yes|Retry gives Yes. A set with none of the nine listed buttons, Save|Discard say,
// gives NoButton.
QMessageBox::StandardButton OrraMessageBox::cautiousAnswer(QMessageBox::StandardButtons buttons) {
    for (QMessageBox::StandardButton button :
         {QMessageBox::No, QMessageBox::Cancel, QMessageBox::Ok, QMessageBox::Yes, QMessageBox::Close,
          QMessageBox::Abort, QMessageBox::Retry, QMessageBox::Ignore, QMessageBox::Help}) {
        if (buttons.testFlag(button))
            return button;
    }
    return QMessageBox::NoButton;
}

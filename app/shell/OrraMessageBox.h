// The program's own message boxes, which an automated run can answer without a person at the screen.
#pragma once

#include <QMessageBox>
#include <QString>

class QWidget;

// Scripted runs: when the environment variable VANTIX_TEST_MESSAGEBOX_ANSWERS is set (also when it is
// empty), no box is shown. Each box takes the next answer of that comma-separated list ("yes", "no",
// "ok", "cancel", any letter case) and logs the box and the answer. An exhausted list, or an answer
// that is not one of the box's buttons, gives the box's cautious answer (No for a question, OK for
// information), so an unexpected box can never leave a scripted run waiting for a click.
// Meant for tests of whole processes; without the variable every box is a real, modal window.
class OrraMessageBox {
public:
    // Application-modal box with the information icon and a single OK button.
    static void information(QWidget* parent, const QString& title, const QString& text);

    // Question without an icon, modal to the parent's window and without a context-help button, so
    // the rest of the program stays usable on other windows while it waits.
    static QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons = QMessageBox::Yes |
                                                                                       QMessageBox::No);

private:
    // True, with the answer, when the run is scripted.
    static bool scriptedAnswer(const QString& title, const QString& text, QMessageBox::StandardButtons buttons,
                               QMessageBox::StandardButton cautious, QMessageBox::StandardButton* answer);
};

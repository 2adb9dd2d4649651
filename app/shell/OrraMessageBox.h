// The program's own message boxes, which an automated run can answer without a person at the screen.
#pragma once

#include <QMessageBox>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>

// Every box of the program goes through here. Unless said otherwise a box is modal to its parent's
// window and has no context-help button, so the rest of the program stays usable on other windows.
//
// Boxes are answered without a person only through the in-process seam, which a test program sets (the
// end-to-end agent, loaded into the real program, clicks the real windows instead). setResponder()
// installs a function that receives what the box would show and returns the button "clicked". No window
// is made and no event loop runs; the call returns the responder's answer at once. An answer that is not
// one of the box's buttons is replaced by the box's cautious answer.
//     OrraMessageBox::setResponder([&](const OrraMessageBox::Shown& box) {
//         shown.append(box);                 // title, text, buttons, icon, default button
//         return QMessageBox::Yes;
//     });
//     ...
//     OrraMessageBox::setResponder(nullptr); // real windows again
// The responder runs on the GUI thread, where boxes are raised; it may open another box itself. Nothing
// outside the process (no variable, no file) answers a box: a box that deletes crash dumps or starts a
// firmware update must be seen by the owner.
class OrraMessageBox {
public:
    // What a box shows: everything a test needs to tell one box from another.
    struct Shown {
        QMessageBox::Icon icon = QMessageBox::NoIcon;
        QString title;
        QString text;
        QMessageBox::StandardButtons buttons;
        QMessageBox::StandardButton defaultButton = QMessageBox::NoButton;
        // Modal to the parent's window (true) or to the whole application (false).
        bool windowModal = true;
        // The text can be selected and copied (an address the program could not open, say).
        bool selectable = false;
        QPointer<QWidget> parent;
    };
    using Responder = std::function<QMessageBox::StandardButton(const Shown& box)>;

    // Replaces the responder; an empty function brings back real windows.
    static void setResponder(Responder responder);
    static bool hasResponder();

    // Application-modal box with the information icon and a single OK button.
    static void information(QWidget* parent, const QString& title, const QString& text);

    // Window-modal box without an icon and with a single OK button: a plain notice.
    static void notice(QWidget* parent, const QString& title, const QString& text);

    // Window-modal question without an icon.
    static QMessageBox::StandardButton question(QWidget* parent, const QString& title, const QString& text,
                                                QMessageBox::StandardButtons buttons = QMessageBox::Yes |
                                                                                       QMessageBox::No,
                                                QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

    // Window-modal box with the warning icon; OK alone unless other buttons are given (Yes, No and
    // Help, say, with Help answered like any other button).
    static QMessageBox::StandardButton warning(QWidget* parent, const QString& title, const QString& text,
                                               QMessageBox::StandardButtons buttons = QMessageBox::Ok,
                                               QMessageBox::StandardButton defaultButton = QMessageBox::NoButton);

    // Window-modal box with the critical icon and a single OK button.
    static void critical(QWidget* parent, const QString& title, const QString& text);

    // The general form the others use.
    static QMessageBox::StandardButton show(QWidget* parent, const Shown& box);

    // What an unattended box answers: No for a question, else Cancel, else OK, else its first button;
    // so an unexpected box never leaves an automated run waiting for a click.
    static QMessageBox::StandardButton cautiousAnswer(QMessageBox::StandardButtons buttons);
};

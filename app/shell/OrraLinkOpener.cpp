// Opening pages, with the address shown when no browser takes them.
#include "shell/OrraLinkOpener.h"

#include "shell/OrraMessageBox.h"

#include <QCoreApplication>
#include <QDebug>
#include <QDesktopServices>
#include <QWidget>

// When the desktop refuses the URL, this logs it and shows a warning box with the address as
// selectable text and a single OK button. The box takes its title from parent's window, or has
// none when parent is null.
bool OrraLinkOpener::open(QWidget* parent, const QUrl& url) {
    if (QDesktopServices::openUrl(url))
        return true;
    qWarning() << "Cannot open" << url.toString();
    OrraMessageBox::Shown box;
    box.icon = QMessageBox::Warning;
    box.parent = parent;
    box.title = parent ? parent->window()->windowTitle() : QString();
    box.text =
        QCoreApplication::translate("MainWindow", "The page could not be opened in a web browser. Its address is:\n%1")
            .arg(url.toString());
    box.buttons = QMessageBox::Ok;
    box.selectable = true;
    OrraMessageBox::show(parent, box);
    return false;
}

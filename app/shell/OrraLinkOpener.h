// Opens a web page in the desktop's browser, and when there is none says so and shows the address.
#pragma once

#include <QUrl>

class QWidget;

class OrraLinkOpener {
public:
    // Hands url to the desktop. When it cannot be opened (no browser, or none the desktop knows of), a
    // warning box over parent's window gives the address as selectable text so that the owner can take
    // it elsewhere. Returns whether the desktop took the page.
    static bool open(QWidget* parent, const QUrl& url);
};

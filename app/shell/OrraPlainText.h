// Texts that come from a printer or the store, made safe for the places Qt would read as markup.
#pragma once

#include <QString>

// A printer may call itself "<b>x</b>", and a file or a network may be named so: Qt shows a tool tip (and a
// label left in AutoText) as rich text as soon as it looks like markup. Labels that show such names are
// set to Qt::PlainText; tool tips, which have no such setting, go through here.
class OrraPlainText {
public:
    // The text as a tool tip that reads exactly as given.
    static QString toolTip(const QString& text);
};

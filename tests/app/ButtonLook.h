// Whether a button that is off looks off under the program's style sheets, measured on its picture.
#pragma once

#include <QAbstractButton>
#include <QImage>
#include <QString>

#include <algorithm>

// How far apart the lightest and the darkest pixel inside the frame are: the text against the face.
inline int lightnessSpan(const QImage& image) {
    int darkest = 255;
    int lightest = 0;
    const QRect inside = image.rect().adjusted(3, 3, -3, -3);
    for (int y = inside.top(); y <= inside.bottom(); ++y) {
        for (int x = inside.left(); x <= inside.right(); ++x) {
            const int gray = qGray(image.pixel(x, y));
            darkest = std::min(darkest, gray);
            lightest = std::max(lightest, gray);
        }
    }
    return lightest - darkest;
}

// Empty when the button, disabled, shows its caption at no more than half the contrast it has when it
// works (a pressed look or a slightly darker face is not enough); else what was measured.
inline QString disabledLookProblem(QAbstractButton* button) {
    const bool wasEnabled = button->isEnabled();
    button->setEnabled(true);
    const int working = lightnessSpan(button->grab().toImage());
    button->setEnabled(false);
    const int off = lightnessSpan(button->grab().toImage());
    button->setEnabled(wasEnabled);
    if (off * 2 <= working)
        return QString();
    return QStringLiteral("%1: caption against face spans %2 grey levels when off, %3 when working")
        .arg(button->objectName())
        .arg(off)
        .arg(working);
}

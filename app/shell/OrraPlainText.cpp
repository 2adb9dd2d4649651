// Plain texts for places that guess at rich text.
#include "shell/OrraPlainText.h"

#include <QTextDocument>

QString OrraPlainText::toolTip(const QString& text) {
    // Left as it is when Qt would show it as it is anyway, so ordinary tips keep their form.
    if (!Qt::mightBeRichText(text))
        return text;
    return Qt::convertFromPlainText(text, Qt::WhiteSpacePre);
}

// The one rule for what counts as an e-mail address, shared by the support report and the account forms.
#pragma once

#include <QRegularExpression>
#include <QString>

class OrraEmailAddress {
public:
    // Local part of letters, digits and ._%+-, an "@", a domain of letters, digits, dots and hyphens, and a
    // top-level domain of 2 to 63 letters; letter case does not matter. The whole text must match: no
    // blanks around it, no line break at its end.
    static bool isValid(const QString& address);
    // The compiled pattern, for forms that want a validator on their input field.
    static const QRegularExpression& pattern();
};

// E-mail address check used wherever the program asks the user for an address.
#include "cloud/OrraEmailAddress.h"

const QRegularExpression& OrraEmailAddress::pattern() {
    // \A and \z rather than ^ and $: "$" also matches before a final line break, which would let a
    // pasted "name@example.org\n" through. Top-level domains run up to 63 letters (.museum, .agency).
    static const QRegularExpression expression(QStringLiteral("\\A[A-Z0-9._%+-]+@[A-Z0-9.-]+\\.[A-Z]{2,63}\\z"),
                                               QRegularExpression::CaseInsensitiveOption);
    return expression;
}

bool OrraEmailAddress::isValid(const QString& address) {
    return pattern().match(address).hasMatch();
}

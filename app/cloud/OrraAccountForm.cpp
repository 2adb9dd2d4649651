// Account-form checks; a field of blanks counts as filled, since the store decides what a valid name is.
#include "cloud/OrraAccountForm.h"

#include "cloud/OrraEmailAddress.h"

#include <QCoreApplication>

QString OrraAccountForm::signInError(const QString& eMail, const QString& password) {
    // isEmpty() is true only for zero length, so a field of blanks passes, and sign-in makes no
    // other check.
    if (eMail.isEmpty() || password.isEmpty())
        return QCoreApplication::translate("QObject", "Please enter e-mail and password");
    return QString();
}

QString OrraAccountForm::registrationError(const QString& name, const QString& eMail, const QString& password,
                                           const QString& confirmation) {
    // Emptiness is checked for every field before the address, so an empty form shows only this
    // text and never an address error.
    if (name.isEmpty() || eMail.isEmpty() || password.isEmpty() || confirmation.isEmpty())
        return QCoreApplication::translate("QObject", "Please fill all the fields");
    if (!OrraEmailAddress::isValid(eMail))
        return QCoreApplication::translate("QObject", "Please enter a valid e-mail address");
    // This is an exact, case-sensitive comparison, and it is reached only once the address has
    // been accepted.
    if (password != confirmation)
        return QCoreApplication::translate("QObject", "The password does not match the confirmation");
    return QString();
}

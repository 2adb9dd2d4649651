// Checks of the store account forms (sign-in and registration), shared by the main window and the setup wizard.
#pragma once

#include <QString>

// Each check returns the error text to show under the form, or an empty text when the form may be sent.
// The texts are looked up under "QObject": no window owns them.
class OrraAccountForm {
public:
    static QString signInError(const QString& eMail, const QString& password);
    // In this order: a missing field, then the address, then the confirmation.
    static QString registrationError(const QString& name, const QString& eMail, const QString& password,
                                     const QString& confirmation);
};

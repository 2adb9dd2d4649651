// Asks the store to send a password-reset link to an address the owner types.
#pragma once

#include "cloud/OrraWebError.h"

#include <QDialog>
#include <QPointer>

class OrraWebClient;
class Spinner;

namespace Ui {
class ForgotPasswordDialog;
}

class ForgotPasswordDialog : public QDialog {
    Q_OBJECT
public:
    ForgotPasswordDialog(OrraWebClient* webClient, QWidget* parent = nullptr);
    ~ForgotPasswordDialog() override;

public slots:
    // Sends the request; the dialog closes once the store has taken it.
    void accept() override;

private:
    void passwordResetAsked(OrraWebError error);
    void setBusy(bool busy);

    Ui::ForgotPasswordDialog* ui;
    OrraWebClient* m_webClient;
    // Covers the form while the store answers; also tells that the answer is ours.
    QPointer<Spinner> m_busy;
};

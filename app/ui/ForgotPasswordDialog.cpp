// Password-reset dialog on the store's web client.
#include "ui/ForgotPasswordDialog.h"

#include "ui_ForgotPasswordDialog.h"

#include "cloud/OrraEmailAddress.h"
#include "cloud/OrraWebClient.h"
#include "shell/OrraMessageBox.h"
#include "ui/Spinner.h"

// Typed into the field, then asked of the store. The answer comes back through the
// passwordResetAsked signal, which every reset request shares.
ForgotPasswordDialog::ForgotPasswordDialog(OrraWebClient* webClient, QWidget* parent)
    : QDialog(parent), ui(new Ui::ForgotPasswordDialog), m_webClient(webClient) {
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    setWindowModality(Qt::WindowModal);
    // One signal carries the answer to every reset request sent through this client, so the slot
    // has to tell its own answer apart; it does so by m_busy.
    connect(m_webClient, &OrraWebClient::passwordResetAsked, this, &ForgotPasswordDialog::passwordResetAsked);
}

ForgotPasswordDialog::~ForgotPasswordDialog() {
    delete ui;
}

void ForgotPasswordDialog::accept() {
    // While an answer is awaited, a second press would send a second request and cover the form
    // with a second overlay.
    if (m_busy)
        return;
    ui->errorLabel->clear();
    const QString address = ui->mailEdit->text();
    if (!OrraEmailAddress::isValid(address)) {
        ui->errorLabel->setText(tr("Please enter a valid e-mail address."));
        return;
    }
    // The overlay is raised before the request goes out, so an answer that arrives at once still
    // finds m_busy set and is taken as ours.
    setBusy(true);
    m_webClient->askPasswordReset(address);
}

void ForgotPasswordDialog::passwordResetAsked(OrraWebError error) {
    // Another window may have asked the same store for a reset; only our own request ends here.
    if (!m_busy)
        return;
    setBusy(false);
    if (error != OrraWebNoError) {
        ui->errorLabel->setText(tr("Something went wrong. Please try again or ask for assistance"));
        return;
    }
    OrraMessageBox::notice(this, windowTitle(),
                           tr("You'll receive an e-mail which will guide you through resetting your password."));
    QDialog::accept();
}

void ForgotPasswordDialog::setBusy(bool busy) {
    if (!busy) {
        // m_busy is a QPointer, so after the delete it reads null, which is what
        // passwordResetAsked checks; with no overlay up, the delete does nothing.
        delete m_busy;
        return;
    }
    m_busy = Spinner::createOverlay(this);
}

// Support-report dialog on the support-desk sender.
#include "ui/BugReportDialog.h"

#include "ui_BugReportDialog.h"

#include "cloud/OrraBugReporter.h"
#include "cloud/OrraEmailAddress.h"
#include "shell/OrraCrashHandler.h"
#include "shell/OrraLinkOpener.h"
#include "shell/OrraMessageBox.h"
#include "shell/OrraSettings.h"

#include <QDebug>
#include <QFutureWatcher>

BugReportDialog::BugReportDialog(OrraBugReporter* reporter, const OrraDeployment& deployment, QWidget* parent)
    : QDialog(parent), ui(new Ui::BugReportDialog), m_reporter(reporter), m_deployment(deployment) {
    ui->setupUi(this);
    setWindowFlags(windowFlags() & ~Qt::WindowContextHelpButtonHint);
    ui->mailEdit->setText(OrraSettings().webUser());
    if (!OrraCrashHandler::writeDumpNow())
        qWarning() << "Cannot write a dump for the support report";
}

BugReportDialog::~BugReportDialog() {
    delete ui;
}

void BugReportDialog::accept() {
    // Whatever the log file still holds in its buffer reaches the disk before the file is attached.
    qWarning() << "Logging a warning to flush log file";
    ui->errorLabel->clear();
    if (m_sending)
        return;
    const QString mail = ui->mailEdit->text();
    if (!OrraEmailAddress::isValid(mail)) {
        ui->errorLabel->setText(tr("Please enter a valid e-mail address."));
        return;
    }
    // A description of blanks still tells something; only an empty one is refused.
    const QString description = ui->descriptionEdit->toPlainText();
    if (description.isEmpty()) {
        ui->errorLabel->setText(tr("Please enter a description of your issue."));
        return;
    }
    const QStringList files = ui->attachCheckbox->isChecked() ? OrraBugReporter::attachmentFiles() : QStringList();

    // The watcher is the dialog's child: a report that ends after the dialog is gone reaches nobody.
    auto* watcher = new QFutureWatcher<bool>(this);
    m_sending = watcher;
    // One report at a time: a second press while the first is under way would open a second case.
    ui->sendReportButton->setEnabled(false);
    connect(watcher, &QFutureWatcher<bool>::finished, this, [this, watcher] {
        watcher->deleteLater();
        m_sending.clear();
        ui->sendReportButton->setEnabled(true);
        sent(watcher->result());
    });
    watcher->setFuture(m_reporter->send(mail, OrraBugReporter::reportText(description), files));
}

void BugReportDialog::done(int result) {
    OrraBugReporter::removeDumps();
    QDialog::done(result);
}

void BugReportDialog::sent(bool accepted) {
    if (!accepted) {
        ui->errorLabel->setText(tr("There was a problem submitting your report. Please try again."));
        return;
    }
    OrraMessageBox::notice(this, windowTitle(),
                           tr("Our tech support has received your message, we'll get in touch with you to assist "
                              "you with your issues.\nThank you for your collaboration."));
    QDialog::accept();
}

void BugReportDialog::on_label_linkActivated(const QString& link) {
    if (link == QLatin1String("#guide"))
        OrraLinkOpener::open(this, m_deployment.page(OrraDeployment::UserGuidePage));
    else if (link == QLatin1String("#support"))
        OrraLinkOpener::open(this, m_deployment.page(OrraDeployment::SupportPage));
}

void BugReportDialog::on_moreInfoLabel_linkActivated(const QString&) {
    OrraLinkOpener::open(this, m_deployment.page(OrraDeployment::PrivacyPage));
}

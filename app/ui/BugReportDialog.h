// Collects a support report from the owner and sends it, with logs and crash dumps if allowed.
#pragma once

#include "cloud/OrraDeployment.h"

#include <QDialog>
#include <QPointer>

class OrraBugReporter;
template <typename T> class QFutureWatcher;

namespace Ui {
class BugReportDialog;
}

// Opening the dialog writes a dump of the running program, so the report shows its state at that
// moment; closing it, sent or not, empties the dumps directory.
class BugReportDialog : public QDialog {
    Q_OBJECT
public:
    // The deployment gives the user guide, support and privacy pages the dialog links to.
    BugReportDialog(OrraBugReporter* reporter, const OrraDeployment& deployment, QWidget* parent = nullptr);
    ~BugReportDialog() override;

public slots:
    // Sends the report; the dialog closes once the support desk has taken it.
    void accept() override;
    void done(int result) override;

private slots:
    void on_label_linkActivated(const QString& link);
    void on_moreInfoLabel_linkActivated(const QString& link);

private:
    void sent(bool accepted);

    Ui::BugReportDialog* ui;
    OrraBugReporter* m_reporter;
    const OrraDeployment m_deployment;
    QPointer<QFutureWatcher<bool>> m_sending;
};

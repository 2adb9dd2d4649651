// The support-report dialog as a real window against the stand-in support desk: the dump written when it
// opens, the checks before sending, a failed and a successful report, and the dumps emptied on closing.
#include "DialogTestSupport.h"
#include "StoreStandIn.h"

#include "cloud/OrraBugReporter.h"
#include "cloud/OrraDeployment.h"
#include "shell/OrraCrashHandler.h"
#include "shell/OrraResources.h"
#include "shell/OrraSettings.h"
#include "ui/BugReportDialog.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTranslator>
#include <QtTest>

#include <memory>

using dialogtest::child;
using dialogtest::saveScreenshot;

namespace {
// The address init stores as the web user. opensWithUserAndDump expects the dialog to prefill it,
// and sentReport looks for it in the report body. Its top-level domain has six letters, which the
// send path accepts here, while the "no domain" row shows an address without a dot after "@" is
// refused.
const QString kMail = QStringLiteral("ann@example.museum");
} // namespace

class tst_BugReportDialog : public QObject {
    Q_OBJECT

private slots:
    // Runs once for the whole run. m_catalogue keeps the installed translator alive for every
    // test, and a desk that fails to start stops the run with its own error text.
    void initTestCase();
    void init();
    void cleanup();

    void opensWithUserAndDump();
    void cancelEmptiesDumps();
    void checksBeforeSending_data();
    void checksBeforeSending();
    void failedSendOffersRetry();
    void sentReport();

private:
    QStringList dumps() const;
    void fill(BugReportDialog& dialog, const QString& mail, const QString& description);
    // Clicks the button as the owner would. The field checks run on this click, since
    // checksBeforeSending reads the error label right after it without waiting.
    void send(BugReportDialog& dialog) {
        QTest::mouseClick(child<QPushButton>(&dialog, "sendReportButton"), Qt::LeftButton);
    }

    StoreStandIn m_store;
    // Made anew in each init and dropped in cleanup, so every test function gets its own empty
    // home directory.
    std::unique_ptr<QTemporaryDir> m_home;
    // Rebuilt in each init so it points at the desk's URL with the development deployment's
    // support account. cleanup destroys it before the home directory goes.
    std::unique_ptr<OrraBugReporter> m_reporter;
    std::unique_ptr<QTranslator> m_catalogue;
};

void tst_BugReportDialog::initTestCase() {
    m_catalogue = OrraResources::install();
    QCoreApplication::setApplicationVersion(QStringLiteral("9.8.7"));
    QVERIFY2(m_store.start(), qPrintable(m_store.errorText()));
    m_store.trustInThisProcess();
}

void tst_BugReportDialog::init() {
    // Resets the desk so requests and cases from one test do not count in the next.
    m_store.reset();
    m_home = std::make_unique<QTemporaryDir>();
    QVERIFY(m_home->isValid());
    // The XDG variables point data and config into the fresh temporary directory before
    // dumpDirectory() and OrraSettings are used. The dump counts below rely on each test starting
    // with an empty dump directory.
    qputenv("XDG_DATA_HOME", QFile::encodeName(m_home->filePath(QStringLiteral("data"))));
    qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_home->filePath(QStringLiteral("config"))));
    QVERIFY(QDir().mkpath(OrraBugReporter::dumpDirectory()));
    // The directory must exist before the crash handler is installed into it. Opening the dialog
    // later writes its "nocrash_" dump there.
    QVERIFY(OrraCrashHandler::install(OrraBugReporter::dumpDirectory()));
    OrraSettings().setWebUser(kMail);
    const OrraDeployment development(OrraDeployment::Development);
    m_reporter = std::make_unique<OrraBugReporter>(m_store.supportUrl(), development.supportUser(),
                                                   development.supportPassword(), development.supportMailbox());
}

void tst_BugReportDialog::cleanup() {
    m_reporter.reset();
    // Deleting the temporary directory also removes any dumps and settings the test left behind.
    m_home.reset();
}

QStringList tst_BugReportDialog::dumps() const {
    // Lists only files, so the count ignores subdirectories.
    return QDir(OrraBugReporter::dumpDirectory()).entryList(QDir::Files);
}

void tst_BugReportDialog::fill(BugReportDialog& dialog, const QString& mail, const QString& description) {
    child<QLineEdit>(&dialog, "mailEdit")->setText(mail);
    child<QPlainTextEdit>(&dialog, "descriptionEdit")->setPlainText(description);
}

void tst_BugReportDialog::opensWithUserAndDump() {
    BugReportDialog dialog(m_reporter.get(), OrraDeployment(OrraDeployment::Development));
    dialog.show();
    QCOMPARE(child<QLineEdit>(&dialog, "mailEdit")->text(), kMail);
    QVERIFY(child<QCheckBox>(&dialog, "attachCheckbox")->isChecked());
    // Showing the dialog writes exactly one dump, which is the one later attached to a report.
    QCOMPARE(dumps().size(), 1);
    QVERIFY(dumps().first().startsWith("nocrash_"));
    QVERIFY(saveScreenshot(&dialog, "BugReportDialog"));
}

void tst_BugReportDialog::cancelEmptiesDumps() {
    // A dump of an earlier crash is in the directory too.
    QFile crash(QDir(OrraBugReporter::dumpDirectory()).filePath("earlier.dmp"));
    QVERIFY(crash.open(QIODevice::WriteOnly));
    crash.close();
    BugReportDialog dialog(m_reporter.get(), OrraDeployment(OrraDeployment::Development));
    QSignalSpy rejected(&dialog, &QDialog::rejected);
    dialog.show();
    // Two dumps: the earlier crash's file plus the one written when the dialog opened.
    QCOMPARE(dumps().size(), 2);
    QTest::mouseClick(child<QPushButton>(&dialog, "cancelButton"), Qt::LeftButton);
    QCOMPARE(rejected.size(), 1);
    // Cancelling removes every dump in the directory, including the one the dialog did not write.
    QVERIFY(dumps().isEmpty());
    // The desk's list of received cases stays empty, so cancelling sent nothing.
    QVERIFY(m_store.get(QStringLiteral("/control/cases")).toArray().isEmpty());
}

void tst_BugReportDialog::checksBeforeSending_data() {
    QTest::addColumn<QString>("mail");
    QTest::addColumn<QString>("description");
    QTest::addColumn<QString>("error");
    // Each row fails exactly one check while the other field is valid, so the label shows that
    // check's message alone.
    QTest::newRow("no address") << ""
                                << "It jams."
                                << "Please enter a valid e-mail address.";
    QTest::newRow("no domain") << "ann@example"
                               << "It jams."
                               << "Please enter a valid e-mail address.";
    QTest::newRow("no description") << kMail << ""
                                    << "Please enter a description of your issue.";
}

void tst_BugReportDialog::checksBeforeSending() {
    QFETCH(QString, mail);
    QFETCH(QString, description);
    QFETCH(QString, error);
    BugReportDialog dialog(m_reporter.get(), OrraDeployment(OrraDeployment::Development));
    dialog.show();
    fill(dialog, mail, description);
    send(dialog);
    QCOMPARE(child<QLabel>(&dialog, "errorLabel")->text(), error);
    QVERIFY(dialog.isVisible());
    // Gives a request sent despite the error time to reach the desk before the check below looks
    // for it.
    QTest::qWait(200);
    QVERIFY(m_store.requests(QStringLiteral("/api/v2/cases")).isEmpty());
    if (description.isEmpty())
        QVERIFY(saveScreenshot(&dialog, "BugReportDialog-noDescription"));
}

void tst_BugReportDialog::failedSendOffersRetry() {
    // Only the next case request gets a 500 answer; the retry below is accepted normally.
    m_store.scriptNext(QStringLiteral("/api/v2/cases"), {{"action", "respond"}, {"status", 500}});
    dialogtest::MessageBoxes boxes;
    BugReportDialog dialog(m_reporter.get(), OrraDeployment(OrraDeployment::Development));
    dialog.show();
    fill(dialog, kMail, QStringLiteral("It jams."));
    send(dialog);
    auto* error = child<QLabel>(&dialog, "errorLabel");
    // The send runs asynchronously over the network, so the label is polled for up to 30 seconds.
    QTRY_COMPARE_WITH_TIMEOUT(error->text(),
                              QStringLiteral("There was a problem submitting your report. Please try again."), 30000);
    QVERIFY(dialog.isVisible());
    QVERIFY(child<QPushButton>(&dialog, "sendReportButton")->isEnabled());
    // A failed send is reported in the error label only, never in a message box.
    QVERIFY(boxes.shown().isEmpty());
    // The dump stays after a failure so the retry can still attach it.
    QCOMPARE(dumps().size(), 1);
    QVERIFY(saveScreenshot(&dialog, "BugReportDialog-sendFailed"));

    // Again, and the desk takes it.
    send(dialog);
    QTRY_VERIFY_WITH_TIMEOUT(!dialog.isVisible(), 30000);
    QCOMPARE(m_store.get(QStringLiteral("/control/cases")).toArray().size(), 1);
}

void tst_BugReportDialog::sentReport() {
    dialogtest::MessageBoxes boxes;
    BugReportDialog dialog(m_reporter.get(), OrraDeployment(OrraDeployment::Development));
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    dialog.show();
    // The name is read now because a successful send removes the dump.
    const QString dump = dumps().value(0);
    // Blanks are a description too.
    fill(dialog, kMail, QStringLiteral("   "));
    send(dialog);
    // The send button stays disabled while the report is under way.
    QVERIFY(!child<QPushButton>(&dialog, "sendReportButton")->isEnabled());
    QTRY_COMPARE_WITH_TIMEOUT(accepted.size(), 1, 30000);

    QCOMPARE(boxes.texts(),
             QStringList{"Our customer support has received your message, we'll get in touch with you to "
                         "assist you with your issues.\nThank you for your collaboration."});
    QCOMPARE(boxes.shown().first().icon, QMessageBox::NoIcon);
    QCOMPARE(boxes.shown().first().title, dialog.windowTitle());
    QVERIFY(boxes.shown().first().windowModal);

    const QJsonArray cases = m_store.get(QStringLiteral("/control/cases")).toArray();
    QCOMPARE(cases.size(), 1);
    const QJsonObject report = cases.first().toObject();
    const QString body = QJsonDocument(report).toJson();
    QVERIFY2(body.contains(kMail), qPrintable(body));
    const QJsonArray attachments = report.value("attachments").toArray();
    QCOMPARE(attachments.size(), 1);
    // The attachment's name starts with the dump's name before its first dot, followed by "_". For
    // example, "nocrash_1.dmp" gives the prefix "nocrash_1_".
    QVERIFY(attachments.first().toObject().value("file_name").toString().startsWith(dump.section('.', 0, 0) + "_"));
    QVERIFY(dumps().isEmpty());
}

QTEST_MAIN(tst_BugReportDialog)
#include "tst_BugReportDialog.moc"

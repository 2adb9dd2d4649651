// The credentials and naming dialogs as real windows: their properties, their checks, and the password
// reset against the stand-in store; and the deployment's web pages behind the dialogs' links.
#include "DialogTestSupport.h"
#include "StoreStandIn.h"

#include "cloud/OrraBugReporter.h"
#include "cloud/OrraDeployment.h"
#include "cloud/OrraWebClient.h"
#include "shell/OrraResources.h"
#include "ui/BugReportDialog.h"
#include "ui/FilamentLoadDialog.h"
#include "ui/ForgotPasswordDialog.h"
#include "ui/OutOfFilamentDialog.h"
#include "ui/ProxyDialog.h"
#include "ui/RegisterPrinterDialog.h"
#include "ui/Spinner.h"
#include "ui/UACPromptDialog.h"
#include "ui/WiFiDialog.h"

#include <QCheckBox>
#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QPushButton>
#include <QSet>
#include <QSignalSpy>
#include <QTranslator>
#include <QtTest>

#include <memory>

using dialogtest::child;
using dialogtest::saveScreenshot;

namespace {

// Clicks the button box's Ok button instead of calling accept(), so the dialog's own checks run
// exactly as they would for a user's click.
void clickOk(QWidget* dialog) {
    child<QDialogButtonBox>(dialog, "buttonBox")->button(QDialogButtonBox::Ok)->click();
}

// Stands in for the desktop's browser.
class OpenedUrls : public QObject {
    Q_OBJECT
public:
    // QDesktopServices::openUrl hands every https URL to this object's open() slot instead of the
    // platform, for as long as the object lives.
    OpenedUrls() { QDesktopServices::setUrlHandler(QStringLiteral("https"), this, "open"); }
    // Once the handler is removed, links fall back to the platform; linksOpenDeploymentPages
    // relies on this by destroying the object midway.
    ~OpenedUrls() override { QDesktopServices::unsetUrlHandler(QStringLiteral("https")); }
    // Every URL passed to openUrl while the handler was installed, in the order opened.
    QList<QUrl> urls;
public slots:
    // The slot is found by the name given to setUrlHandler, so renaming it would silently stop the
    // recording.
    void open(const QUrl& url) { urls.append(url); }
};

} // namespace

// The store server is started once for the whole run; the web client is rebuilt before every test
// row.
class tst_SmallDialogs : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();

    void credentialProperties_data();
    void credentialProperties();
    void wifiDialog();
    void registerPrinterNeedsName();
    void uacPrompt();
    void forgotPassword_data();
    void forgotPassword();
    void linksOpenDeploymentPages_data();
    void linksOpenDeploymentPages();

private:
    // Reset before each row, so accounts and recorded requests never carry over from one row to
    // the next.
    StoreStandIn m_store;
    // Parented to the test object, so it lives for the whole run and is shared by each per-row
    // client.
    QNetworkAccessManager* m_manager = nullptr;
    // Replaced in init, so no client state survives from one row to the next.
    std::unique_ptr<OrraWebClient> m_client;
    // Holds the translator returned by install for the whole run, so it outlives every dialog
    // built here.
    std::unique_ptr<QTranslator> m_catalogue;
};

void tst_SmallDialogs::initTestCase() {
    m_catalogue = OrraResources::install();
    // If the server fails to start, the whole test case stops with the store's own error text.
    QVERIFY2(m_store.start(), qPrintable(m_store.errorText()));
    m_store.trustInThisProcess();
    // Created only after the store is up; init needs it for every client.
    m_manager = new QNetworkAccessManager(this);
}

void tst_SmallDialogs::init() {
    // Clears what the previous row left behind, such as the account that forgotPassword registers,
    // before the client is built.
    m_store.reset();
    const OrraDeployment development(OrraDeployment::Development);
    // Uses the development deployment's id, secret and identifier key, but sends the requests to
    // the local store's web URL.
    m_client = std::make_unique<OrraWebClient>(m_store.webUrl(), development.clientId(), development.clientSecret(),
                                               development.identifierKey(), m_manager);
}

// The text properties of the proxy and Wi-Fi dialogs: a setter writes the field and signals only a change;
// typing signals too.
void tst_SmallDialogs::credentialProperties_data() {
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QByteArray>("property");
    QTest::addColumn<QString>("edit");
    // Each row names a dialog, one of its string properties, and the object name of the line edit
    // that the property mirrors.
    QTest::newRow("proxy user") << "proxy" << QByteArray("user") << "userEdit";
    QTest::newRow("proxy password") << "proxy" << QByteArray("password") << "passwordEdit";
    QTest::newRow("wifi ssid") << "wifi" << QByteArray("ssid") << "ssidEdit";
    QTest::newRow("wifi key") << "wifi" << QByteArray("key") << "keyEdit";
}

void tst_SmallDialogs::credentialProperties() {
    QFETCH(QString, dialog);
    QFETCH(QByteArray, property);
    QFETCH(QString, edit);
    // Held as a plain QDialog, so both dialog types are checked only through the meta-object and
    // the shared widget API.
    std::unique_ptr<QDialog> window;
    if (dialog == "proxy")
        window = std::make_unique<ProxyDialog>();
    else
        window = std::make_unique<WiFiDialog>();
    QCOMPARE(window->windowModality(), Qt::WindowModal);
    QVERIFY(!window->windowFlags().testFlag(Qt::WindowContextHelpButtonHint));

    // Looks the property up by name. A missing property gives index -1 and an invalid
    // QMetaProperty, so the hasNotifySignal check fails the row.
    const QMetaProperty meta = window->metaObject()->property(window->metaObject()->indexOfProperty(property));
    QVERIFY(meta.hasNotifySignal());
    // Spies on the notify signal that the property itself declares, so no signal name is
    // hard-coded.
    QSignalSpy changed(window.get(), meta.notifySignal());
    auto* field = window->findChild<QLineEdit*>(edit);
    QVERIFY(field);

    QVERIFY(window->setProperty(property, QStringLiteral("first")));
    QCOMPARE(field->text(), QStringLiteral("first"));
    // Setting the same value again must not emit. After first, first, second, the spy holds
    // exactly two emissions.
    QVERIFY(window->setProperty(property, QStringLiteral("first")));
    QVERIFY(window->setProperty(property, QStringLiteral("second")));
    QCOMPARE(changed.size(), 2);
    // The notify signal carries the new value as its first argument.
    QCOMPARE(changed.last().first().toString(), QStringLiteral("second"));

    // Shown so that focus and key events reach the field.
    window->show();
    field->setFocus();
    // Selecting everything makes the typing replace "second" instead of appending to it. The
    // property must then read back exactly "typed", which proves that edits flow back into the
    // property.
    field->selectAll();
    QTest::keyClicks(field, QStringLiteral("typed"));
    QCOMPARE(window->property(property).toString(), QStringLiteral("typed"));
    QCOMPARE(changed.last().first().toString(), QStringLiteral("typed"));
    // Only one row per dialog takes a screenshot, so each dialog is captured once.
    if (property == "user" || property == "ssid")
        QVERIFY(saveScreenshot(window.get(), dialog == "proxy" ? "ProxyDialog" : "WiFiDialog"));
}

void tst_SmallDialogs::wifiDialog() {
    WiFiDialog dialog;
    auto* key = child<QLineEdit>(&dialog, "keyEdit");
    auto* show = child<QCheckBox>(&dialog, "showPasswordCheck");
    // The key starts hidden, and each click on the checkbox toggles its echo mode.
    QCOMPARE(key->echoMode(), QLineEdit::Password);
    QTest::mouseClick(show, Qt::LeftButton);
    QCOMPARE(key->echoMode(), QLineEdit::Normal);
    QTest::mouseClick(show, Qt::LeftButton);
    QCOMPARE(key->echoMode(), QLineEdit::Password);

    QSignalSpy keyEnabled(&dialog, &WiFiDialog::keyEnabledChanged);
    dialog.setKeyEnabled(true);
    // Enabling a key that is already enabled emits nothing. Disabling it emits once and disables
    // the field.
    QVERIFY(keyEnabled.isEmpty());
    dialog.setKeyEnabled(false);
    QCOMPARE(keyEnabled.size(), 1);
    QVERIFY(!key->isEnabled());
    // Re-enabled because a disabled widget cannot take focus, and the focus check below expects
    // the key field.
    dialog.setKeyEnabled(true);

    // Picked from the list of networks: the owner types the key straight away.
    dialog.setSsid(QStringLiteral("Home"));
    dialog.show();
    // Focus only settles in an active window, so the test waits for activation first.
    QVERIFY(QTest::qWaitForWindowActive(&dialog));
    // Polled because focus may move after show. With an SSID already set, focus must end on the
    // key field.
    QTRY_COMPARE(QApplication::focusWidget(), key);
}

void tst_SmallDialogs::registerPrinterNeedsName() {
    RegisterPrinterDialog dialog;
    dialog.show();
    QSignalSpy accepted(&dialog, &QDialog::accepted);
    clickOk(&dialog);
    // With an empty name, Ok neither accepts nor closes the dialog. It only fills the error label.
    QVERIFY(accepted.isEmpty());
    QVERIFY(dialog.isVisible());
    QCOMPARE(child<QLabel>(&dialog, "errorLabel")->text(), QStringLiteral("Please enter a name."));
    QVERIFY(saveScreenshot(&dialog, "RegisterPrinterDialog-noName"));

    QTest::keyClicks(child<QLineEdit>(&dialog, "nameEdit"), QStringLiteral("Workshop"));
    clickOk(&dialog);
    // After typing, the same Ok accepts exactly once, and printerName returns the text typed.
    QCOMPARE(accepted.size(), 1);
    QCOMPARE(dialog.printerName(), QStringLiteral("Workshop"));
}

void tst_SmallDialogs::uacPrompt() {
    UACPromptDialog dialog;
    // Must block the whole application, unlike the window-modal credential dialogs.
    QCOMPARE(dialog.windowModality(), Qt::ApplicationModal);
    QVERIFY(child<QLabel>(&dialog, "textLabel")->text().startsWith("Please click on the shield icon"));
    dialog.show();
    QVERIFY(saveScreenshot(&dialog, "UACPromptDialog"));
}

// The address check, the store's answer, and what the owner sees for each.
void tst_SmallDialogs::forgotPassword_data() {
    QTest::addColumn<QString>("mail");
    QTest::addColumn<bool>("sent");
    QTest::addColumn<bool>("accepted");
    QTest::addColumn<QString>("error");
    // sent means the address passes the local check and a request reaches the store. accepted
    // means the dialog closes with success. The six-letter domain row checks that long top-level
    // domains pass.
    QTest::newRow("known account, six-letter domain") << "ann@example.museum" << true << true << QString();
    QTest::newRow("unknown account") << "bob@example.org" << true << false
                                     << "Something went wrong. Please try again or contact us for assistance.";
    // An address without a dot in its domain fails before any request, so the store sees nothing.
    QTest::newRow("not an address") << "ann@example" << false << false << "Please enter a valid e-mail address.";
}

void tst_SmallDialogs::forgotPassword() {
    QFETCH(QString, mail);
    QFETCH(bool, sent);
    QFETCH(bool, accepted);
    QFETCH(QString, error);
    int status = 0;
    // Registers Ann before every row, so only the first row's address matches an account. 201 is
    // HTTP Created, and init's reset removes the account again.
    m_store.post(QStringLiteral("/control/users"),
                 {{"display_name", "Ann"}, {"email", "ann@example.museum"}, {"password", "pw"}}, &status);
    QCOMPARE(status, 201);

    // Created before the dialog, so it records every message box the dialog raises, with its text,
    // title and icon.
    dialogtest::MessageBoxes boxes;
    ForgotPasswordDialog dialog(m_client.get());
    dialog.show();
    QSignalSpy acceptedSpy(&dialog, &QDialog::accepted);
    QTest::keyClicks(child<QLineEdit>(&dialog, "mailEdit"), mail);
    clickOk(&dialog);
    if (sent) {
        // The form is covered while the store answers.
        auto* spinner = dialog.findChild<Spinner*>();
        QVERIFY(spinner);
        // The spinner appears as soon as Ok is clicked and covers the whole form.
        QVERIFY(spinner->fillsParent());
        QVERIFY(saveScreenshot(&dialog, "ForgotPasswordDialog-waiting"));
        // The spinner goes away once the store answers, whether with success or an error, so the
        // outcome is checked only after it is gone.
        QTRY_VERIFY(!dialog.findChild<Spinner*>());
    }
    QCOMPARE(m_store.requests(QStringLiteral("/api/forgot_password")).size(), sent ? 1 : 0);
    QCOMPARE(acceptedSpy.size(), accepted ? 1 : 0);
    // The error label stays empty when the store accepts the request.
    QCOMPARE(child<QLabel>(&dialog, "errorLabel")->text(), error);
    if (accepted) {
        QCOMPARE(boxes.texts(), QStringList{"You'll receive an e-mail with a link to reset your password."});
        QCOMPARE(boxes.shown().first().title, QStringLiteral("Password reset"));
    } else {
        // On failure the dialog stays open with only the error label, and no box is shown.
        QVERIFY(boxes.shown().isEmpty());
        QVERIFY(
            saveScreenshot(&dialog, QStringLiteral("ForgotPasswordDialog-%1").arg(sent ? "storeError" : "badAddress")));
    }
}

void tst_SmallDialogs::linksOpenDeploymentPages_data() {
    // Each row names a dialog, the object name of a label, the href that the label must contain,
    // and the deployment page that the href must open.
    QTest::addColumn<QString>("dialog");
    QTest::addColumn<QString>("label");
    QTest::addColumn<QString>("link");
    QTest::addColumn<int>("page");

    QTest::newRow("report: user guide") << "BugReportDialog"
                                        << "label"
                                        << "#guide" << int(OrraDeployment::UserGuidePage);
    QTest::newRow("report: support") << "BugReportDialog"
                                     << "label"
                                     << "#support" << int(OrraDeployment::SupportPage);
    QTest::newRow("report: privacy") << "BugReportDialog"
                                     << "moreInfoLabel"
                                     << "#privacy" << int(OrraDeployment::PrivacyPage);
    QTest::newRow("load: broken filament") << "FilamentLoadDialog"
                                           << "promptLabel"
                                           << "#broken-filament" << int(OrraDeployment::BrokenFilamentPage);
    QTest::newRow("out of filament: broken filament") << "OutOfFilamentDialog"
                                                      << "promptLabel"
                                                      << "#broken-filament" << int(OrraDeployment::BrokenFilamentPage);
}

// Each link opens the page the deployment gives for it, and nothing else.
void tst_SmallDialogs::linksOpenDeploymentPages() {
    QFETCH(QString, dialog);
    QFETCH(QString, label);
    QFETCH(QString, link);
    QFETCH(int, page);

    const OrraDeployment deployment(OrraDeployment::Development);
    // Distinct pages, or a link that opened the wrong one could still pass.
    QSet<QUrl> pages;
    for (int p = OrraDeployment::StorePage; p <= OrraDeployment::BrokenFilamentPage; ++p) {
        const QUrl url = deployment.page(OrraDeployment::Page(p));
        // https is required because OpenedUrls handles only that scheme; any other scheme would
        // bypass the recording.
        QCOMPARE(url.scheme(), QString("https"));
        pages.insert(url);
    }
    // This passes only when StorePage is 0 and no two pages in the range share a URL.
    QCOMPARE(pages.size(), int(OrraDeployment::BrokenFilamentPage) + 1);

    // Installed before the link fires and kept behind a unique_ptr, so it can be removed before
    // the second activation.
    auto opened = std::make_unique<OpenedUrls>();
    OrraBugReporter reporter(deployment);
    const QUrl brokenFilament = deployment.page(OrraDeployment::BrokenFilamentPage);
    // The bug report dialog is given the deployment. The filament dialogs get a null device and
    // the broken-filament URL directly.
    std::unique_ptr<QDialog> window;
    if (dialog == "BugReportDialog")
        window = std::make_unique<BugReportDialog>(&reporter, deployment);
    else if (dialog == "FilamentLoadDialog")
        window = std::make_unique<FilamentLoadDialog>(QSharedPointer<OrraDevice>(), brokenFilament);
    else
        window = std::make_unique<OutOfFilamentDialog>(QSharedPointer<OrraDevice>(), brokenFilament);
    auto* linkLabel = window->findChild<QLabel*>(label);
    QVERIFY(linkLabel);
    // Emitting linkActivated with the same href string stands for a click on that link.
    QVERIFY(linkLabel->text().contains("href=\"" + link + "\""));
    {
        // Scoped so that this recorder is gone before the second one is created below.
        dialogtest::MessageBoxes boxes;
        emit linkLabel->linkActivated(link);
        // Exactly one URL is opened, and it is this row's page.
        QCOMPARE(opened->urls, QList<QUrl>{deployment.page(OrraDeployment::Page(page))});
        QVERIFY(boxes.shown().isEmpty());
    }
    // No browser takes it (the offscreen platform has none): the owner is told and gets the address.
    opened.reset();
    dialogtest::MessageBoxes boxes;
    emit linkLabel->linkActivated(link);
    QCOMPARE(boxes.shown().size(), 1);
    const QString address = deployment.page(OrraDeployment::Page(page)).toString();
    // The address follows a newline at the end of the message, and the text is selectable so it
    // can be copied.
    QVERIFY2(boxes.shown().at(0).text.endsWith("\n" + address), qPrintable(boxes.shown().at(0).text));
    QVERIFY(boxes.shown().at(0).selectable);
    QCOMPARE(boxes.shown().at(0).icon, QMessageBox::Warning);
}

QTEST_MAIN(tst_SmallDialogs)
#include "tst_SmallDialogs.moc"

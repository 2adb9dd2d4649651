// The print host on the Settings page of the main window, offscreen, with a stand-in printer: the switch
// starts it, each printer's address is shown and copied, and an app's key request is answered by the owner.
#include "DialogTestSupport.h"
#include "PrinterTestSupport.h"
#include "StoreStandIn.h"

#include "cloud/OrraDeployment.h"
#include "cloud/OrraWebClient.h"
#include "printers/OrraDeviceRegistry.h"
#include "shell/OrraMessageBox.h"
#include "shell/OrraResources.h"
#include "shell/OrraSettings.h"
#include "ui/MainWindow.h"

#include <QCheckBox>
#include <QClipboard>
#include <QJsonDocument>
#include <QJsonObject>
#include <QLabel>
#include <QLineEdit>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QPushButton>
#include <QSpinBox>
#include <QTcpServer>
#include <QTranslator>
#include <QtTest>

#include <memory>

using namespace printertest;
using dialogtest::saveScreenshot;

// Test class with a single test. initTestCase fills the fields, the test uses them, and
// cleanupTestCase tears them down in a fixed order.
class tst_MainWindowPrintHost : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanupTestCase();
    void switchShowsAddressesAndAnAppGetsItsKeyOnceAllowed();

private:
    // Looks a child of the main window up by object name and returns null when none matches, so it
    // can only be used after m_window has been created.
    template <typename T> T* find(const char* name) { return m_window->findChild<T*>(QLatin1String(name)); }
    // Clicks the named button at its centre. If no child has that name, a null pointer reaches
    // QTest.
    void click(const char* name) { QTest::mouseClick(find<QAbstractButton>(name), Qt::LeftButton); }
    // A plain HTTP request to the host, as Cura's plugin makes it; the status and the body.
    QPair<int, QByteArray> call(const QByteArray& verb, const QUrl& url, const QByteArray& body = {},
                                QByteArray* location = nullptr);

    // Holds the config and data folders that the XDG variables point at, so settings written by
    // the test stay inside this temporary directory.
    QTemporaryDir m_home;
    StoreStandIn m_store;
    // Chosen during start-up and written into the settings. Both the expected address and every
    // raw request are built from it.
    quint16 m_port = 0;
    // Parented to the test object, so Qt deletes it along with that object. The web client and
    // call() share it.
    QNetworkAccessManager* m_manager = nullptr;
    std::unique_ptr<QTranslator> m_catalogue;
    std::unique_ptr<OrraWebClient> m_client;
    std::unique_ptr<MainWindow> m_window;
};

void tst_MainWindowPrintHost::initTestCase() {
    // The environment is set before anything reads settings or store URLs, which is why these
    // lines come first.
    qputenv("XDG_CONFIG_HOME", m_home.filePath("config").toUtf8());
    qputenv("XDG_DATA_HOME", m_home.filePath("data").toUtf8());
    QVERIFY2(m_store.start(), qPrintable(m_store.errorText()));
    m_store.trustInThisProcess();
    qputenv("VANTIX_STORE_URL", m_store.webUrl().toString().toUtf8());
    qputenv("VANTIX_SUPPORT_URL", m_store.supportUrl().toString().toUtf8());
    QCoreApplication::setApplicationName(QStringLiteral("Vantix printer tool"));
    QCoreApplication::setApplicationVersion(QStringLiteral("1.5.0"));
    m_catalogue = OrraResources::install();
    m_manager = new QNetworkAccessManager(this);
    // A port nobody holds, so the test does not meet another program on 5000.
    {
        // Listening without a port lets the system pick a free one. The server closes when the
        // block ends, which frees the port for the host.
        QTcpServer probe;
        QVERIFY(probe.listen(QHostAddress::LocalHost));
        m_port = probe.serverPort();
    }
    OrraSettings settings;
    // Clearing old settings leaves the host switched off, which the test checks first.
    settings.clear();
    settings.setPrintHostPort(m_port);
    const OrraDeployment development(OrraDeployment::Development);
    m_client = std::make_unique<OrraWebClient>(development.webServiceUrl(), development.clientId(),
                                               development.clientSecret(), development.identifierKey(), m_manager);
}

void tst_MainWindowPrintHost::cleanupTestCase() {
    // The responder is cleared first so that no later dialog reaches the test's lambda. The window
    // goes before the client because it holds only a raw pointer to it.
    OrraMessageBox::setResponder(nullptr);
    m_window.reset();
    SimBus::instance().reset();
    m_client.reset();
    OrraDeviceRegistry::destroyInstance();
}

// Sends any verb with an optional body. The status is 0 when the reply has no HTTP status, for
// example when the connection is refused or nothing arrives within 20 seconds.
QPair<int, QByteArray> tst_MainWindowPrintHost::call(const QByteArray& verb, const QUrl& url, const QByteArray& body,
                                                     QByteArray* location) {
    QNetworkRequest request(url);
    // Only requests with a body, such as the key POST, are marked as JSON.
    if (!body.isEmpty())
        request.setHeader(QNetworkRequest::ContentTypeHeader, QStringLiteral("application/json"));
    QNetworkReply* reply = m_manager->sendCustomRequest(request, verb, body);
    QSignalSpy done(reply, &QNetworkReply::finished);
    QPair<int, QByteArray> answer{0, {}};
    // Checking isFinished covers a reply that finished before the spy was connected, whose signal
    // wait() would never see.
    if (reply->isFinished() || done.wait(20000)) {
        answer = {reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), reply->readAll()};
        if (location)
            *location = reply->rawHeader("Location");
    }
    reply->deleteLater();
    return answer;
}

void tst_MainWindowPrintHost::switchShowsAddressesAndAnAppGetsItsKeyOnceAllowed() {
    std::shared_ptr<StandInPrinter> printer;
    // The device must report a CPU id before the window is built, because the host address
    // includes that id.
    const QSharedPointer<OrraDevice> device = activateWithFirmware(printer, 1, 100.0);
    QVERIFY(device);
    QTRY_VERIFY(!device->cpuId().isEmpty());
    m_window = std::make_unique<MainWindow>(m_client.get(), OrraDeployment(OrraDeployment::Development));
    m_window->show();
    QVERIFY(QTest::qWaitForWindowExposed(m_window.get()));
    click("settingsButton");
    click("printHostButton");

    // Off by default: nothing listens and no address is offered.
    auto* enabled = find<QCheckBox>("hostEnabledCheck");
    QVERIFY(enabled && !enabled->isChecked());
    QVERIFY(find<QPushButton>("hostCopyButton") == nullptr);
    QVERIFY(call("GET", QUrl(QStringLiteral("http://127.0.0.1:%1/api/version").arg(m_port))).first == 0);

    // Presses near the left edge at half height, where the check indicator of a check box is
    // drawn.
    QTest::mouseClick(enabled, Qt::LeftButton, {}, QPoint(8, enabled->height() / 2));
    QVERIFY(enabled->isChecked());
    QVERIFY(OrraSettings().printHostEnabled());
    const QString address = QStringLiteral("http://127.0.0.1:%1/printer/%2/").arg(m_port).arg(device->cpuId());
    // Retried, because the label only appears once the host has started.
    QTRY_VERIFY(find<QLabel>("hostAddressLabel") != nullptr);
    QCOMPARE(find<QLabel>("hostAddressLabel")->text(), address);
    QVERIFY(find<QLabel>("hostAddressLabel")->isVisible());
    click("hostCopyButton");
    QCOMPARE(QApplication::clipboard()->text(), address);
    const QString key = find<QLineEdit>("hostKeyValue")->text();
    QVERIFY(key.size() >= 16);
    click("hostCopyKeyButton");
    QCOMPARE(QApplication::clipboard()->text(), key);
    // A new key has to replace the shown value, so the old key no longer matches.
    click("hostNewKeyButton");
    QVERIFY(find<QLineEdit>("hostKeyValue")->text() != key);

    // Every control can be named by a screen reader; button captions are in Title Case.
    auto* section = find<QWidget>("printHostSettings");
    // Walks every descendant of the section but checks only buttons, line edits and spin boxes.
    // Children named with qt_ are Qt's own internals.
    for (QWidget* control : section->findChildren<QWidget*>()) {
        if ((!qobject_cast<QAbstractButton*>(control) && !qobject_cast<QLineEdit*>(control) &&
             !qobject_cast<QSpinBox*>(control)) ||
            control->objectName().startsWith(QLatin1String("qt_")))  // a spin box's own edit field
            continue;
        QVERIFY2(!control->accessibleName().isEmpty(), qPrintable(control->objectName()));
        // Every space-separated word of a caption must start upper case. For example, "Copy key"
        // fails on "key".
        if (auto* button = qobject_cast<QPushButton*>(control))
            for (const QString& word : button->text().split(QLatin1Char(' ')))
                QVERIFY2(word.at(0).isUpper(), qPrintable(button->text()));
    }
    QVERIFY(saveScreenshot(m_window.get(), "settings-print-host"));

    // Cura's application-key flow: the owner is asked, No by default, and says Yes here.
    QList<OrraMessageBox::Shown> asked;
    // Records each shown box and answers Yes, so the request is allowed without any real click.
    OrraMessageBox::setResponder([&asked](const OrraMessageBox::Shown& box) {
        asked.append(box);
        return QMessageBox::Yes;
    });
    const QString root = QStringLiteral("http://127.0.0.1:%1").arg(m_port);
    // The probe must answer 204 No Content.
    QCOMPARE(call("GET", QUrl(root + QStringLiteral("/plugin/appkeys/probe"))).first, 204);
    QByteArray location;
    // The request must answer 201 and give, in Location, the URL to poll.
    QCOMPARE(call("POST", QUrl(root + QStringLiteral("/plugin/appkeys/request")), R"({"app":"Cura"})", &location).first,
             201);
    QVERIFY(!location.isEmpty());
    // resolved() accepts both a relative path and a full URL in Location.
    const QUrl poll = QUrl(root).resolved(QUrl(QString::fromLatin1(location)));
    // Polls until the owner's answer is in and the reply is 200.
    QTRY_COMPARE(call("GET", poll).first, 200);
    // A second GET reads the body now that the poll has returned 200.
    const QString appKey = QJsonDocument::fromJson(call("GET", poll).second).object().value("api_key").toString();
    QVERIFY(!appKey.isEmpty());
    // Exactly one prompt, however many times the poll ran.
    QCOMPARE(asked.size(), 1);
    QVERIFY2(asked.first().text.contains(QStringLiteral("Cura")), qPrintable(asked.first().text));
    QCOMPARE(asked.first().defaultButton, QMessageBox::No);
    // The key the owner allowed opens the printer's API.
    QNetworkRequest withKey(QUrl(address + QStringLiteral("api/job")));
    // The allowed key goes in the X-Api-Key header of a request to the printer's api/job path.
    withKey.setRawHeader("X-Api-Key", appKey.toLatin1());
    QNetworkReply* reply = m_manager->get(withKey);
    QSignalSpy done(reply, &QNetworkReply::finished);
    QVERIFY(reply->isFinished() || done.wait(20000));
    QCOMPARE(reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt(), 200);
    reply->deleteLater();

    // Switched off, the host stops listening.
    QTest::mouseClick(enabled, Qt::LeftButton, {}, QPoint(8, enabled->height() / 2));
    QVERIFY(!enabled->isChecked());
    QCOMPARE(call("GET", QUrl(root + QStringLiteral("/api/version"))).first, 0);
}

// QTEST_MAIN supplies main and the application object. The .moc include is needed because the
// Q_OBJECT class is declared in this file.
QTEST_MAIN(tst_MainWindowPrintHost)
#include "tst_MainWindowPrintHost.moc"
